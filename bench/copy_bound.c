/* The bounds that bench/run_all.sh sets zpack against: the least that a
   program costs which copies every byte, copies only the data of a sparse
   file, or only reads, each done as plainly as it can be written.

     copy_bound copy IN OUT     read(2) and write(2) through one 128 KiB buffer
     copy_bound sparse IN OUT   the same for IN's data alone, found with
                                SEEK_DATA and SEEK_HOLE and read with pread(2);
                                IN's holes stay holes in OUT
     copy_bound read IN         read(2) alone
     copy_bound scan IN         read(2) alone, each block then tested for a
                                byte that is not zero (status 3 if one is)
     copy_bound sized IN OUT N  the copy, writing N bytes in all in step with
                                the reading, in whole blocks: the buffer's
                                bytes, repeated where N is the larger; a
                                write's cost does not hang on its bytes, so
                                this is the kernel's share of a program that
                                reads IN and writes N

   "-" is standard input or output. OUT is created (0666 less the umask) or
   emptied, as a shell's redirection does. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char block[128 * 1024];

static int open_in(const char* name)
{
    return strcmp(name, "-") == 0 ? 0 : open(name, O_RDONLY);
}

static int open_out(const char* name)
{
    return strcmp(name, "-") == 0 ? 1 : open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

static int write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put <= 0)
            return -1;
        p += put;
        n -= (size_t)put;
    }
    return 0;
}

static int copy(int in, int out)
{
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0) {
        if (write_all(out, block, (size_t)got) != 0)
            return -1;
    }
    return got < 0 ? -1 : 0;
}

static int sparse_copy(int in, int out)
{
    struct stat st;
    if (fstat(in, &st) != 0)
        return -1;
    off_t at = 0;
    for (;;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0)
            break; /* only a hole to the end */
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < data || lseek(out, data, SEEK_SET) != data)
            return -1;
        for (at = data; at < hole;) {
            size_t want = hole - at < (off_t)sizeof block ? (size_t)(hole - at) : sizeof block;
            ssize_t got = pread(in, block, want, at);
            if (got <= 0 || write_all(out, block, (size_t)got) != 0)
                return -1;
            at += got;
        }
    }
    return ftruncate(out, st.st_size);
}

static int read_only(int in)
{
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0) {
    }
    return got < 0 ? -1 : 0;
}

/* 1 when some byte of p[0, n) is not zero: the first is zero and every
   byte equals the next, by the C library's widest compare. */
static int any_set(const char* p, size_t n)
{
    return n > 0 && (p[0] != 0 || memcmp(p, p + 1, n - 1) != 0);
}

static int scan(int in)
{
    ssize_t got;
    int set = 0;
    while ((got = read(in, block, sizeof block)) > 0)
        set |= any_set(block, (size_t)got);
    return got < 0 ? -1 : set ? 3 : 0;
}

static int sized_copy(int in, int out, unsigned long long total)
{
    struct stat st;
    if (fstat(in, &st) != 0)
        return -1;
    unsigned long long size = (unsigned long long)st.st_size, done = 0, written = 0;
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0) {
        done += (unsigned long long)got;
        unsigned long long due = size == 0 ? total : (unsigned long long)((long double)total * done / size);
        /* Whole blocks, as the copy writes them, until the end: a write
           that leaves the file at another boundary costs the next ones. */
        if (done < size)
            due -= (due - written) % sizeof block;
        while (written < due) {
            size_t n = due - written < (unsigned long long)got ? (size_t)(due - written) : (size_t)got;
            if (write_all(out, block, n) != 0)
                return -1;
            written += n;
        }
    }
    return got < 0 ? -1 : 0;
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    int read_alone = argc == 3 && (strcmp(mode, "read") == 0 || strcmp(mode, "scan") == 0);
    int sized = argc == 5 && strcmp(mode, "sized") == 0;
    if (!read_alone && !sized && (argc != 4 || (strcmp(mode, "copy") != 0 && strcmp(mode, "sparse") != 0))) {
        fprintf(stderr, "usage: copy_bound copy|sparse IN OUT\n       copy_bound read|scan IN\n"
                        "       copy_bound sized IN OUT BYTES\n");
        return 2;
    }
    int in = open_in(argv[2]);
    int out = read_alone ? -1 : open_out(argv[3]);
    if (in < 0 || (!read_alone && out < 0)) {
        perror("copy_bound");
        return 1;
    }
    int result = read_alone       ? (mode[0] == 'r' ? read_only(in) : scan(in))
                 : sized          ? sized_copy(in, out, strtoull(argv[4], NULL, 10))
                 : mode[0] == 'c' ? copy(in, out)
                                  : sparse_copy(in, out);
    if (result == 3)
        return 3;
    if (result != 0 || (out > 1 && close(out) != 0)) {
        perror("copy_bound");
        return 1;
    }
    return 0;
}
