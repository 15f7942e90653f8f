// echojoin: writes its arguments with nothing between them, then a newline.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Every argument is text, even one that looks like an option. A failed
    // write gets no message and the rest is still written; only the status
    // tells a caller that the output is not whole.
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        std::size_t n = std::strlen(argv[i]);
        if (std::fwrite(argv[i], 1, n, stdout) != n)
            failed = true;
    }
    if (std::fputc('\n', stdout) == EOF)
        failed = true;
    // Most failures show only when the buffer goes out.
    if (std::fclose(stdout) != 0)
        failed = true;
    return failed ? 1 : 0;
}
