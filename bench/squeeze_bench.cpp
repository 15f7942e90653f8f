// Micro-benchmarks of the zero-run codec on file streams in memory (/dev/shm).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "zpack/squeeze.h"

namespace {

// Times squeezing 64 MiB of generated data and restoring it, for three kinds of content. Each
// registered benchmark passes its kind as a number to run_codec, which takes its input from
// input_file and rewrites one scratch output per iteration. Inputs are built on first use, shared
// by later runs in the process and removed at exit.
constexpr std::size_t data_size = 64u << 20;

// The values index paths in input_file and are the arguments 0 to 2 given to DenseRange, so a new
// kind means changing both.
enum data_kind { image, random_bytes, zeros };

// Half zeros in runs of every length up to 4 MiB, as in a disk image.
std::string make_data(data_kind kind)
{
    // The fixed seed makes each call give the same bytes for a kind, so the squeezed input holds
    // the same data as the plain one.
    std::mt19937_64 rng(1);
    std::string out;
    out.reserve(data_size);
    std::uniform_real_distribution<double> log_length(0.0, 22.0);
    bool zero_run = false;
    while (out.size() < data_size) {
        // A uniform exponent makes each doubling of length equally likely: 3.5 gives 11 bytes,
        // 20.0 gives 1 MiB. The exponent is at least 0, so n is at least 1 and the loop advances.
        // The other kinds fill everything in one pass.
        std::size_t n = kind == image ? static_cast<std::size_t>(std::exp2(log_length(rng))) : data_size;
        n = std::min(n, data_size - out.size());
        if (kind == zeros || (kind == image && zero_run)) {
            out.append(n, '\0');
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out.push_back(static_cast<char>(rng()));
        }
        zero_run = !zero_run;
    }
    return out;
}

std::string scratch(const char* name)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/squeeze-bench-" + std::to_string(getpid()) + "-" + name;
}

void store(const std::string& path, const std::string& data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A short write counts as failure too, since a truncated input would falsify the rates.
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    close(fd);
}

// Squeezed when restore is true, so that each direction reads its own kind of input.
const std::string& input_file(data_kind kind, bool restore)
{
    // Constructed before the exit handler is registered, so the handler runs while these strings
    // still exist.
    static std::string paths[3][2];
    std::string& path = paths[kind][restore];
    if (path.empty()) {
        std::string plain = make_data(kind);
        path = scratch(restore ? "squeezed" : "plain") + std::to_string(kind);
        if (!restore) {
            store(path, plain);
        } else {
            std::string source = scratch("source");
            store(source, plain);
            platform::stream* in =
                platform::open_stream(platform::open_file(source.c_str(), platform::open_binary, 0), "rb");
            platform::stream* out =
                platform::open_stream(platform::open_file(path.c_str(),
                                                          platform::open_write_only | platform::open_create |
                                                              platform::open_truncate | platform::open_binary,
                                                          platform::perm_writable),
                                      "wb");
            squeeze_zero_runs(in, out);
            (void)platform::close_stream(in);
            (void)platform::close_stream(out);
            (void)unlink(source.c_str());
        }
        // The static initialiser registers the handler once, however many inputs are built; empty
        // entries were never made and are skipped.
        static bool cleanup = std::atexit([] {
                                  for (auto& row : paths)
                                      for (auto& p : row)
                                          if (!p.empty())
                                              (void)unlink(p.c_str());
                              }) == 0;
        (void)cleanup;
    }
    return path;
}

void run_codec(benchmark::State& state, bool restore, bool sparse)
{
    auto kind = static_cast<data_kind>(state.range(0));
    // Fetched before the loop, so building the input is not timed; opening and closing the streams
    // is.
    const std::string& in_path = input_file(kind, restore);
    std::string out_path = scratch("out");
    for (auto _ : state) {
        platform::stream* in =
            platform::open_stream(platform::open_file(in_path.c_str(), platform::open_binary, 0), "rb");
        int flags = platform::open_write_only | platform::open_create | platform::open_truncate | platform::open_binary;
        platform::stream* out =
            platform::open_stream(platform::open_file(out_path.c_str(), flags, platform::perm_writable), "wb");
        if (sparse)
            (void)platform::make_sparse(out);
        if (restore)
            benchmark::DoNotOptimize(restore_zero_runs(in, out));
        else
            squeeze_zero_runs(in, out);
        (void)platform::close_stream(in);
        (void)platform::close_stream(out);
    }
    (void)unlink(out_path.c_str());
    // Counts plain bytes in both directions, not the squeezed size, so squeeze and restore rates
    // can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_size));
    state.SetLabel(kind == image ? "disk image" : kind == random_bytes ? "random" : "zeros");
}

void BM_Squeeze(benchmark::State& state)
{
    run_codec(state, false, false);
}

void BM_Restore(benchmark::State& state)
{
    run_codec(state, true, false);
}

void BM_RestoreSparse(benchmark::State& state)
{
    run_codec(state, true, true);
}

BENCHMARK(BM_Squeeze)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreSparse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
