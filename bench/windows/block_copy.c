/* The throughput anchor of the Windows benchmarks: copies file1 to file2 in
   128 KiB blocks through the C runtime's binary descriptors, as plainly as
   a copy can be written, built by the same compiler as the suite.

     block_copy file1 file2 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    static char block[128 * 1024];
    int in, out, n;
    if (argc != 3) {
        fprintf(stderr, "usage: block_copy file1 file2\n");
        return 2;
    }
    in = _open(argv[1], _O_RDONLY | _O_BINARY);
    out = _open(argv[2], _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (in < 0 || out < 0) {
        fprintf(stderr, "block_copy: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    while ((n = _read(in, block, sizeof block)) > 0) {
        if (_write(out, block, (unsigned)n) != n) {
            fprintf(stderr, "block_copy: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    if (n < 0 || _close(out) != 0) {
        fprintf(stderr, "block_copy: cannot copy %s\n", argv[1]);
        return 1;
    }
    return 0;
}
