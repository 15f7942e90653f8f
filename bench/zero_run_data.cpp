// Writes the zpack benchmark's data sets: disk-image-like, random or zero bytes.
//
//   zero_run_data image|random|zeros size-in-MiB output
//
// The disk image alternates random bytes and zero runs of the same length,
// spread evenly over the scales from 1 byte to 4 MiB, so that half is zeros
// (a little more, for the zeros among the random bytes).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ull;

std::uint64_t next_random()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// 1 to 4 Mi, each power of two as likely as the next.
std::size_t run_length()
{
    unsigned scale = static_cast<unsigned>(next_random() % 22);
    std::size_t low = std::size_t{1} << scale;
    return low + next_random() % low;
}

void fill_random(unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t r = next_random();
        std::memcpy(p + i, &r, n - i < 8 ? n - i : 8);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s image|random|zeros size-in-MiB output\n", argv[0]);
        return 2;
    }
    bool image = std::strcmp(argv[1], "image") == 0;
    bool random = std::strcmp(argv[1], "random") == 0;
    if (!image && !random && std::strcmp(argv[1], "zeros") != 0) {
        std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
        return 2;
    }
    int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[3]);
        return 1;
    }
    std::size_t left = static_cast<std::size_t>(std::atoi(argv[2])) << 20;
    std::vector<unsigned char> block(1u << 20);
    bool zero_run = !random;
    std::size_t run = image ? run_length() : left;
    std::size_t last_run = run;
    while (left > 0) {
        std::size_t n = std::min({block.size(), run, left});
        if (zero_run)
            std::memset(block.data(), 0, n);
        else
            fill_random(block.data(), n);
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            std::perror(argv[3]);
            return 1;
        }
        left -= n;
        run -= n;
        if (run == 0) {
            zero_run = !zero_run;
            run = zero_run ? last_run : run_length();
            last_run = run;
        }
    }
    return close(fd) == 0 ? 0 : 1;
}
