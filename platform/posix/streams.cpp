// The POSIX host's calls behind the streams: reads, gathered writes, holes
// left and found, and append mode on descriptors; and the standard
// descriptors that are closed when the program starts.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/stream_host.h"

namespace platform {

namespace {

// A standard descriptor that is closed when the program starts would be
// the next one a file gets, and output meant for the stream would land in
// that file. The root directory holds it instead: reads and writes on it
// fail, here and in every program we start, which inherits it. One call
// when all three are open, as they nearly always are.
__attribute__((constructor(101))) void hold_closed_standard_descriptors()
{
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(standard, 3, 0) < 0) {
        for (pollfd& p : standard)
            p.revents = ::fcntl(p.fd, F_GETFD) < 0 && errno == EBADF ? POLLNVAL : 0;
    }
    for (const pollfd& p : standard) {
        if ((p.revents & POLLNVAL) == 0)
            continue;
        int held = ::open("/", O_RDONLY | O_DIRECTORY);
        if (held >= 0 && held != p.fd) {
            (void)::dup2(held, p.fd);
            (void)::close(held);
        }
    }
}

}  // namespace

long host::read_some(int fd, unsigned char* to, std::size_t n)
{
    ssize_t got;
    do
        got = ::read(fd, to, n);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

int host::write_pieces(int fd, const piece* pieces, int count, bool text)
{
    // Text is written as it is: the host's lines end with a bare LF.
    (void)text;
    iovec vector[max_pieces];
    for (int i = 0; i < count; ++i)
        vector[i] = {const_cast<unsigned char*>(pieces[i].data), pieces[i].size};
    iovec* piece = vector;
    for (;;) {
        while (count > 0 && piece->iov_len == 0) {
            ++piece;
            --count;
        }
        if (count == 0)
            return 0;
        ssize_t put = ::writev(fd, piece, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        auto done = static_cast<std::size_t>(put);
        while (count > 0 && done >= piece->iov_len) {
            done -= piece->iov_len;
            ++piece;
            --count;
        }
        if (done > 0) {
            piece->iov_base = static_cast<unsigned char*>(piece->iov_base) + done;
            piece->iov_len -= done;
        }
    }
}

int host::skip_hole(int fd, std::uint64_t n)
{
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return -1;
    return ::lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0 ? -1 : 0;
}

long long host::file_size(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

bool host::allow_holes(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    struct stat st;
    return flags >= 0 && (flags & O_APPEND) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void host::append_always(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) == 0)
        (void)::fcntl(fd, F_SETFL, flags | O_APPEND);
}

int host::find_data(int fd, long long from, long long* data, long long* hole)
{
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    struct stat st;
    if (from < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    long long end = st.st_size;
    // A file that holds a block for every byte has no hole worth finding,
    // and asking would walk all its blocks on some file systems.
    if (static_cast<long long>(st.st_blocks) * 512 >= end) {
        *data = from;
        *hole = from < end ? end : from;
        return 0;
    }
    off_t kept = ::lseek(fd, 0, SEEK_CUR);
    if (kept < 0)
        return -1;
    int result = 0;
    off_t at = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (at >= 0) {
        off_t after = ::lseek(fd, at, SEEK_HOLE);
        *data = at;
        *hole = after;
        result = after >= at ? 0 : -1;
    } else if (errno == ENXIO) {
        // Nothing but zeros from here to the end, or from is past it.
        *data = *hole = from > end ? from : end;
    } else {
        result = -1;
    }
    if (::lseek(fd, kept, SEEK_SET) != kept)
        result = -1;
    return result;
#else
    (void)fd;
    (void)from;
    (void)data;
    (void)hole;
    return -1;
#endif
}

}  // namespace platform
