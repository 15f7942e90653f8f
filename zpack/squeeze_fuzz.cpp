// Fuzzer for the zero-run codec: restore takes any bytes, and the two directions undo each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zpack/squeeze.h"

namespace {

using bytes = std::string;

// Two scratch files, in memory where the host has it, unlinked at once so
// that nothing is left behind however the fuzzer ends.
int scratch_file()
{
    char name[] = "/dev/shm/squeeze-fuzz-XXXXXX";
    char fallback[] = "/tmp/squeeze-fuzz-XXXXXX";
    char* pattern = access("/dev/shm", W_OK) == 0 ? name : fallback;
    int fd = mkstemp(pattern);
    if (fd < 0)
        std::abort();
    (void)unlink(pattern);
    return fd;
}

// A stream on a fresh descriptor of fd, which the stream's close leaves open.
platform::stream* stream_on(int fd, const char* mode)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    platform::stream* s = platform::open_stream(dup(fd), mode);
    if (s == nullptr)
        std::abort();
    return s;
}

// One direction of the codec from data to bytes, through file streams.
bytes run(bool squeeze, const bytes& data, int* result)
{
    static const int in_fd = scratch_file();
    static const int out_fd = scratch_file();
    if (ftruncate(in_fd, 0) != 0 || ftruncate(out_fd, 0) != 0 ||
        pwrite(in_fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
        std::abort();
    platform::stream* in = stream_on(in_fd, "rb");
    platform::stream* out = stream_on(out_fd, "wb");
    *result = 0;
    if (squeeze)
        squeeze_zero_runs(in, out);
    else
        *result = restore_zero_runs(in, out);
    if (platform::close_stream(in) != 0 || platform::close_stream(out) != 0)
        std::abort();
    bytes got(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
    if (pread(out_fd, got.data(), got.size(), 0) != static_cast<ssize_t>(got.size()))
        std::abort();
    return got;
}

struct parse {
    std::uint64_t plain_size;
    bool whole;      // ends on an item boundary
    bool canonical;  // as squeezing writes it
};

parse read_items(const bytes& s)
{
    parse p{0, true, true};
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != 0) {
            ++p.plain_size;
            ++i;
            continue;
        }
        if (i + 3 > s.size()) {
            p.whole = p.canonical = false;
            p.plain_size += 1;
            break;
        }
        unsigned count = static_cast<unsigned char>(s[i + 1]) * 256u + static_cast<unsigned char>(s[i + 2]);
        p.plain_size += 1 + count;
        i += 3;
        if (count < 65535 && i < s.size() && s[i] == 0)
            p.canonical = false;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bytes input(reinterpret_cast<const char*>(data), size);
    int result = 0;

    bytes squeezed = run(true, input, &result);
    if (run(false, squeezed, &result) != input || result != 0)
        std::abort();

    // Expansion reaches 21845 times the input; very large ones only cost time.
    parse p = read_items(input);
    if (p.plain_size > (256u << 10))
        return 0;
    bytes restored = run(false, input, &result);
    if (restored.size() != p.plain_size || result != (p.whole ? 0 : -1))
        std::abort();
    if (p.canonical && run(true, restored, &result) != input)
        std::abort();
    return 0;
}
