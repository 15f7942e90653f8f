// The capability line's state machine as its table reads, with nothing
// taken in runs or looked up in tables, so that it is plainly right.
#include "tests/reference/parser_reference.h"

#include "capcheck/notation.h"

namespace parser_reference {

namespace {

// Reads one name=value line and tells with 1 or 0 whether it is well formed. check calls step
// until it returns done; a step looks at the character at the machine's index, moves the index
// past what it takes and names the next state. Decoded bytes go straight into the caller's name
// and value, so a line that fails late leaves its beginning in them.
enum class state {
    line_start,
    in_name,
    after_name,
    in_escape,
    in_value,
    in_control,
    done,
    after_value,
    trailer,
    in_octal,
    in_key,
    in_joiner,
    failed,
};

bool blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

bool letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool octal(unsigned char c)
{
    return c >= '0' && c <= '7';
}

// l must end in a newline or a NUL: these stop the scans, and no state reads past them.
struct machine {
    const unsigned char* l;
    std::size_t i = 0;
    std::string* name;
    std::vector<unsigned char>* value;
    int result = 0;
};

void skip_blanks(machine& m)
{
    while (blank(m.l[m.i]))
        ++m.i;
}

state step(machine& m, state s)
{
    unsigned char c = m.l[m.i];
    switch (s) {
    case state::line_start:
        skip_blanks(m);
        c = m.l[m.i];
        if (c == '\n' || c == 0)
            return state::trailer;
        if (!letter(c))
            return state::failed;
        *m.name += static_cast<char>(c);
        ++m.i;
        return state::in_name;
    case state::in_name:
        while (letter(m.l[m.i]) || (m.l[m.i] >= '0' && m.l[m.i] <= '9') || m.l[m.i] == '_') {
            if (m.name->size() == capability_name_max)
                return state::failed;
            *m.name += static_cast<char>(m.l[m.i++]);
        }
        return state::after_name;
    case state::after_name:
        skip_blanks(m);
        if (m.l[m.i] != '=')
            return state::failed;
        ++m.i;
        skip_blanks(m);
        // A value may be empty but not begin with a joiner: "x=" before a newline passes, "x=|a"
        // fails.
        return m.l[m.i] == '|' ? state::failed : state::in_value;
    case state::in_escape: {
        const char* from = "E\\^<bfnrt";
        const unsigned char to[] = {27, 92, 94, 60, 8, 12, 10, 13, 9};
        // The index stays on the first digit, which in_octal reads again. A first digit up to 3
        // keeps the byte within 255: \377 is 192 + 56 + 7.
        if (c >= '0' && c <= '3')
            return state::in_octal;
        for (int k = 0; k < 9; ++k) {
            if (c == static_cast<unsigned char>(from[k])) {
                m.value->push_back(to[k]);
                ++m.i;
                return state::in_value;
            }
        }
        return state::failed;
    }
    case state::in_value:
        if (c == '\n' || blank(c) || c == '|' || c == 0)
            return state::after_value;
        // The size is tested before the escape, control and key states are entered, so each can
        // add its one byte without a test of its own.
        if (c < 33 || c >= 127 || m.value->size() == capability_value_max)
            return state::failed;
        ++m.i;
        if (c == '\\')
            return state::in_escape;
        if (c == '^')
            return state::in_control;
        if (c == '<')
            return state::in_key;
        m.value->push_back(c);
        return state::in_value;
    case state::in_control:
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 32);
        // ^A and ^a both give 1, and ^_ gives 31. ^@ fails, as 64 - 64 would put a zero byte in
        // the value.
        if (c < 65 || c > 95)
            return state::failed;
        m.value->push_back(static_cast<unsigned char>(c - 64));
        ++m.i;
        return state::in_value;
    // Without a '|', what follows the blanks is skipped as trailer: "x=ab cd" has the value "ab".
    case state::after_value: skip_blanks(m); return m.l[m.i] == '|' ? state::in_joiner : state::trailer;
    case state::trailer:
        while (m.l[m.i] != '\n' && m.l[m.i] != 0)
            ++m.i;
        // A NUL before the newline fails the line, even a blank one.
        if (m.l[m.i] != '\n')
            return state::failed;
        m.result = 1;
        return state::done;
    case state::in_octal: {
        // The || order keeps the look-ahead from passing a NUL.
        if (!octal(m.l[m.i + 1]) || !octal(m.l[m.i + 2]))
            return state::failed;
        int byte = (c - '0') * 64 + (m.l[m.i + 1] - '0') * 8 + (m.l[m.i + 2] - '0');
        if (byte == 0)
            return state::failed;
        m.value->push_back(static_cast<unsigned char>(byte));
        m.i += 3;
        return state::in_value;
    }
    case state::in_key: {
        std::size_t e = m.i;
        while (m.l[e] >= 33 && m.l[e] <= 126 && m.l[e] != '>')
            ++e;
        if (m.l[e] != '>')
            return state::failed;
        // From the '<' just before the index through the '>': for <ab>, e - m.i is 2 and the
        // length 4.
        std::string text(reinterpret_cast<const char*>(m.l + m.i - 1), e - m.i + 2);
        for (int k = 128; k <= 191; ++k) {
            if (text == render_code(k)) {
                m.value->push_back(static_cast<unsigned char>(k));
                m.i = e + 1;
                return state::in_value;
            }
        }
        return state::failed;
    }
    case state::in_joiner:
        // A run of joiners and blanks counts as one, so "a | | b" becomes "a|b"; at the end of the
        // line it adds nothing.
        while (m.l[m.i] == '|' || blank(m.l[m.i]))
            ++m.i;
        if (m.l[m.i] == '\n' || m.l[m.i] == 0)
            return state::trailer;
        if (m.value->size() == capability_value_max)
            return state::failed;
        m.value->push_back('|');
        return state::in_value;
    case state::failed: m.result = 0; return state::done;
    case state::done: break;
    }
    return state::done;
}

}  // namespace

// name and value are appended to, not cleared, so the length limits also count what they held on
// entry.
int check(const unsigned char* line, std::string* name, std::vector<unsigned char>* value)
{
    machine m{line, 0, name, value};
    for (state s = state::line_start; s != state::done;)
        s = step(m, s);
    return m.result;
}

}  // namespace parser_reference
