// In-process benchmarks of the capability notation: parsing typical lines and
// rendering their values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "capcheck/line_reader.h"
#include "capcheck/notation.h"
#include "capcheck/parser.h"

namespace {

// The mix of a terminal description: plain sequences, keys with joiners,
// caret letters, octal codes, trailers and blank lines.
const char* const typical_lines[] = {
    "clear = \\E[H\\E[2J               clear the screen, cursor to the top left\n",
    "cursor_to = \\E[%i%d;%dH\n",
    "bold = \\E[1m\n",
    "key_left = \\E[D | <left_arrow>\n",
    "key_f10 = \\E[21~ | <f10>\n",
    "bell = ^G\n",
    "box_chars = \\154\\161\\153\\170\\152\\155\n",
    "\n",
    "columns = 80\n",
    "init = \\E[?7h\\E[?25h^O          wrap on, cursor visible\n",
};
constexpr int line_count = sizeof typical_lines / sizeof typical_lines[0];

void BM_CheckLineTypical(benchmark::State& state)
{
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    std::size_t bytes = 0;
    for (const char* line : typical_lines)
        bytes += std::strlen(line);
    for (auto _ : state) {
        for (const char* line : typical_lines) {
            benchmark::DoNotOptimize(check_line(line, name, value));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * line_count);
}
BENCHMARK(BM_CheckLineTypical);

void BM_CheckLineInPlaceTypical(benchmark::State& state)
{
    // The lines back to back, as they lie in a stream's buffer, with room
    // after the last for the in-place reach.
    std::string text;
    for (const char* line : typical_lines)
        text += line;
    std::size_t bytes = text.size();
    text.append(200, '\n');
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    entry_lengths lengths{0, 0};
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes;) {
            std::size_t n = in_place_line_length(data + at, text.size() - at);
            if (n == 0) {
                state.SkipWithError("a line did not qualify for checking in place");
                return;
            }
            benchmark::DoNotOptimize(check_line_in_place(data + at, name, value, &lengths));
            benchmark::ClobberMemory();
            at += n;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * line_count);
}
BENCHMARK(BM_CheckLineInPlaceTypical);

void BM_CheckLineLongest(benchmark::State& state)
{
    // 118 characters before the newline, every one of them an item.
    char line[capability_line_limit + 1] = "a=";
    for (int i = 0; i < 29; ++i)
        std::strcat(line, "\\201");
    std::strcat(line, "\n");
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(check_line(line, name, value));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::strlen(line)));
}
BENCHMARK(BM_CheckLineLongest);

void BM_RenderValueTypical(benchmark::State& state)
{
    unsigned char values[line_count][capability_value_max + 1];
    char name[capability_name_max + 1];
    for (int i = 0; i < line_count; ++i)
        (void)check_line(typical_lines[i], name, values[i]);
    char out[capability_value_max * rendered_byte_max + 1];
    for (auto _ : state) {
        for (const auto& value : values) {
            render_value(value, out);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * line_count);
}
BENCHMARK(BM_RenderValueTypical);

void BM_RenderCodeEveryByte(benchmark::State& state)
{
    for (auto _ : state) {
        for (int code = 0; code < 256; ++code)
            benchmark::DoNotOptimize(render_code(code));
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RenderCodeEveryByte);

}  // namespace
