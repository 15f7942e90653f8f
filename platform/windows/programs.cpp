// Program start with path search, the command interpreter, and the test
// of what the interpreter would act on.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/program_start.h"
#include "platform/stream_host.h"
#include "platform/windows/host.h"

namespace platform {

namespace {

// The longest command line the host passes on, terminator included, in
// UTF-16 units; in UTF-8 each may take three bytes.
constexpr std::size_t line_max = 32768;
constexpr std::size_t line_bytes_max = 3 * line_max;

using host::attempt;
using host::outcome;

struct line_writer {
    char* out;
    std::size_t size;
    std::size_t at = 0;
    bool fits = true;

    void put(char c, std::size_t times = 1)
    {
        for (; times > 0; --times) {
            if (at + 1 >= size) {
                fits = false;
                return;
            }
            out[at++] = c;
        }
        out[at] = '\0';
    }

    void put(const char* text)
    {
        for (; *text != '\0'; ++text)
            put(*text);
    }
};

// The child's C runtime reads its program name up to the next blank, or
// within quotes, and has no escape there: so quotes only where a blank is,
// and a '"', which no file name holds, is left out.
void put_program_name(line_writer& line, const char* name)
{
    bool quoted = *name == '\0' || std::strpbrk(name, " \t") != nullptr;
    if (quoted)
        line.put('"');
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p != '"')
            line.put(*p);
    }
    if (quoted)
        line.put('"');
}

// One argument, so that the child's C runtime (the rules of
// CommandLineToArgvW) splits it back out exactly: within quotes, a '"' is
// escaped by a backslash, and backslashes are doubled only where a '"'
// follows them.
void put_word(line_writer& line, const char* word)
{
    line.put(' ');
    if (*word != '\0' && std::strpbrk(word, " \t\n\v\"") == nullptr) {
        line.put(word);
        return;
    }
    line.put('"');
    std::size_t backslashes = 0;
    for (const char* p = word;; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '\0') {
            line.put('\\', backslashes * 2);
            break;
        }
        if (*p == '"')
            line.put('\\', backslashes * 2 + 1);
        else
            line.put('\\', backslashes);
        backslashes = 0;
        line.put(*p);
    }
    line.put('"');
}

// An exception that ended the child (an NTSTATUS of error severity), as
// the signal a POSIX host would have sent; 0 for an ordinary exit code.
// exit(-1) and its near neighbours are exit codes, however they look.
int signal_for(DWORD code)
{
    if (code < 0xC0000000u || code >= 0xFFFF0000u)
        return 0;
    switch (code) {
    case 0xC0000005u: return 11;  // access violation: SIGSEGV
    case 0xC000013Au: return 2;   // ended by Ctrl-C or Ctrl-Break: SIGINT
    default: return 6;            // any other exception: SIGABRT
    }
}

// A child ended as by that POSIX signal: termination type 1 and 128 + the
// signal, as on POSIX, with the top bit set, since an exit code may be any
// of 0..0x7FFFFFFF and none must read as this.
int ended_by(int signal_number)
{
    return static_cast<int>(0x80000000u | 0x100u | (128u + static_cast<unsigned>(signal_number)));
}

// A child's status by its exit code. Codes 0..0x7FFFFFFF pass whole: a
// batch file's ERRORLEVEL is 32 bits, and cut to 8 bits 256 would read as
// success. Any other code that reads as negative keeps its low 8 bits, as a
// DOS return code, and never becomes 0.
int status_of(DWORD code)
{
    int signal_number = signal_for(code);
    if (signal_number != 0)
        return ended_by(signal_number);
    if (code <= 0x7FFFFFFFu)
        return static_cast<int>(code);
    return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 255;
}

// An inheritable copy of the handle behind a standard descriptor, so the
// child gets the streams as we have them now, redirected or not.
HANDLE inheritable_standard(int fd)
{
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (h == INVALID_HANDLE_VALUE || h == nullptr ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Ctrl-C and Ctrl-Break belong to the console: the child gets them too,
// and decides for itself. The program waiting for it stays, to pass on its
// status, as a POSIX shell ignores SIGINT and SIGQUIT while it waits. Any
// other event (the console closed, log-off) goes on to the next handler.
BOOL WINAPI stay_while_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The host hands a console event to each program on a thread of its own,
// so one sent while the child ran can reach this program after the child
// has ended. Once a child has started, the handler stays for the rest of
// the run: what is left then is to pass the child's status on.
bool handler_set = false;
bool child_started = false;

void stay_for_children()
{
    // A handler, never SetConsoleCtrlHandler(nullptr, TRUE), which the child
    // would inherit as "ignore Ctrl-C".
    if (!handler_set)
        handler_set = ::SetConsoleCtrlHandler(stay_while_waiting, TRUE) != 0;
}

// Nothing started yet: the program's own Ctrl-C is as it was.
void note_start(bool started_now)
{
    child_started = child_started || started_now;
    if (handler_set && !child_started && ::SetConsoleCtrlHandler(stay_while_waiting, FALSE))
        handler_set = false;
}

// path names an existing file. The application name is given in full, so
// the host searches nothing of its own.
attempt start_and_wait(const char* path, const char* argv0, const char* tail)
{
    static char command[line_bytes_max];
    line_writer line{command, sizeof command};
    put_program_name(line, argv0);
    line.put(tail);
    static wchar_t wide_path[host::wide_max + 1];
    static wchar_t wide_command[line_max];
    if (!line.fits ||
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide_path, host::wide_max + 1) == 0 ||
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, command, -1, wide_command, line_max) == 0)
        return {outcome::failed, -1};
    // What we wrote goes first, before the child writes to the same places.
    host::flush_output_streams();
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_standard(0);
    startup.hStdOutput = inheritable_standard(1);
    startup.hStdError = inheritable_standard(2);
    PROCESS_INFORMATION child;
    stay_for_children();
    BOOL created =
        ::CreateProcessW(wide_path, wide_command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    note_start(created != FALSE);
    const HANDLE copies[] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (HANDLE h : copies) {
        if (h != nullptr)
            (void)::CloseHandle(h);
    }
    // The file is there (we looked), so any refusal ends the search: not
    // a program the host can run. Wine says "not found" for those too.
    if (!created)
        return {outcome::failed, -1};
    (void)::CloseHandle(child.hThread);
    DWORD code = 0;
    bool ended =
        ::WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(child.hProcess, &code);
    (void)::CloseHandle(child.hProcess);
    if (!ended)
        return {outcome::started, ended_by(6)};
    return {outcome::started, status_of(code)};
}

// The host drops trailing points and blanks from a file name, so "x.bat."
// is x.bat.
bool ends_with_extension(const char* last, const char* extension)
{
    std::size_t n = std::strlen(last);
    while (n > 0 && (last[n - 1] == '.' || last[n - 1] == ' '))
        --n;
    std::size_t m = std::strlen(extension);
    return n >= m && ::_strnicmp(last + n - m, extension, m) == 0;
}

// A point in the last part of the name means the caller gave the whole
// file name; otherwise the program extensions, .com first. A file without
// an extension is no program here.
const char* const* suffixes_for(const char* name)
{
    static const char* const all[] = {".com", ".exe", nullptr};
    static const char* const none[] = {"", nullptr};
    return std::strchr(host::last_part(name), '.') != nullptr ? none : all;
}

// A batch file would be handed to the interpreter with our words as they
// are, where it acts on them: it goes only through run_interpreter.
bool is_batch(const char* name)
{
    const char* last = host::last_part(name);
    return ends_with_extension(last, ".bat") || ends_with_extension(last, ".cmd");
}

bool is_file(const char* path)
{
    wchar_t wide[host::wide_max + 1];
    if (!host::wide_name(path, wide))
        return false;
    DWORD attributes = ::GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The files for name in dir (dir_length bytes; none when 0).
attempt try_directory(const char* dir, std::size_t dir_length, const char* name, const char* argv0, const char* tail)
{
    for (const char* const* suffix = suffixes_for(name); *suffix != nullptr; ++suffix) {
        char dos_name[path_max + 1];
        char path[path_max + 1];
        if (!host::join_path(dir, dir_length, name, *suffix, dos_name, sizeof dos_name) ||
            host::host_path(dos_name, path, sizeof path) != 0 || !is_file(path))
            continue;
        attempt a = start_and_wait(path, argv0, tail);
        if (a.how != outcome::missing)
            return a;
    }
    return {outcome::missing, -1};
}

// The variable's value, or false when it is unset, empty or too long.
bool variable(const char* name, char* out, std::size_t size)
{
    std::size_t n = host::variable(name, out, size);
    return n > 0 && n < size;
}

// name where it points, then along PATH; never a batch file.
int start_found(const char* name, const char* argv0, const char* tail)
{
    if (is_batch(name))
        return -1;
    static char search[path_max + 1];
    return host::search_and_start(
        name, ';', [] { return variable("PATH", search, sizeof search) ? search : nullptr; },
        [name, argv0, tail](const char* dir, std::size_t dir_length, bool listed) {
            // An entry may be quoted, as the host's shell allows.
            if (listed && dir_length >= 2 && dir[0] == '"' && dir[dir_length - 1] == '"') {
                ++dir;
                dir_length -= 2;
            }
            return try_directory(dir, dir_length, name, argv0, tail);
        });
}

}  // namespace

int start_program(int mode, const char* name, const char* const* argv)
{
    const char* bare[2];
    argv = host::start_words(mode, name, argv, bare);
    if (argv == nullptr)
        return -1;
    char tail[line_max];
    line_writer line{tail, sizeof tail};
    tail[0] = '\0';
    for (const char* const* word = argv + 1; *word != nullptr; ++word)
        put_word(line, *word);
    if (!line.fits)
        return -1;
    return start_found(name, argv[0], tail);
}

int run_interpreter(const char* line)
{
    if (line == nullptr)
        return -1;
    // cmd.exe reads the rest of its command line as it is, not by the C
    // runtime's rules; a line in one pair of quotes it takes back whole.
    static char tail[line_max];
    line_writer writer{tail, sizeof tail};
    writer.put(" /c \"");
    writer.put(line);
    writer.put('"');
    if (!writer.fits)
        return -1;
    static char comspec[path_max + 1];
    std::size_t n = host::variable("COMSPEC", comspec, sizeof comspec);
    if (n >= sizeof comspec)
        return -1;
    if (n > 0)
        return start_found(comspec, comspec, tail);
    char system[path_max + 1];
    UINT length = ::GetSystemDirectoryA(system, sizeof system);
    char path[path_max + 1];
    if (length == 0 || length >= sizeof system || !host::join_path(system, length, "cmd", ".exe", path, sizeof path) ||
        !is_file(path))
        return -1;
    return start_and_wait(path, path, tail).status;
}

bool interpreter_acts_on(const char* text)
{
    return text != nullptr && std::strpbrk(text, "\n\r&|<>()^%!\"") != nullptr;
}

}  // namespace platform
