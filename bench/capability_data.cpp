// Writes the capcheck benchmark's capability files, and what `capcheck -p`
// must print for them, worked out while each line is written from the bytes
// it stands for.
//
//   capability_data typical|dense size-in-bytes output [program listing messages]
//
// typical: a terminal description's mix, its names numbered so that lines
// differ: sequences, keys with joiners, caret letters, octal codes,
// trailers, blank lines. Every line is well formed.
// dense: nearly every line dense notation: escapes, caret controls, octal
// codes, key names and joiners mixed at random, names and blanks of every
// kind, few trailers, and about 1 line in 100 faulty in one of the ways the
// notation can be wrong (a line too long among them).
//
// With the last three arguments it also writes the listing and verdict that
// `program -p output` prints on standard output, and the messages it prints
// on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capcheck/notation.h"

namespace {

std::uint64_t state = 0x2545F4914F6CDD1Dull;

std::uint64_t below(std::uint64_t n)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
}

struct line {
    std::string text;  // without the newline
    std::string name;
    std::string value;  // the bytes
    bool faulty = false;
};

// The typical file's lines; # stands for the digit that the line's number
// ends in, both in the text and in the value.
struct typical_template {
    const char* name;
    const char* text;
    const char* value;
};

const typical_template typical_lines[] = {
    {"clear", " = \\E[H\\E[2J          clear the screen", "\x1b[H\x1b[2J"},
    {"cursor_to", " = \\E[%i%d;%dH     row, then column", "\x1b[%i%d;%dH"},
    {"key_left", " = \\E[D | <left_arrow>", "\x1b[D|\x80"},
    {"key_f", " = \\E[2#~ | <f1>  a function key", "\x1b[2#~|\x8d"},
    {"bold", " = \\E[1m    bold on", "\x1b[1m"},
    {"bell", " = ^G", "\x07"},
    {"box_chars", " = \\154\\161\\153\\170\\152\\155", "lqkxjm"},
    {nullptr, "", ""},
    {"columns", " = 80", "80"},
    {"init", " = \\E[?7h\\E[?25h^O  wrap on, cursor visible", "\x1b[?7h\x1b[?25h\x0f"},
    {"key_home", " = \\E[1~ | <home>", "\x1b[1~|\x84"},
    {"attr_off", " = \\E[0m       all attributes off", "\x1b[0m"},
};

line typical_line(long number)
{
    const typical_template& t = typical_lines[number % 12];
    line l;
    if (t.name == nullptr)
        return l;
    char digit = static_cast<char>('0' + number % 10);
    l.name = t.name + std::to_string(number % 1000);
    l.text = l.name + t.text;
    l.value = t.value;
    std::replace(l.text.begin(), l.text.end(), '#', digit);
    std::replace(l.value.begin(), l.value.end(), '#', digit);
    return l;
}

char name_character()
{
    static const char set[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    return set[below(sizeof set - 1)];
}

char letter()
{
    return static_cast<char>(below(2) ? 'a' + below(26) : 'A' + below(26));
}

std::string blanks(unsigned most)
{
    std::string s;
    for (std::uint64_t n = below(most + 1); n > 0; --n)
        s += below(4) ? ' ' : '\t';
    return s;
}

// A printable character that stands for itself in a value.
char plain_character()
{
    for (;;) {
        char c = static_cast<char>(33 + below(94));
        if (c != '\\' && c != '^' && c != '<' && c != '|')
            return c;
    }
}

// One value item: its text and its byte.
void value_item(std::string* text, std::string* value)
{
    std::uint64_t kind = below(100);
    if (kind < 26) {
        char c = plain_character();
        *text += c;
        *value += c;
    } else if (kind < 44) {
        static const char escapes[] = "E\\^<bfnrt";
        static const char bytes[] = "\x1b\\^<\b\f\n\r\t";
        std::size_t i = below(9);
        *text += '\\';
        *text += escapes[i];
        *value += bytes[i];
    } else if (kind < 62) {
        unsigned b = 1 + static_cast<unsigned>(below(255));
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", b);
        *text += octal;
        *value += static_cast<char>(b);
    } else if (kind < 82) {
        unsigned b = 1 + static_cast<unsigned>(below(31));
        *text += '^';
        *text += static_cast<char>(b >= 1 && b <= 26 && below(3) == 0 ? 'a' + b - 1 : b + 64);
        *value += static_cast<char>(b);
    } else {
        std::size_t i = below(key_count);
        *text += key_names[i];
        *value += static_cast<char>(first_key_code + i);
    }
}

// Texts that make a value faulty wherever they stand in it.
const char* const bad_items[] = {
    "\\e",    "\\x",  "\\4",  "\\7",    "\\a",  "\\000", "\\08",  "\\39",  "\\1x", "\\5",
    "^@",     "^?",   "^`",   "^{",     "^~",   "<F1>",  "<f21>", "<f1 >", "<>",   "<f00>",
    "<Home>", "\x01", "\x07", "\x1b[A", "\x7f", "\x1f",  "<f1)",  "<up>",  "\\09", "^|",
};

line dense_line()
{
    line l;
    std::uint64_t shape = below(1000);
    if (shape < 5) {  // a blank line, blanks or not
        l.text = blanks(3);
        return l;
    }
    // The faults: 0 a name of 21 characters, 1 a name that does not begin
    // with a letter, 2 no "=", 3 a value that begins with "|", 4 a value of
    // more than 90 bytes, 5 to 8 a bad item among the good ones, 9 a line
    // too long to read.
    l.faulty = shape >= 990;
    std::uint64_t fault = l.faulty ? below(10) : 99;

    std::string lead = below(8) == 0 ? blanks(3) : "";
    std::size_t name_length = fault == 0 ? 21 : 1 + std::min(below(20), below(20));
    if (fault == 1)
        l.name += static_cast<char>(below(2) ? '0' + below(10) : below(2) ? '_' : '#');
    else
        l.name += letter();
    while (l.name.size() < name_length)
        l.name += name_character();
    l.text = lead + l.name;
    if (fault == 2)  // no "=", and a value that cannot begin with one
        l.text += ' ' + blanks(2) + "\\E";
    else
        l.text += blanks(2) + "=" + blanks(2);
    if (fault == 3)
        l.text += '|';
    if (shape < 10) {  // an empty value
        l.text += blanks(2);
        return l;
    }

    // Items, each with the bytes it stands for: a joiner stands for "|".
    std::vector<std::string> texts;
    std::vector<std::string> values;
    bool joiner_last = false;
    std::size_t room = 120 - l.text.size();
    std::size_t budget = 8 + below(room - 7);
    std::size_t most = fault == 4 ? 91 + below(4) : 90;
    std::size_t text_size = 0;
    std::size_t value_size = 0;
    for (;;) {
        std::string text;
        std::string value;
        bool joiner = fault != 4 && !values.empty() && !joiner_last && below(7) == 0;
        if (fault == 4)
            value = text = std::string(1, plain_character());
        else if (joiner)
            text = blanks(1) + (below(4) ? "|" : "||") + blanks(1), value = "|";
        else
            value_item(&text, &value);
        if (fault == 4 ? value_size >= most
                       : !texts.empty() && (text_size + text.size() > budget || value_size + value.size() > most))
            break;
        text_size += text.size();
        value_size += value.size();
        texts.push_back(text);
        values.push_back(value);
        joiner_last = joiner;
    }
    if (joiner_last) {  // a joiner last would join the trailer on
        texts.pop_back();
        values.pop_back();
    }
    if (fault >= 5 && fault <= 8) {
        std::size_t at = below(texts.size() + 1);
        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                     bad_items[below(sizeof bad_items / sizeof bad_items[0])]);
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), "");
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        l.text += texts[i];
        l.value += values[i];
    }
    if (below(30) == 0) {  // a trailer
        std::string words = " " + blanks(3) + static_cast<char>('A' + below(26));
        while (l.text.size() + words.size() < 120 && below(12) != 0)
            words += static_cast<char>(32 + below(95));
        if (l.text.size() + words.size() <= 120)
            l.text += words;
    }
    if (fault == 9) {  // too long to read
        std::size_t length = 121 + below(60);
        while (l.text.size() < length)
            l.text += plain_character();
    }
    return l;
}

struct output {
    std::FILE* f;
    const char* name;
};

void put(output o, const std::string& s)
{
    if (o.f && std::fwrite(s.data(), 1, s.size(), o.f) != s.size()) {
        std::perror(o.name);
        std::exit(1);
    }
}

output open_output(const char* path)
{
    output o{std::fopen(path, "wb"), path};
    if (!o.f) {
        std::perror(path);
        std::exit(1);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc != 4 && argc != 7) || std::atol(argv[2]) <= 0 ||
        (std::strcmp(argv[1], "typical") != 0 && std::strcmp(argv[1], "dense") != 0)) {
        std::fprintf(stderr, "usage: %s typical|dense size-in-bytes output [program listing messages]\n", argv[0]);
        return 2;
    }
    bool dense = std::strcmp(argv[1], "dense") == 0;
    long size = std::atol(argv[2]);
    output file = open_output(argv[3]);
    output listing{nullptr, ""};
    output messages{nullptr, ""};
    if (argc == 7) {
        listing = open_output(argv[5]);
        messages = open_output(argv[6]);
    }
    long written = 0;
    long faults = 0;
    long number = 0;
    while (written < size) {
        line l = dense ? dense_line() : typical_line(number);
        ++number;
        put(file, l.text + "\n");
        written += static_cast<long>(l.text.size()) + 1;
        if (l.faulty) {
            ++faults;
            const char* what = l.text.size() > 120 ? "Error reading" : "Format error on";
            if (messages.f)
                put(messages, std::string(argv[4]) + ": " + what + " line # " + std::to_string(number) + ".\n");
        } else if (listing.f) {
            std::string entry = l.name;
            if (!l.value.empty()) {
                entry += " = ";
                for (char c : l.value)
                    entry += render_code(static_cast<unsigned char>(c));
            }
            put(listing, entry + "\n");
        }
    }
    if (listing.f)
        put(listing, std::string("Tervix file ") + argv[3] + (faults ? " is NOT ok.\n" : " is ok.\n"));
    for (output o : {file, listing, messages}) {
        if (o.f && std::fclose(o.f) != 0) {
            std::perror(o.name);
            return 1;
        }
    }
    std::printf("%ld lines, %ld faulty\n", number, faults);
    return 0;
}
