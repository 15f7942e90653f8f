// Writes the zpack benchmark's data sets, each with its squeezed form as a
// reference for checking zpack's output (written here by a plain byte loop).
//
//   zero_run_data image|runs|random|zeros size-in-MiB output squeezed
//   zero_run_data sparse spread|start-hole|end-hole|all-hole|zero-edges
//                 apparent-MiB data-MiB output squeezed
//   zero_run_data squeeze input squeezed
//
// image: what a disk image holds, extent after extent: free space (zero runs
// of every length from 1 byte to 4 MiB, some on block boundaries), packed
// data (random bytes), text, program code and tables (frequent short zero
// runs), file-system metadata (blocks of mostly zeros with a few records),
// and files whose last block is padded with zeros. About half of it is zeros.
// runs: random bytes and zero runs alternating, each run as long as the one
// before it, lengths spread evenly over the scales from 1 byte to 4 MiB.
//
// sparse: a file of the apparent size holding data-MiB of random data in
// 1 MiB pieces, the rest holes. spread puts one piece at a varied offset
// (some on block boundaries, some not) in each equal slot, with data at
// both ends; start-hole leaves the first quarter a hole, end-hole the last;
// all-hole holds no data; zero-edges gives the pieces zero runs at their
// edges, some pieces all zeros, some pieces back to back, so that the zeros
// of the data join the holes beside them.
//
// squeeze: the squeezed form of a file made elsewhere (a real file-system
// image), and on standard output what its zero runs are like: runs per MiB,
// their median length, the share of runs shorter than 8 bytes and the share
// of zero bytes, in percent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

std::uint64_t below(std::uint64_t n)
{
    return next_random() % n;
}

// From 2^low to just under 2^high, each power of two as likely as the next.
std::size_t log_length(unsigned low, unsigned high)
{
    unsigned scale = low + static_cast<unsigned>(below(high - low));
    std::size_t base = std::size_t{1} << scale;
    return base + below(base);
}

void fill_random(unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t r = next_random();
        std::memcpy(p + i, &r, n - i < 8 ? n - i : 8);
    }
}

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

// A buffered output file.
struct sink {
    int fd;
    const char* name;
    std::vector<unsigned char> buffer;

    sink(const char* path) : fd(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)), name(path)
    {
        if (fd < 0)
            fail(path);
        buffer.reserve(1u << 20);
    }
    void flush()
    {
        const unsigned char* p = buffer.data();
        std::size_t n = buffer.size();
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w <= 0)
                fail(name);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        buffer.clear();
    }
    void put(unsigned char c)
    {
        buffer.push_back(c);
        if (buffer.size() >= (1u << 20))
            flush();
    }
    void close_file()
    {
        flush();
        if (close(fd) != 0)
            fail(name);
    }
};

// The squeezed form, fed the plain bytes in order; zeros can be fed by count.
// Counts the runs by length, the longer ones by power of two.
struct squeezer {
    sink out;
    std::uint64_t zeros = 0;
    std::uint64_t zero_bytes = 0;
    std::vector<std::uint64_t> short_runs = std::vector<std::uint64_t>(64);
    std::vector<std::uint64_t> long_runs = std::vector<std::uint64_t>(64);

    explicit squeezer(const char* path) : out(path) {}
    void put_zeros(std::uint64_t n) { zeros += n; }
    void end_zeros()
    {
        if (zeros > 0) {
            zero_bytes += zeros;
            if (zeros < 64)
                ++short_runs[zeros];
            else
                ++long_runs[static_cast<std::size_t>(std::bit_width(zeros)) - 1];
        }
        while (zeros > 0) {
            std::uint64_t n = std::min<std::uint64_t>(zeros, 65536);
            out.put(0);
            out.put(static_cast<unsigned char>((n - 1) >> 8));
            out.put(static_cast<unsigned char>((n - 1) & 0xFF));
            zeros -= n;
        }
    }
    void put_bytes(const unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == 0) {
                ++zeros;
            } else {
                end_zeros();
                out.put(p[i]);
            }
        }
    }
    void finish()
    {
        end_zeros();
        out.close_file();
    }
};

// Content of a disk image, one extent at a time.
struct image_writer {
    std::vector<unsigned char> data;

    void zeros(std::size_t n) { data.insert(data.end(), n, 0); }
    void random(std::size_t n)
    {
        std::size_t at = data.size();
        data.resize(at + n);
        fill_random(data.data() + at, n);
    }
    void text(std::size_t n)
    {
        static const char letters[] = "etaoinshrdlucmfwypvbgkqjxz";
        std::size_t column = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t r = next_random();
            char c;
            if (column > 40 && r % 16 == 0)
                c = '\n';
            else if (r % 6 == 0)
                c = ' ';
            else if (r % 97 == 1)
                c = static_cast<char>('0' + (r >> 8) % 10);
            else
                c = letters[std::min((r >> 8) % 26, (r >> 16) % 26)];  // common letters first
            column = c == '\n' ? 0 : column + 1;
            data.push_back(static_cast<unsigned char>(c));
        }
    }
    // Code and tables: small integers, addresses, opcodes with zero
    // operands, short strings ending in NUL, padding to 16 bytes.
    void program(std::size_t n)
    {
        std::size_t end = data.size() + n;
        while (data.size() < end) {
            std::uint64_t r = next_random();
            unsigned char field[16];
            std::size_t length = 0;
            std::uint64_t kind = r % 20;
            if (kind < 8) {  // a 32-bit integer, as wide as a random bit count
                std::uint32_t v = static_cast<std::uint32_t>(next_random());
                unsigned bits = static_cast<unsigned>((r >> 8) % 33);
                v = bits == 0 ? 0 : v >> (32 - bits);
                std::memcpy(field, &v, 4);
                length = 4;
            } else if (kind < 14) {  // opcode bytes, zero a sixth of the time
                for (length = 0; length < 1 + (r >> 8) % 8; ++length) {
                    std::uint64_t b = next_random();
                    field[length] = b % 6 == 0 ? 0 : static_cast<unsigned char>(b >> 8);
                }
            } else if (kind < 17) {  // an address in a 48-bit space
                std::uint64_t v = 0x00007F0000000000ull | (next_random() & 0xFFFFFFFFFFull);
                std::memcpy(field, &v, 8);
                length = 8;
            } else if (kind < 19) {  // a short string and its NUL
                for (length = 0; length < 1 + (r >> 8) % 14; ++length)
                    field[length] = static_cast<unsigned char>('a' + next_random() % 26);
                field[length++] = 0;
            } else {  // padding to the next 16 bytes
                length = 16 - data.size() % 16;
                std::memset(field, 0, length);
            }
            data.insert(data.end(), field, field + std::min(length, end - data.size()));
        }
    }
    // Metadata blocks of 4 KiB: a few records of 16 to 128 bytes at random
    // slots, zeros elsewhere.
    void metadata(std::size_t blocks)
    {
        for (std::size_t b = 0; b < blocks; ++b) {
            std::size_t at = data.size();
            data.resize(at + 4096, 0);
            std::size_t records = below(12);
            for (std::size_t i = 0; i < records; ++i) {
                std::size_t size = 16u << below(4);
                std::size_t slot = below(4096 / size) * size;
                fill_random(data.data() + at + slot, size / 2 + below(size / 2));
            }
        }
    }
    void pad_to_block()
    {
        if (data.size() % 4096 != 0)
            zeros(4096 - data.size() % 4096);
    }
};

void make_image(std::size_t size, sink& plain, squeezer& squeezed)
{
    image_writer w;
    while (w.data.size() < size) {
        std::uint64_t pick = below(100);
        if (pick < 24) {  // free space, half of it on block boundaries
            if (below(2) == 0) {
                w.pad_to_block();
                w.zeros(log_length(0, 10) * 4096);
            } else {
                w.zeros(log_length(0, 22));
            }
        } else if (pick < 55) {
            w.random(log_length(6, 22));
        } else if (pick < 65) {
            w.text(log_length(6, 18));
            if (below(2) == 0)
                w.pad_to_block();
        } else if (pick < 85) {
            w.program(log_length(8, 20));
        } else {
            w.metadata(log_length(0, 6));
        }
        if (w.data.size() >= (8u << 20) || w.data.size() >= size) {
            std::size_t n = std::min(w.data.size(), size);
            for (std::size_t i = 0; i < n; ++i)
                plain.put(w.data[i]);
            squeezed.put_bytes(w.data.data(), n);
            w.data.erase(w.data.begin(), w.data.begin() + static_cast<std::ptrdiff_t>(n));
            size -= n;
            if (size == 0)
                break;
        }
    }
}

void make_runs(std::size_t size, bool alternate, bool random, sink& plain, squeezer& squeezed)
{
    std::vector<unsigned char> block(1u << 20);
    bool zero_run = !random;
    std::size_t run = alternate ? log_length(0, 22) : size;
    std::size_t last_run = run;
    while (size > 0) {
        std::size_t n = std::min({block.size(), run, size});
        if (zero_run)
            std::memset(block.data(), 0, n);
        else
            fill_random(block.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            plain.put(block[i]);
        squeezed.put_bytes(block.data(), n);
        size -= n;
        run -= n;
        if (run == 0) {
            zero_run = !zero_run;
            run = zero_run ? last_run : log_length(0, 22);
            last_run = run;
        }
    }
}

struct piece {
    std::uint64_t offset;
    std::size_t length;
};

constexpr std::size_t mib = std::size_t{1} << 20;

// Where the pieces go: one in each equal slot of the range, at a varied offset.
std::vector<piece> place_pieces(std::uint64_t from, std::uint64_t to, std::size_t count, bool back_to_back)
{
    std::vector<piece> pieces;
    std::uint64_t slot = count ? (to - from) / count : 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t room = slot - mib;
        std::uint64_t at = room ? below(room) : 0;
        if (below(2) == 0)
            at &= ~std::uint64_t{4095};
        if (back_to_back && i > 0 && below(8) == 0)
            pieces.push_back({pieces.back().offset + mib, mib});
        else
            pieces.push_back({from + i * slot + at, mib});
    }
    return pieces;
}

void make_sparse(const char* layout, std::uint64_t apparent, std::size_t data_mib, const char* path, squeezer& squeezed)
{
    std::vector<piece> pieces;
    std::string l = layout;
    if (l == "spread" || l == "zero-edges") {
        pieces = place_pieces(0, apparent, data_mib, l == "zero-edges");
    } else if (l == "start-hole") {
        pieces = place_pieces(apparent / 4, apparent, data_mib, false);
    } else if (l == "end-hole") {
        pieces = place_pieces(0, apparent / 4 * 3, data_mib, false);
    } else if (l != "all-hole") {
        std::fprintf(stderr, "zero_run_data: unknown layout %s\n", layout);
        std::exit(2);
    }
    if (!pieces.empty() && l != "start-hole")
        pieces.front().offset = 0;
    if (!pieces.empty() && l != "end-hole" && pieces.back().offset + mib != apparent)
        pieces.back().offset = apparent - mib;

    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(apparent)) != 0)
        fail(path);
    std::vector<unsigned char> block(mib);
    std::uint64_t at = 0;
    for (const piece& p : pieces) {
        fill_random(block.data(), block.size());
        if (l == "zero-edges") {
            if (below(6) == 0) {
                std::memset(block.data(), 0, block.size());
            } else {
                std::memset(block.data(), 0, std::min(block.size(), log_length(0, 19)));
                std::size_t tail = std::min(block.size(), log_length(0, 19));
                std::memset(block.data() + block.size() - tail, 0, tail);
            }
        }
        if (pwrite(fd, block.data(), block.size(), static_cast<off_t>(p.offset)) != static_cast<ssize_t>(block.size()))
            fail(path);
        squeezed.put_zeros(p.offset - at);
        squeezed.put_bytes(block.data(), block.size());
        at = p.offset + p.length;
    }
    squeezed.put_zeros(apparent - at);
    if (close(fd) != 0)
        fail(path);
}

std::uint64_t run_count(const squeezer& sq)
{
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < 64; ++k)
        n += sq.short_runs[k] + sq.long_runs[k];
    return n;
}

// The length of the middle run; among the long ones, the lower end of its power of two.
std::uint64_t median_run(const squeezer& sq)
{
    std::uint64_t half = (run_count(sq) + 1) / 2, seen = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        seen += sq.short_runs[k];
        if (seen >= half && sq.short_runs[k] > 0)
            return k;
    }
    for (std::size_t k = 0; k < 64; ++k) {
        seen += sq.long_runs[k];
        if (seen >= half && sq.long_runs[k] > 0)
            return std::uint64_t{1} << k;
    }
    return 0;
}

int squeeze_file(const char* input, const char* output)
{
    int fd = open(input, O_RDONLY);
    if (fd < 0)
        fail(input);
    squeezer squeezed(output);
    std::vector<unsigned char> block(mib);
    std::uint64_t size = 0;
    for (;;) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0)
            fail(input);
        if (got == 0)
            break;
        squeezed.put_bytes(block.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    close(fd);
    squeezed.finish();
    std::uint64_t runs = run_count(squeezed), below_8 = 0;
    for (std::size_t k = 1; k < 8; ++k)
        below_8 += squeezed.short_runs[k];
    double mibs = static_cast<double>(size) / mib;
    std::printf("%.0f %llu %.1f %.1f\n", mibs > 0 ? static_cast<double>(runs) / mibs : 0.0,
                static_cast<unsigned long long>(median_run(squeezed)),
                runs ? 100.0 * static_cast<double>(below_8) / static_cast<double>(runs) : 0.0,
                size ? 100.0 * static_cast<double>(squeezed.zero_bytes) / static_cast<double>(size) : 0.0);
    return 0;
}

int usage(const char* self)
{
    std::fprintf(
        stderr,
        "usage: %s image|runs|random|zeros size-in-MiB output squeezed\n"
        "       %s sparse spread|start-hole|end-hole|all-hole|zero-edges apparent-MiB data-MiB output squeezed\n"
        "       %s squeeze input squeezed\n",
        self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "squeeze") == 0)
        return squeeze_file(argv[2], argv[3]);
    if (argc == 7 && std::strcmp(argv[1], "sparse") == 0) {
        std::uint64_t apparent = std::strtoull(argv[3], nullptr, 10) * mib;
        std::size_t data_mib = std::strtoul(argv[4], nullptr, 10);
        if (apparent < 4 * mib || data_mib * mib * 2 > apparent)
            return usage(argv[0]);
        squeezer squeezed(argv[6]);
        make_sparse(argv[2], apparent, data_mib, argv[5], squeezed);
        squeezed.finish();
        return 0;
    }
    if (argc != 5 || std::atoi(argv[2]) <= 0)
        return usage(argv[0]);
    std::string kind = argv[1];
    std::size_t size = static_cast<std::size_t>(std::atoi(argv[2])) * mib;
    sink plain(argv[3]);
    squeezer squeezed(argv[4]);
    if (kind == "image")
        make_image(size, plain, squeezed);
    else if (kind == "runs" || kind == "random" || kind == "zeros")
        make_runs(size, kind == "runs", kind == "random", plain, squeezed);
    else
        return usage(argv[0]);
    plain.close_file();
    squeezed.finish();
    return 0;
}
