// The read path of the buffered streams: blocks read from the host up to
// the next hole of the input, DOS text made of them as they come, and the
// input's holes passed over.
#include <cstddef>
#include <cstdint>

#include "platform/dos_text.h"
#include "platform/platform.h"
#include "platform/stream_internal.h"

namespace platform {

using namespace stream_internal;

namespace {

// Makes the n bytes read into the buffer DOS text. The count left.
std::size_t translate(stream_record* r, std::size_t n)
{
    dos_text_block made = translate_dos_text(r->s.buffer, n);
    r->dropped += made.dropped;
    if (made.ended)
        r->s.state |= stream_ctrl_z;
    if (made.cr_held)
        r->s.state |= stream_cr_held;
    return made.length;
}

// Reads the next block. The count of bytes ready: 0 at the end of the
// input or on an error (which a later call may retry).
std::size_t fill(stream_record* r)
{
    stream* s = &r->s;
    if ((s->state & stream_readable) == 0) {
        s->state |= stream_failed;
        return 0;
    }
    if (s->state & stream_writing)
        begin_reading(s);
    if (s->state & stream_at_end)
        return 0;
    if (s->state & stream_ctrl_z) {
        s->state |= stream_at_end;
        return 0;
    }
    s->next = s->end = s->buffer;
    r->raw_size = 0;
    r->dropped = 0;
    for (;;) {
        std::size_t held = (s->state & stream_cr_held) ? 1 : 0;
        std::size_t want = s->capacity - held;
        // Up to the hole, which skip_input_zeros may pass over.
        if (r->read_at < r->data_end && static_cast<unsigned long long>(r->data_end - r->read_at) < want)
            want = static_cast<std::size_t>(r->data_end - r->read_at);
        s->buffer[0] = '\r';
        long got = read_some(s, s->buffer + held, want);
        if (got < 0) {
            s->state |= stream_failed;
            return 0;
        }
        r->read_at += got;
        if (got == 0 && held == 0) {
            s->state |= stream_at_end;
            return 0;
        }
        std::size_t n = held + static_cast<std::size_t>(got);
        s->state &= ~stream_cr_held;
        r->raw_size = n;
        std::size_t made = got == 0 || (s->state & stream_text) == 0 ? n : translate(r, n);
        s->end = s->buffer + made;
        if (made > 0)
            return made;
        if (s->state & stream_ctrl_z) {
            s->state |= stream_at_end;
            return 0;
        }
        // The block was a lone CR that waits for its next byte.
    }
}

}  // namespace

int refill_and_get(stream* s)
{
    if (s->next < s->end)
        return *s->next++;
    if (fill(record_of(s)) == 0)
        return end_of_input;
    return *s->next++;
}

std::size_t buffered_input(stream* s, const unsigned char** data)
{
    if (s->next == s->end)
        (void)fill(record_of(s));
    *data = s->next;
    return static_cast<std::size_t>(s->end - s->next);
}

std::uint64_t skip_input_zeros(stream* s)
{
    constexpr unsigned never = stream_text | stream_writing | stream_at_end | stream_failed | stream_no_map;
    stream_record* r = record_of(s);
    if ((s->state & never) != 0 || (s->state & stream_readable) == 0 || s->next != s->end || r->read_at < r->data_end)
        return 0;
    long long at = seek(s, 0, 1);
    long long data = 0;
    long long hole = 0;
    if (at < 0 || find_data(s, at, &data, &hole) != 0 || data < at || hole < data ||
        (data > at && seek(s, data, 0) != data)) {
        s->state |= stream_no_map;
        return 0;
    }
    r->read_at = data;
    r->data_end = hole;
    return static_cast<std::uint64_t>(data - at);
}

}  // namespace platform
