// A file in memory behind a stream: reads, gathered writes and seeks, as a
// host's descriptor would give them, for tests and fuzzers.
#include "tests/helpers/memory_stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/stream_host.h"

namespace platform {

namespace {

// A file held in memory: area holds its *size bytes and has room for
// capacity. The memory is the caller's.
struct memory_file {
    unsigned char* area;
    std::size_t* size;
    std::size_t capacity;
    std::size_t at;  // the offset
    bool append;
    memory_file* next_free;
};

// Closed files, kept for the next stream, so that the several streams of a
// fuzzer's run cost no allocation beyond each stream's own.
memory_file* free_files;

memory_file* take_file()
{
    memory_file* m = free_files;
    if (m == nullptr)
        return static_cast<memory_file*>(std::malloc(sizeof(memory_file)));
    free_files = m->next_free;
    return m;
}

void give_back(memory_file* m)
{
    m->next_free = free_files;
    free_files = m;
}

// A smaller buffer than a file's, and none larger than the file can grow
// (with room for a held CR and the byte after it): a block here costs a
// copy, not a host call, and tests and fuzzers make streams by the
// thousand, each of whose file-sized blocks would come fresh from the
// system and cost more than the work done with it.
constexpr std::size_t memory_buffer_size = 32 * 1024;

memory_file* file_of(void* file)
{
    return static_cast<memory_file*>(file);
}

long memory_read(void* file, unsigned char* to, std::size_t n)
{
    memory_file* m = file_of(file);
    std::size_t left = m->at < *m->size ? *m->size - m->at : 0;
    if (n > left)
        n = left;
    if (n > 0)
        std::memcpy(to, m->area + m->at, n);
    m->at += n;
    return static_cast<long>(n);
}

// A write past capacity fails as on a full disk, having written what fits.
// Memory keeps bytes as given: text has nothing to translate on the way out.
int memory_write(void* file, const host::piece* pieces, int count, bool text)
{
    (void)text;
    memory_file* m = file_of(file);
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

long long memory_seek(void* file, long long offset, int whence)
{
    memory_file* m = file_of(file);
    long long base = whence == 0 ? 0 : whence == 1 ? static_cast<long long>(m->at) : static_cast<long long>(*m->size);
    if (whence < 0 || whence > 2 || offset < -base || offset > static_cast<long long>(m->capacity) - base)
        return -1;
    m->at = static_cast<std::size_t>(base + offset);
    return static_cast<long long>(m->at);
}

// Memory keeps no map of holes, and a stream on it never leaves one.
int memory_find_data(void*, long long, long long*, long long*)
{
    return -1;
}

long long memory_size(void* file)
{
    return static_cast<long long>(*file_of(file)->size);
}

bool memory_allow_holes(void*)
{
    return false;
}

int memory_skip_hole(void*, std::uint64_t)
{
    return -1;
}

void memory_append(void* file)
{
    file_of(file)->append = true;
}

int memory_close(void* file)
{
    give_back(file_of(file));
    return 0;
}

constexpr host::file_calls memory_calls = {
    memory_read,        memory_write,     memory_seek,   memory_find_data, memory_size,
    memory_allow_holes, memory_skip_hole, memory_append, memory_close,
};

}  // namespace

stream* open_memory_stream(void* area, std::size_t* size, std::size_t capacity, const char* mode)
{
    if (size == nullptr || *size > capacity)
        return nullptr;
    memory_file* m = take_file();
    if (m == nullptr)
        return nullptr;
    *m = memory_file{static_cast<unsigned char*>(area), size, capacity, 0, false, nullptr};
    std::size_t buffer_size = capacity < memory_buffer_size ? capacity + 2 : memory_buffer_size;
    stream* s = host::open_stream_on(&memory_calls, m, -1, mode, buffer_size);
    if (s == nullptr)
        give_back(m);
    return s;
}

}  // namespace platform
