// zpack: squeezes the zero runs out of a byte stream (-s) or puts them back (-r).
#include <chrono>
#include <cstring>

#include "support/support.h"
#include "zpack/squeeze.h"

namespace {

const char* program_name = "zpack";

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
    (void)platform::print(platform::standard_error(), "usage: %s  -r | -s file1 file2\n", program_name);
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
        n = platform::print(platform::standard_error(), "\r%s: %.1f MiB, %d%%", program_name, mib,
                            share > 100 ? 100 : share);
    } else {
        n = platform::print(platform::standard_error(), "\r%s: %.1f MiB", program_name, mib);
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
    if (platform::describe_descriptor(fd, &info) == 0 && info.regular) {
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

// Whether file2 could be opened for writing, found without creating,
// emptying or changing it: a file made only to find out is removed again.
bool output_would_open(const char* file2)
{
    if (is_dash(file2))
        return true;
    platform::file_info info;
    bool existed = platform::describe_path(file2, &info) == 0;
    int flags = platform::open_write_only | (existed ? 0 : platform::open_create);
    int fd = managed_open_fd(file2, flags, MF_BINARY, platform::perm_writable);
    if (fd < 0)
        return false;
    if (existed)
        (void)managed_close(fd);
    else
        (void)remove_file(file2);
    return true;
}

// Writing into the file being read would destroy it, or never end.
bool same_file(platform::stream* input, const char* file2)
{
    platform::file_info in_info;
    platform::file_info out_info;
    if (platform::describe_descriptor(platform::stream_descriptor(input), &in_info) != 0 || !in_info.regular)
        return false;
    int found = is_dash(file2)
                    ? platform::describe_descriptor(platform::stream_descriptor(platform::standard_output()), &out_info)
                    : platform::describe_path(file2, &out_info);
    return found == 0 && out_info.regular && in_info.device == out_info.device && in_info.inode == out_info.inode;
}

struct output_file {
    platform::stream* stream;
    bool named;    // opened here, not standard output
    bool regular;  // so a partial result may be removed
};

output_file open_output(const char* file2, bool restore)
{
    output_file out{nullptr, false, false};
    if (is_dash(file2)) {
        out.stream = platform::standard_output();
        platform::set_binary(out.stream);
        return out;
    }
    out.stream = managed_open(file2, "w", MF_BINARY);
    out.named = true;
    if (out.stream == nullptr)
        return out;
    platform::file_info info;
    out.regular = platform::describe_descriptor(platform::stream_descriptor(out.stream), &info) == 0 && info.regular;
    // Holes only where zpack made the file: a device or a pipe needs the zeros.
    if (restore && out.regular)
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
    int closed = out.named ? managed_close(platform::stream_descriptor(out.stream)) : platform::flush_stream(out.stream);
    write_failed = write_failed || closed != 0;

    platform::stream* err = platform::standard_error();
    if (read_failed)
        (void)platform::print(err, "%s: cannot read %s\n", program_name, shown_name(file1, "standard input"));
    else if (cut_short != 0)
        (void)platform::print(err, "%s: %s is cut short inside a zero-run group\n", program_name,
                              shown_name(file1, "standard input"));
    if (write_failed)
        (void)platform::print(err, "%s: cannot write %s\n", program_name, shown_name(file2, "standard output"));
    if (!read_failed && cut_short == 0 && !write_failed)
        return 0;
    // No partial result may pass for a good one.
    if (out.regular)
        (void)remove_file(file2);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0] != nullptr)
        program_name = argv[0];
    if (argc != 4)
        usage(1);
    const char* file1 = argv[2];
    const char* file2 = argv[3];
    bool restore = std::strcmp(argv[1], "-r") == 0;
    bool known = restore || std::strcmp(argv[1], "-s") == 0;

    // Nothing touches the output until the input, the option and the pair are
    // known to be good; the messages keep their order all the same.
    platform::stream* in = open_input(file1);
    if (in == nullptr)
        open_failed(file1, file2);
    if (!known) {
        if (!output_would_open(file2))
            open_failed(file1, file2);
        usage(2);
    }
    if (same_file(in, file2)) {
        (void)platform::print(platform::standard_error(), "%s: %s and %s are the same file\n", program_name,
                              shown_name(file1, "standard input"), shown_name(file2, "standard output"));
        orderly_exit(1);
    }
    output_file out = open_output(file2, restore);
    if (out.stream == nullptr)
        open_failed(file1, file2);
    orderly_exit(run(restore, in, out, file1, file2));
}
