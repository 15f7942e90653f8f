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

// Scratch files in memory where the host has it.
const std::string& scratch_dir()
{
    static const std::string dir = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/squeeze-fuzz-XXXXXX" : "/tmp/squeeze-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] {
            (void)unlink((dir + "/in").c_str());
            (void)unlink((dir + "/out").c_str());
            (void)rmdir(dir.c_str());
        });
        return pattern;
    }();
    return dir;
}

void store(const std::string& path, const bytes& data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    close(fd);
}

bytes load(const std::string& path)
{
    bytes out;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// One direction of the codec from data to bytes, through file streams.
bytes run(bool squeeze, const bytes& data, int* result)
{
    std::string in_path = scratch_dir() + "/in";
    std::string out_path = scratch_dir() + "/out";
    store(in_path, data);
    platform::stream* in = platform::open_stream(platform::open_file(in_path.c_str(), platform::open_binary, 0), "rb");
    int flags = platform::open_write_only | platform::open_create | platform::open_truncate | platform::open_binary;
    platform::stream* out =
        platform::open_stream(platform::open_file(out_path.c_str(), flags, platform::perm_writable), "wb");
    if (in == nullptr || out == nullptr)
        std::abort();
    *result = 0;
    if (squeeze)
        squeeze_zero_runs(in, out);
    else
        *result = restore_zero_runs(in, out);
    if (platform::close_stream(in) != 0 || platform::close_stream(out) != 0)
        std::abort();
    return load(out_path);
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
    if (p.plain_size > (8u << 20))
        return 0;
    bytes restored = run(false, input, &result);
    if (restored.size() != p.plain_size || result != (p.whole ? 0 : -1))
        std::abort();
    if (p.canonical && run(true, restored, &result) != input)
        std::abort();
    return 0;
}
