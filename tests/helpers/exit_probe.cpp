// Test helper: changes to each directory named, in order, through the
// support library, then ends through the orderly exit with status 0 (1 when
// a change fails). What it writes to standard error as the process ends,
// into errlog by then, tells where the exit left it: "at x:\dir", then
// "x: \dir" for each drive that a name gave, in the order given.
#include <cstdlib>

#include "support/support.h"

namespace {

char named_drives[platform::drive_count + 1];

void report_place()
{
    platform::stream* err = platform::standard_error();
    char directory[platform::path_max + 1];
    int drive = platform::current_disk();
    (void)platform::print(err, "at %c:\\%s\n", 'a' + drive,
                          platform::get_current_directory(0, directory, sizeof directory) == 0 ? directory : "?");
    for (const char* letter = named_drives; *letter != '\0'; ++letter) {
        int code = *letter - 'a' + 1;
        (void)platform::print(err, "%c: \\%s\n", *letter,
                              platform::get_current_directory(code, directory, sizeof directory) == 0 ? directory
                                                                                                      : "?");
    }
}

void note_drive(const char* name)
{
    if (pattern_match(name, "[a-zA-Z]:*") != 1)
        return;
    char letter = static_cast<char>(static_cast<unsigned char>(name[0]) | 0x20);
    std::size_t n = 0;
    for (; named_drives[n] != '\0'; ++n) {
        if (named_drives[n] == letter)
            return;
    }
    named_drives[n] = letter;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        note_drive(argv[i]);
        if (change_directory(argv[i]) != 0) {
            (void)platform::print(platform::standard_error(), "cannot change to %s\n", argv[i]);
            orderly_exit(1);
        }
    }
    (void)std::atexit(report_place);
    orderly_exit(0);
}
