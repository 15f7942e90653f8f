// A file in memory behind a stream: reads, gathered writes and seeks, as a
// host's descriptor would give them, for tests and fuzzers.
#include <cstring>

#include "platform/stream_host.h"

namespace platform {

long memory_read(memory_file* m, unsigned char* to, std::size_t n)
{
    std::size_t left = m->at < *m->size ? *m->size - m->at : 0;
    if (n > left)
        n = left;
    if (n > 0)
        std::memcpy(to, m->area + m->at, n);
    m->at += n;
    return static_cast<long>(n);
}

int memory_write(memory_file* m, const host::piece* pieces, int count)
{
    if (m->append)
        m->at = *m->size;
    for (int i = 0; i < count; ++i) {
        std::size_t room = m->capacity - m->at;
        std::size_t n = pieces[i].size < room ? pieces[i].size : room;
        if (n > 0) {
            // Bytes between the end and a write past it read as zeros.
            if (m->at > *m->size)
                std::memset(m->area + *m->size, 0, m->at - *m->size);
            std::memcpy(m->area + m->at, pieces[i].data, n);
            m->at += n;
            if (m->at > *m->size)
                *m->size = m->at;
        }
        if (n < pieces[i].size)
            return -1;
    }
    return 0;
}

long long memory_seek(memory_file* m, long long offset, int whence)
{
    long long base = whence == 0 ? 0 : whence == 1 ? static_cast<long long>(m->at) : static_cast<long long>(*m->size);
    if (whence < 0 || whence > 2 || offset < -base || offset > static_cast<long long>(m->capacity) - base)
        return -1;
    m->at = static_cast<std::size_t>(base + offset);
    return static_cast<long long>(m->at);
}

int memory_find_data(memory_file* m, long long from, long long* data, long long* hole)
{
    (void)m;
    (void)from;
    (void)data;
    (void)hole;
    return -1;
}

}  // namespace platform
