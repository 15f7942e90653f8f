// In-process benchmarks of the capability notation: parsing lines from a
// copy and where they lie, and rendering their values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
// The lone newline counts too, so items per second are lines of input, blank or not.
constexpr int line_count = sizeof typical_lines / sizeof typical_lines[0];

// Dense lines: escapes, caret letters, octal codes, key names, plain runs
// and joiners at random, of every length a line may have; a few trailers and
// blank lines, and about one line in a hundred faulty.
std::vector<std::string> dense_lines(int count)
{
    // The fixed seed, with a plain remainder in place of a library distribution, gives the same
    // lines on every run. Adding, dropping or reordering a draw changes every line after it.
    std::mt19937 random(2024);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Leaves out the backslash, "^", "<" and "|", so that a plain character cannot begin an
    // escape, a caret letter or a key name, or act as a joiner.
    const std::string plain =
        "!\"#$%&'()*+,-./0123456789:;=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_`abcdefghijklmnopqrstuvwxyz{}~";
    // The draws below spell out the sizes of these lists (9 escapes, 7 faults, 4 joiners), so a
    // list that grows or shrinks needs its draw changed with it.
    const char* const escapes[] = {"\\E", "\\\\", "\\^", "\\<", "\\b", "\\f", "\\n", "\\r", "\\t"};
    const char* const faults[] = {"\\e", "\\000", "^@", "<F1>", "<f21>", "\\8", "\x7f"};
    const char* const joiners[] = {" | ", "|", " || ", "| "};
    std::vector<std::string> lines;
    while (static_cast<int>(lines.size()) < count) {
        std::string line;
        if (below(200) == 0) {
            lines.emplace_back("\n");
            continue;
        }
        line += static_cast<char>('a' + below(26));
        // One letter and then 0 to 11 more characters: names of 1 to 12.
        for (int n = below(12); n > 0; --n)
            line += "abcdefghijklmnopqrstuvwxyz0123456789_"[below(37)];
        line += below(2) != 0 ? " = " : "=";
        int values = 0;
        // 4 to 63 items are aimed at, but the loop also ends once the line has 96 characters, so a
        // line of long key names or octal codes holds fewer.
        int target = 4 + below(60);
        bool faulty = below(100) == 0;
        while (values < target && line.size() < 96) {
            char item[16];
            // 5 and 6 both reach the default, which makes a plain character twice as likely as any
            // other kind.
            switch (below(7)) {
            case 0: line += escapes[below(9)]; break;
            case 1:
                // Codes run from \001 to \377; \000 is left to the faults.
                std::snprintf(item, sizeof item, "\\%03o", 1 + below(255));
                line += item;
                break;
            case 2:
                line += '^';
                // The first range is "A" to "_" (65 to 95), the second "a" to "z". "^@" stays out,
                // being one of the faults.
                line += static_cast<char>(below(2) != 0 ? 'A' + below(31) : 'a' + below(26));
                break;
            case 3: line += key_names[below(key_count)]; break;
            case 4: line += joiners[below(4)]; break;
            default: line += plain[static_cast<std::size_t>(below(static_cast<int>(plain.size())))]; break;
            }
            ++values;
        }
        // The fault goes after the last item but before the trailer, so it still stands in the
        // value.
        if (faulty)
            line += faults[below(7)];
        if (below(20) == 0)
            line += "   a trailer";
        // Only ever shortens, and keeps one character free for the newline added next.
        line.resize(std::min<std::size_t>(line.size(), capability_line_limit - 1));
        lines.push_back(line + "\n");
    }
    return lines;
}

// Each iteration goes through the whole mix once, so the byte count per iteration is the sum of
// all the lines, added up before the timing starts.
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

// The lines back to back, as they lie in a stream's buffer, with room after
// the last for the in-place reach.
struct buffer {
    std::string text;
    // Length of the lines alone, without the padding; it ends the walk and is what the byte rate
    // counts.
    std::size_t bytes;
    int lines;
};

buffer typical_buffer()
{
    buffer b{"", 0, line_count};
    for (const char* line : typical_lines)
        b.text += line;
    // Must be taken before the padding is appended, or the newlines would be walked and counted as
    // input.
    b.bytes = b.text.size();
    b.text.append(200, '\n');
    return b;
}

buffer dense_buffer()
{
    std::vector<std::string> lines = dense_lines(4000);
    buffer b{"", 0, static_cast<int>(lines.size())};
    for (const std::string& line : lines)
        b.text += line;
    b.bytes = b.text.size();
    b.text.append(200, '\n');
    return b;
}

// Every line in place, as capcheck checks them: as many at once as are
// ready, by the walk the argument names (0 the table, 1 the steps).
void check_in_place(benchmark::State& state, const buffer& b)
{
    // Any first argument other than 0 picks the steps.
    walk how = state.range(0) == 0 ? walk::table : walk::steps;
    const auto* data = reinterpret_cast<const unsigned char*>(b.text.data());
    checked_entry results[lines_at_once];
    for (auto _ : state) {
        for (std::size_t at = 0; at < b.bytes;) {
            line_text lines[lines_at_once];
            // The size given includes the padding, while the loop stops at b.bytes. A last batch
            // may therefore run on into the padding; at then passes b.bytes and the loop ends.
            int n = plain_lines(data + at, b.text.size() - at, static_cast<int>(state.range(1)), lines);
            // With no line taken, at would not move and the loop would never end, so the benchmark
            // stops with an error instead.
            if (n == 0) {
                state.SkipWithError("a line did not qualify for checking in place");
                return;
            }
            check_lines(how, lines, n, results);
            // The next batch starts where this one's lines end, so each length has to cover the
            // line's newline as well.
            for (int l = 0; l < n; ++l)
                at += lines[l].length;
            benchmark::DoNotOptimize(results);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.bytes));
    state.SetItemsProcessed(state.iterations() * b.lines);
}

void BM_CheckLinesInPlaceTypical(benchmark::State& state)
{
    // Static because the library calls this function again for each pair of arguments and while it
    // settles the iteration count; the text is built once and every run walks the same bytes.
    static const buffer b = typical_buffer();
    check_in_place(state, b);
}
// Six runs: each of the two walks with at most 1, 2 and 8 lines at once.
BENCHMARK(BM_CheckLinesInPlaceTypical)->ArgNames({"walk", "most"})->ArgsProduct({{0, 1}, {1, 2, 8}});

void BM_CheckLinesInPlaceDense(benchmark::State& state)
{
    // All six runs share the one set of 4000 lines, so their figures can be compared directly.
    static const buffer b = dense_buffer();
    check_in_place(state, b);
}
BENCHMARK(BM_CheckLinesInPlaceDense)->ArgNames({"walk", "most"})->ArgsProduct({{0, 1}, {1, 2, 8}});

void BM_CheckLineLongest(benchmark::State& state)
{
    // 118 characters before the newline, every one of them an item.
    char line[capability_line_limit + 1] = "a=";
    // 2 characters of "a=" and 29 codes of 4 make the 118; the newline and the terminator bring
    // the array's need to 120 bytes.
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

// Parses the lines once, ahead of the timed loop, so that only the rendering is measured. The name
// is overwritten by each line and not used.
void BM_RenderValueTypical(benchmark::State& state)
{
    unsigned char values[line_count][capability_value_max + 1];
    char name[capability_name_max + 1];
    for (int i = 0; i < line_count; ++i)
        (void)check_line(typical_lines[i], name, values[i]);
    // Room for the longest value with every byte at its widest rendering, and 16 more, which
    // covers the terminator written at the end that render_value_end returns.
    char out[capability_value_max * rendered_byte_max + 16];
    for (auto _ : state) {
        for (const auto& value : values) {
            *render_value_end(value, out) = '\0';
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
    // Each iteration renders 256 codes, so the item rate is per code, not per pass.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RenderCodeEveryByte);

}  // namespace
