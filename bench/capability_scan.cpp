// The bound for capcheck's speed: a plain table-driven scan of capability
// lines, one look-up per byte over the notation's byte classes, counting the
// name and value characters of each line. It follows the shape of a line
// (name, "=", value, trailer) but none of the notation's finer rules: an
// escape, a caret control or a key name counts as the characters written.
//
//   capability_scan file
//
// reads the file in blocks of the size capcheck's streams use and prints
// the lines, the lines that fit the shape, and the name and value characters
// counted in those.
#include <cstdio>
#include <vector>

namespace {

enum byte_class : unsigned char { c_other, c_newline, c_blank, c_letter, c_name, c_equals, c_bar, c_value, c_count };

constexpr byte_class class_of(int c)
{
    if (c == '\n')
        return c_newline;
    if (c == ' ' || c == '\t')
        return c_blank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return c_letter;
    if ((c >= '0' && c <= '9') || c == '_')
        return c_name;
    if (c == '=')
        return c_equals;
    if (c == '|')
        return c_bar;
    return c >= 33 && c <= 126 ? c_value : c_other;
}

// bad: the line has left the shape; it is skipped to its newline.
enum state : unsigned char {
    line_start,
    in_name,
    after_name,
    after_equals,
    in_value,
    after_value,
    trailer,
    bad,
    s_count
};

struct tables {
    unsigned char of_byte[256];
    unsigned char next[s_count][c_count];
};

constexpr tables make_tables()
{
    tables t{};
    for (int c = 0; c < 256; ++c)
        t.of_byte[c] = class_of(c);
    for (int s = 0; s < s_count; ++s)
        for (int k = 0; k < c_count; ++k)
            t.next[s][k] = bad;
    auto set = [&t](state s, byte_class k, state to) { t.next[s][k] = to; };
    for (int s = 0; s < s_count; ++s)
        set(static_cast<state>(s), c_newline, line_start);
    set(line_start, c_blank, line_start);
    set(line_start, c_letter, in_name);
    set(in_name, c_letter, in_name);
    set(in_name, c_name, in_name);
    set(in_name, c_blank, after_name);
    set(in_name, c_equals, after_equals);
    set(after_name, c_blank, after_name);
    set(after_name, c_equals, after_equals);
    set(after_equals, c_blank, after_equals);
    for (byte_class k : {c_letter, c_name, c_equals, c_value}) {
        set(after_equals, k, in_value);
        set(in_value, k, in_value);
        set(after_value, k, trailer);
    }
    set(in_value, c_bar, in_value);
    set(in_value, c_blank, after_value);
    set(after_value, c_blank, after_value);
    set(after_value, c_bar, in_value);
    for (int k = 0; k < c_count; ++k)
        if (k != c_newline)
            t.next[trailer][k] = trailer;
    for (int k = 0; k < c_count; ++k)
        if (k != c_newline)
            t.next[bad][k] = bad;
    return t;
}

constexpr tables scan = make_tables();

struct totals {
    long long lines = 0;
    long long shaped = 0;
    long long name_chars = 0;
    long long value_chars = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::vector<unsigned char> block(256 * 1024);
    totals t;
    unsigned char s = line_start;
    long long name = 0;
    long long value = 0;
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char k = scan.of_byte[block[i]];
            unsigned char before = s;
            s = scan.next[s][k];
            name += s == in_name;
            value += s == in_value;
            if (k == c_newline) {
                ++t.lines;
                if (before != bad) {
                    ++t.shaped;
                    t.name_chars += name;
                    t.value_chars += value;
                }
                name = 0;
                value = 0;
            }
        }
    }
    if (std::ferror(f)) {
        std::perror(argv[1]);
        return 1;
    }
    std::fclose(f);
    std::printf("%lld lines, %lld shaped, %lld name and %lld value characters\n", t.lines, t.shaped, t.name_chars,
                t.value_chars);
    return 0;
}
