// Test helpers on Windows: start a program with CreateProcess, its standard
// streams set up as the test asks; files, pipes and the environment.
#include "tests/helpers/run_program.h"

#include "tests/helpers/windows/start_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace test_helpers {

namespace {

namespace fs = std::filesystem;

// Windows compares variable names without regard to case.
bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::_strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The process's environment with the options' changes, as the block
// CreateProcess takes: "name=value" texts, each ended by a zero, then one
// more zero. The hidden "=X:" variables (a shell's per-drive directories)
// pass on like any other.
std::string environment_block(const run_options& options)
{
    std::vector<std::pair<std::string, std::string>> vars;
    if (char* block = ::GetEnvironmentStringsA()) {
        for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) {
            std::string entry = e;
            // A leading '=' belongs to the name.
            std::size_t eq = entry.find('=', 1);
            if (eq != std::string::npos)
                vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
        (void)::FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : options.environment) {
        std::erase_if(vars, [&](const auto& v) { return same_name(v.first, name); });
        if (value)
            vars.emplace_back(name, *value);
    }
    // Sorted without regard to case, as the host keeps them.
    std::stable_sort(vars.begin(), vars.end(),
                     [](const auto& a, const auto& b) { return ::_stricmp(a.first.c_str(), b.first.c_str()) < 0; });
    std::string out;
    for (const auto& [name, value] : vars) {
        out += name + "=" + value;
        out.push_back('\0');
    }
    if (vars.empty())
        out.push_back('\0');
    out.push_back('\0');
    return out;
}

// An inheritable handle for path opened with open flags.
HANDLE open_inheritable(const std::string& path, int flags)
{
    DWORD access;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
    }
    // Append alone, without the right to write elsewhere, makes every
    // write go to the end, as O_APPEND does.
    if ((flags & O_APPEND) != 0)
        access = (access & GENERIC_READ) | FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) != 0)
        disposition = (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    else if ((flags & O_TRUNC) != 0)
        disposition = TRUNCATE_EXISTING;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritable_copy(int fd)
{
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The child's handle for one stream as r says; captured is the test's own
// file for it. Null for a closed stream.
HANDLE handle_for(const redirect& r, const std::string& captured, int captured_flags)
{
    switch (r.how) {
    case redirect::kind::captured: return open_inheritable(captured, captured_flags);
    case redirect::kind::file: return open_inheritable(r.path, r.flags);
    case redirect::kind::descriptor: return inheritable_copy(r.fd);
    case redirect::kind::closed: break;
    }
    return nullptr;
}

std::string temp_base()
{
    char path[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof path, path);
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("no temporary folder");
    // A short 8.3 name would not compare equal to what a child reports.
    char full[MAX_PATH * 4];
    DWORD m = ::GetLongPathNameA(path, full, sizeof full);
    std::string base = m > 0 && m < sizeof full ? std::string(full, m) : std::string(path, n);
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    return base;
}

}  // namespace

run_result run_program(const std::string& path, const run_options& options)
{
    std::string scratch = make_temp_dir();
    std::string in_path = options.input ? scratch + "\\in" : "NUL";
    if (options.input)
        write_file(in_path, *options.input);
    std::string out_path = scratch + "\\out";
    std::string err_path = scratch + "\\err";

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handle_for(options.in, in_path, O_RDONLY);
    startup.hStdOutput = handle_for(options.out, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    startup.hStdError = handle_for(options.err, err_path, O_WRONLY | O_CREAT | O_TRUNC);
    std::string line = windows::command_line(options.argv);
    std::string environment = environment_block(options);
    PROCESS_INFORMATION child;
    // Inheritable handles exist only for this call, so the child gets its
    // three streams and nothing else of the test's.
    BOOL started =
        windows::create_process(path.c_str(), line, environment.data(),
                                options.directory.empty() ? nullptr : options.directory.c_str(), &startup, &child);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            (void)::CloseHandle(h);
    }
    if (!started) {
        // Taken first: removing the scratch folder ends on "no more files".
        DWORD error = ::GetLastError();
        remove_tree(scratch);
        throw std::runtime_error("cannot start " + path + " (error " + std::to_string(error) + ")");
    }
    (void)::CloseHandle(child.hThread);
    if (options.on_started)
        options.on_started();
    DWORD code = 0;
    (void)::WaitForSingleObject(child.hProcess, INFINITE);
    (void)::GetExitCodeProcess(child.hProcess, &code);
    (void)::CloseHandle(child.hProcess);
    run_result result;
    result.status = static_cast<int>(code);
    if (options.out.how == redirect::kind::captured)
        result.out = read_file(out_path);
    if (options.err.how == redirect::kind::captured)
        result.err = read_file(err_path);
    remove_tree(scratch);
    return result;
}

std::string make_temp_dir()
{
    static unsigned counter = 0;
    std::string base = temp_base();
    for (;;) {
        std::string path =
            base + "\\suite-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (::CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot make " + path);
    }
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    // A read-only file would stop remove_all.
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
        (void)::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path, ignored);
}

void write_script(const std::string& path, const std::string& body)
{
    write_file(path, host_text("@echo off\n" + body));
}

std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value)
{
    std::optional<std::string> previous = windows::variable(name);
    // The C runtime keeps a copy of its own for getenv: _putenv_s changes
    // both, but takes an empty value for a removal, so an empty variable
    // exists for started programs and GetEnvironmentVariable alone.
    (void)::_putenv_s(name.c_str(), value && !value->empty() ? value->c_str() : "");
    if (value && value->empty())
        (void)::SetEnvironmentVariableA(name.c_str(), "");
    return previous;
}

std::string host_name(const std::string& path)
{
    std::string name = path;
    // Under Wine a path of the build machine names a file through a drive
    // (Z: stands for /).
    using to_dos = WCHAR* (*)(const char*);
    static const auto wine_dos_name = reinterpret_cast<to_dos>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (!path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/') && wine_dos_name != nullptr) {
        if (WCHAR* wide = wine_dos_name(path.c_str())) {
            char narrow[MAX_PATH * 4];
            int n = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
            (void)::HeapFree(::GetProcessHeap(), 0, wide);
            if (n > 0)
                name = narrow;
        }
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string host_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const char* const null_device = "NUL";

// 32767 characters less room for the program's path and a few words.
const std::size_t long_argument_room = 30000;

const char* const high_bytes = "\xc3\xbf\xe2\x82\xac";

void place_program(const std::string& from, const std::string& to)
{
    if (!::CopyFileA(from.c_str(), to.c_str(), FALSE))
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

pipe_ends make_pipe()
{
    int fds[2];
    if (::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0)
        throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
}

bool write_all(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        std::size_t chunk = std::min<std::size_t>(data.size() - done, 1u << 20);
        int n = ::_write(fd, data.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close_descriptor(int fd)
{
    (void)::_close(fd);
}

long long allocated_bytes(const std::string& path)
{
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = ::GetCompressedFileSizeA(path.c_str(), &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        return -1;
    return static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
}

const bool holes_told = false;

bool set_file_size(int fd, std::uint64_t size)
{
    return ::_chsize_s(fd, static_cast<long long>(size)) == 0;
}

bool write_at(int fd, const std::string& data, std::uint64_t at)
{
    return ::_lseeki64(fd, static_cast<long long>(at), SEEK_SET) >= 0 &&
           ::_write(fd, data.data(), static_cast<unsigned>(data.size())) == static_cast<int>(data.size());
}

const bool empty_variables_kept = false;
const bool drives_from_variables = false;

}  // namespace test_helpers
