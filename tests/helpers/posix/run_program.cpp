// Test helpers on POSIX: start a program with posix_spawn, its standard
// streams set up as the test asks; files, pipes and the environment.
#include "tests/helpers/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "tests/helpers/emulation.h"

extern char** environ;

namespace test_helpers {

namespace {

// The map holds one value for each name, so options replace or erase what the test's environment
// gave, and the result comes out sorted by name.
std::vector<std::string> merged_environment(const run_options& options)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // Split at the first '=': "A=b=c" gives the name A and the value "b=c". An entry without
        // one is dropped.
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into texts, which must stay alive and unchanged while they are used. The null
// at the end is how posix_spawn finds the length of either list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Sets up target in the child as r says; captured is the test's own file
// for it, opened with captured_flags.
void add_redirect(posix_spawn_file_actions_t* actions, int target, const redirect& r, const std::string& captured,
                  int captured_flags)
{
    switch (r.how) {
    case redirect::kind::captured:
        posix_spawn_file_actions_addopen(actions, target, captured.c_str(), captured_flags, 0644);
        break;
    case redirect::kind::file: posix_spawn_file_actions_addopen(actions, target, r.path.c_str(), r.flags, 0644); break;
    case redirect::kind::descriptor: posix_spawn_file_actions_adddup2(actions, r.fd, target); break;
    case redirect::kind::closed: posix_spawn_file_actions_addclose(actions, target); break;
    }
}

}  // namespace

run_result run_program(const std::string& path, const run_options& options)
{
    // Output is captured in files, not pipes, so a program that writes a lot cannot block while
    // the test waits for it to end.
    std::string scratch = make_temp_dir();
    std::string in_path = options.input ? scratch + "/in" : "/dev/null";
    if (options.input)
        write_file(in_path, *options.input);
    std::string out_path = scratch + "/out";
    std::string err_path = scratch + "/err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: a redirect of error to descriptor 1 gets
    // the output set up just before it.
    add_redirect(&actions, 0, options.in, in_path, O_RDONLY);
    add_redirect(&actions, 1, options.out, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    add_redirect(&actions, 2, options.err, err_path, O_WRONLY | O_CREAT | O_TRUNC);
    // Added after the redirects, so their relative paths start from the test's own directory, not
    // from this one.
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    // Copied because options is const, while the pointers handed to posix_spawn are to writable
    // text.
    std::vector<std::string> argv = options.argv;
    std::vector<char*> argv_ptrs = pointers(argv);
    std::vector<std::string> env = merged_environment(options);
    std::vector<char*> env_ptrs = pointers(env);

    pid_t pid;
    // posix_spawn returns the error number itself. Null attributes leave the child with the test's
    // signal mask and its ignored signals.
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        remove_tree(scratch);
        throw std::runtime_error("cannot start " + path);
    }
    // Must come before the wait: a program reading a pipe would not end until the test has fed or
    // closed it.
    if (options.on_started)
        options.on_started();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    run_result result;
    // Exit code 7 gives 7; death by SIGSEGV, signal 11, gives 139. An exit code above 128 looks
    // the same as a signal.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The file exists only when the stream was captured; otherwise the result stays empty.
    if (options.out.how == redirect::kind::captured)
        result.out = read_file(out_path);
    if (options.err.how == redirect::kind::captured)
        result.err = without_emulator_notes(read_file(err_path));
    remove_tree(scratch);
    return result;
}

std::string make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the X's, so pattern
    // ends up as the folder's path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/suite-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void remove_tree(const std::string& path)
{
    // Failures are dropped: a path already gone is no error, and cleaning up does not throw over a
    // file it cannot remove.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_script(const std::string& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name.c_str());
    // Copied before the change, since setenv and unsetenv may invalidate what getenv returned.
    std::optional<std::string> previous = old ? std::optional<std::string>(old) : std::nullopt;
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
    return previous;
}

std::string host_name(const std::string& path)
{
    return path;
}

std::string host_text(const std::string& text)
{
    return text;
}

// A const at namespace scope is local to its file unless declared extern before; the header's
// declarations make these visible to the tests.
const char* const null_device = "/dev/null";

// Linux takes no single argument of 128 KiB or more.
const std::size_t long_argument_room = 100000;

// Neither byte can occur in UTF-8, so this also shows that arguments pass undecoded.
const char* const high_bytes = "\xff\xfe";

void place_program(const std::string& from, const std::string& to)
{
    // Throws when to already exists. A relative from is resolved from the link's folder, not from
    // the working directory.
    std::filesystem::create_symlink(from, to);
}

pipe_ends make_pipe()
{
    int fds[2];
    // The flag keeps both ends out of started programs; the duplicate that a descriptor redirect
    // makes does not carry it.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
}

bool write_all(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        // A write may take only part of the data, so the loop goes on from there. After a failure
        // the earlier part stays written.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close_descriptor(int fd)
{
    (void)close(fd);
}

long long allocated_bytes(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    return static_cast<long long>(st.st_blocks) * 512;
}

const bool holes_told = true;

bool set_file_size(int fd, std::uint64_t size)
{
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool write_at(int fd, const std::string& data, std::uint64_t at)
{
    // pwrite leaves the descriptor's offset where it was; a write cut short counts as failed.
    return pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
}

const bool empty_variables_kept = true;
const bool drives_from_variables = true;

}  // namespace test_helpers
