// echojoin: writes its arguments with nothing between them, then a newline.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Every argument is text, even one that looks like an option; a failed
    // write is not reported and the rest is still written.
    for (int i = 1; i < argc; ++i)
        (void)std::fwrite(argv[i], 1, std::strlen(argv[i]), stdout);
    (void)std::fputc('\n', stdout);
    return 0;
}
