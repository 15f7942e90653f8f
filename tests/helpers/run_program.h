// Runs a built program for a test and captures what it did; files, folders,
// pipes and the environment as the tests need them, on either host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_helpers {

// Where one standard stream of the program goes.
struct redirect {
    enum class kind {
        captured,    // input: run_options::input, or the null device; output: into run_result
        file,        // path opened with flags (a created file gets mode 0644)
        descriptor,  // the test's own descriptor fd, which stays the test's to close
        closed,      // not open in the program (on Windows: no handle given)
    };
    kind how = kind::captured;
    std::string path;
    int flags = 0;
    int fd = -1;
};

// path opened with <fcntl.h> open flags (O_RDONLY, O_WRONLY | O_APPEND, ...).
inline redirect file_redirect(const std::string& path, int flags)
{
    return {redirect::kind::file, path, flags, -1};
}
inline redirect descriptor_redirect(int fd)
{
    return {redirect::kind::descriptor, "", 0, fd};
}
inline redirect closed_redirect()
{
    return {redirect::kind::closed, "", 0, -1};
}

struct run_options {
    // argv as the program sees it, argument 0 first; empty for none at all
    // (on Windows, where a command line always names the program, the host
    // then shows the program's path).
    std::vector<std::string> argv;
    // Standard input when in is captured: these bytes, or the null device when absent.
    std::optional<std::string> input;
    // Working directory; the test's own when empty.
    std::string directory;
    // Variables set (a value) or removed (nullopt) on top of the test's
    // environment; of two entries for a name the later wins.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Standard input, output and error.
    redirect in;
    redirect out;
    redirect err;
    // Called once the program has started, before it is waited for: to feed
    // a pipe it reads, or to close the test's end of one.
    std::function<void()> on_started;
};

struct run_result {
    // POSIX: the exit code, or 128 + the signal number. Windows: the whole
    // exit code, so an exception shows as its NTSTATUS (0xC0000005, ...).
    int status;
    std::string out;  // standard output, when captured
    std::string err;  // standard error, when captured
};

// Starts the program file at path (no search) and waits for it. Throws
// std::runtime_error when it cannot be started.
run_result run_program(const std::string& path, const run_options& options);

// A new empty directory in the host's place for temporary files (TMPDIR or
// /tmp; on Windows the user's temporary folder); removed by remove_tree.
std::string make_temp_dir();
// Removes path and all below it, read-only files included.
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A script at path with body after its first line, which it runs as
// written: on POSIX a /bin/sh script executable by its owner; on Windows a
// batch file for cmd.exe (name it .bat or .cmd) that echoes nothing, its
// lines ended by CR LF.
void write_script(const std::string& path, const std::string& body);

// Sets or removes a variable for the rest of the test process, where both
// getenv and started programs see it; restore with the value it returns.
std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value);

// ---- What differs between hosts ------------------------------------------

// A path as the host names it to a program: on Windows with backslashes,
// and a path of the build machine's (under Wine, "/...") as its drive name
// ("Z:\..."). Unchanged on POSIX.
std::string host_name(const std::string& path);

// Text as a program writes it to a text stream here: every "\n" is "\r\n"
// on Windows.
std::string host_text(const std::string& text);

// The null device's name ("/dev/null", "NUL").
extern const char* const null_device;

// A length of argument that the host surely passes on beside a program
// name and a few short words (a Windows command line holds 32767
// characters in all).
extern const std::size_t long_argument_room;

// An argument of bytes outside ASCII that the host passes whole: any bytes
// on POSIX; on Windows, where a command line is characters, the UTF-8 of
// one.
extern const char* const high_bytes;

// Makes a program file at to that runs the program at from: a symbolic
// link on POSIX, a copy on Windows (which has no extensionless programs,
// so name it .exe or .com there).
void place_program(const std::string& from, const std::string& to);

// A pipe in binary mode whose ends no started program inherits unless a
// redirect hands it one. Throws std::runtime_error when none can be made.
struct pipe_ends {
    int read;
    int write;
};
pipe_ends make_pipe();

// Writes all of data to the test's descriptor fd; false when a write fails.
bool write_all(int fd, const std::string& data);
void close_descriptor(int fd);

// The bytes the file system holds for the file's data (holes not counted),
// or -1 when it cannot say. Wine answers the file's size on Windows.
long long allocated_bytes(const std::string& path);

// Whether allocated_bytes leaves a file's holes out (not on Windows, where
// the host layer's own tests look at holes).
extern const bool holes_told;

// Sets the length of the file open on the test's descriptor fd, or writes
// all of data at offset at in it; false when that fails.
bool set_file_size(int fd, std::uint64_t size);
bool write_at(int fd, const std::string& data, std::uint64_t at);

// Whether a variable set to the empty string stays set (Windows removes it).
extern const bool empty_variables_kept;

// Whether DOSDRIVE_X decides where drive X: is, so that a test may make a
// drive of a folder of its own (POSIX; Windows drives are the host's).
extern const bool drives_from_variables;

}  // namespace test_helpers
