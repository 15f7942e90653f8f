// zpack: squeezes the zero runs out of a byte stream (-s) or puts them back (-r).
#include <chrono>
#include <cstring>

#include "support/support.h"
#include "zpack/squeeze.h"

namespace {

// Argument 0 in messages, set first thing in main.
const char* program = "zpack";

bool is_dash(const char* name)
{
    return std::strcmp(name, "-") == 0;
}

const char* shown_name(const char* name, const char* standard)
{
    return is_dash(name) ? standard : name;
}

[[noreturn]] void usage(int status)
{
    (void)platform::print(platform::standard_error(), "usage: %s  -r | -s file1 file2\n", program);
    orderly_exit(status);
}

[[noreturn]] void open_failed(const char* file1, const char* file2)
{
    (void)platform::print(platform::standard_error(), "Cannot open %s or %s\n", file1, file2);
    orderly_exit(1);
}

// ---- Progress on a terminal ---------------------------------------------

using clock_type = std::chrono::steady_clock;

struct progress_line {
    clock_type::time_point start;
    clock_type::time_point drawn_at;
    long long total;  // input bytes to read, -1 when unknown
    int width;        // of the line on screen, 0 when none is
};

progress_line progress;

void draw_progress(std::uint64_t done)
{
    auto now = clock_type::now();
    // Short runs show nothing, and redrawing faster than the eye helps no one.
    if (now - progress.start < std::chrono::seconds(1))
        return;
    if (progress.width > 0 && now - progress.drawn_at < std::chrono::milliseconds(250))
        return;
    progress.drawn_at = now;
    double mib = static_cast<double>(done) / (1 << 20);
    int n;
    if (progress.total > 0) {
        int share = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(progress.total));
        n = platform::print(platform::standard_error(), "\r%s: %.1f MiB, %d%%", program, mib,
                            share > 100 ? 100 : share);
    } else {
        n = platform::print(platform::standard_error(), "\r%s: %.1f MiB", program, mib);
    }
    if (n - 1 > progress.width)
        progress.width = n - 1;
}

void clear_progress()
{
    if (progress.width > 0)
        (void)platform::print(platform::standard_error(), "\r%*s\r", progress.width, "");
    progress.width = 0;
}

// The hook for the codec, or none when standard error is not a terminal.
progress_hook start_progress(platform::stream* input)
{
    if (!platform::is_terminal(2))
        return nullptr;
    progress.start = clock_type::now();
    progress.total = -1;
    int fd = platform::stream_descriptor(input);
    platform::file_info info;
    if (platform::describe_descriptor(fd, &info) == 0 && info.kind == platform::kind_regular) {
        long long at = platform::seek_file(fd, 0, 1);
        progress.total = info.size - (at > 0 ? at : 0);
    }
    return draw_progress;
}

// ---- Opening ------------------------------------------------------------

platform::stream* open_input(const char* file1)
{
    if (!is_dash(file1))
        return managed_open(file1, "r", MF_BINARY);
    platform::stream* in = platform::standard_input();
    platform::set_binary(in);
    return in;
}

// Whether file2 could be opened for writing, found by looking only: a
// dangling link stays dangling, a FIFO is not waited on.
bool output_would_open(const char* file2)
{
    return is_dash(file2) || platform::could_open(file2, platform::open_write_only | platform::open_create);
}

// A terminal or the null device is no file whose bytes could be lost, and
// a socket as both ends is one channel in two directions. A directory is
// no stream at all: the C library puts one on a standard descriptor closed
// at start, so the read or the write fails and says so.
bool may_be_shared(int kind)
{
    return kind == platform::kind_missing || kind == platform::kind_character || kind == platform::kind_other ||
           kind == platform::kind_directory;
}

bool same_identity(int kind1, const platform::file_info& info1, int kind2, const platform::file_info& info2)
{
    return !may_be_shared(kind1) && !may_be_shared(kind2) && platform::is_same_file(info1, info2);
}

// What the host says of fd or name, looked at once; kind_missing when it
// cannot tell.
platform::file_info described(int fd, const char* name)
{
    platform::file_info info{0, 0, -1, platform::kind_missing};
    int found = name != nullptr ? platform::describe_path(name, &info) : platform::describe_descriptor(fd, &info);
    if (found != 0)
        info.kind = platform::kind_missing;
    return info;
}

// Writing into the file being read would destroy it, or never end.
bool same_file(platform::stream* input, const char* file2)
{
    platform::file_info in_info = described(platform::stream_descriptor(input), nullptr);
    platform::file_info out_info = is_dash(file2)
                                       ? described(platform::stream_descriptor(platform::standard_output()), nullptr)
                                       : described(-1, file2);
    return same_identity(in_info.kind, in_info, out_info.kind, out_info);
}

// Two names of one FIFO: opening the input would wait for a writer that
// never comes, so the pair is told apart before anything is opened.
bool named_fifo_pair(const char* file1, const char* file2)
{
    if (is_dash(file1) || is_dash(file2))
        return false;
    platform::file_info info1 = described(-1, file1);
    if (info1.kind != platform::kind_fifo)
        return false;
    platform::file_info info2 = described(-1, file2);
    return same_identity(info1.kind, info1, info2.kind, info2);
}

struct output_file {
    platform::stream* stream;
    bool named;  // opened here, not standard output
};

output_file open_output(const char* file2, bool restore)
{
    output_file out{nullptr, false};
    if (is_dash(file2)) {
        out.stream = platform::standard_output();
        platform::set_binary(out.stream);
        return out;
    }
    out.named = true;
    // The host makes the file that takes file2's place; it is written
    // through this descriptor alone and never opened again by a name.
    int fd = platform::open_replacement(file2);
    if (fd < 0)
        return out;
    if (managed_register(file2, fd, 0) < 0) {
        (void)platform::close_file(fd);
        platform::discard_replacement();
        return out;
    }
    out.stream = managed_attach(fd, "w", MF_BINARY);
    if (out.stream == nullptr) {
        (void)managed_close(fd);
        platform::discard_replacement();
        return out;
    }
    // Holes only in a file: a device or a pipe needs the zeros.
    if (restore && described(fd, nullptr).kind == platform::kind_regular)
        (void)platform::make_sparse(out.stream);
    return out;
}

// ---- Running ------------------------------------------------------------

// Runs the codec, checks every read, write and the final flush or close of
// the output, and gives the status.
int run(bool restore, platform::stream* in, const output_file& out, const char* file1, const char* file2)
{
    progress_hook hook = start_progress(in);
    int cut_short = 0;
    if (restore)
        cut_short = restore_zero_runs(in, out.stream, hook);
    else
        squeeze_zero_runs(in, out.stream, hook);
    clear_progress();

    bool read_failed = platform::stream_error(in);
    bool write_failed = platform::stream_error(out.stream);
    int closed =
        out.named ? managed_close(platform::stream_descriptor(out.stream)) : platform::flush_stream(out.stream);
    write_failed = write_failed || closed != 0;
    bool good = !read_failed && cut_short == 0 && !write_failed;
    // Settled before any message: a standard error that ends the process
    // must find nothing of ours left to remove.
    const char* kept = nullptr;
    if (out.named) {
        if (!good) {
            platform::discard_replacement();
        } else if (platform::commit_replacement() != 0) {
            write_failed = true;
            kept = platform::kept_replacement();
        }
    }

    platform::stream* err = platform::standard_error();
    if (read_failed)
        (void)platform::print(err, "%s: cannot read %s\n", program, shown_name(file1, "standard input"));
    else if (cut_short != 0)
        (void)platform::print(err, "%s: %s is cut short inside a zero-run group\n", program,
                              shown_name(file1, "standard input"));
    if (write_failed)
        (void)platform::print(err, "%s: cannot write %s\n", program, shown_name(file2, "standard output"));
    if (kept != nullptr)
        (void)platform::print(err, "%s: the whole result is kept in %s\n", program, kept);
    return read_failed || cut_short != 0 || write_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    program = program_name(argc, argv, "zpack");
    if (argc != 4)
        usage(1);
    const char* file1 = argv[2];
    const char* file2 = argv[3];
    bool restore = std::strcmp(argv[1], "-r") == 0;
    bool known = restore || std::strcmp(argv[1], "-s") == 0;

    // Nothing touches the output until the input, the option and the pair are
    // known to be good; the messages keep their order all the same.
    bool fifo_pair = named_fifo_pair(file1, file2);
    platform::stream* in = fifo_pair ? nullptr : open_input(file1);
    if (fifo_pair ? !platform::could_open(file1, platform::open_read_only) : in == nullptr)
        open_failed(file1, file2);
    if (!known) {
        if (!output_would_open(file2))
            open_failed(file1, file2);
        usage(2);
    }
    if (fifo_pair || same_file(in, file2)) {
        (void)platform::print(platform::standard_error(), "%s: %s and %s are the same file\n", program,
                              shown_name(file1, "standard input"), shown_name(file2, "standard output"));
        orderly_exit(1);
    }
    output_file out = open_output(file2, restore);
    if (out.stream == nullptr)
        open_failed(file1, file2);
    orderly_exit(run(restore, in, out, file1, file2));
}
