// End-to-end cases of the names a Windows user has: Cyrillic, CJK, emoji and
// accented Latin, and names past 260 characters, relative and absolute,
// through capcheck, zpack both ways, fixrun's search for KADRO and its
// interpreter, and DBPATH's errlog. Every name reaches the programs as
// UTF-8 (their manifest), the files on disk carry the characters, and what
// goes to a pipe or a file is the bytes as given.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/helpers/run_program.h"

namespace {

using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::run_result;

const std::string capcheck_program = test_helpers::host_name(CAPCHECK_PATH);
const std::string zpack_program = test_helpers::host_name(ZPACK_PATH);
const std::string fixrun_program = test_helpers::host_name(FIXRUN_PATH);
const std::string exit_probe_program = test_helpers::host_name(EXIT_PROBE_PATH);

std::string text(const std::string& lines)
{
    return test_helpers::host_text(lines);
}

// The tests' own file calls are wide, with the extended-length form, so
// that they hold whatever the programs are asked to hold.
std::wstring extended(const std::string& absolute)
{
    std::wstring wide(absolute.size() + 1, L'\0');
    int n = ::MultiByteToWideChar(CP_UTF8, 0, absolute.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return L"\\\\?\\" + wide;
}

bool make_folders(const std::string& absolute)
{
    std::wstring path = extended(absolute);
    // Each folder after the drive's root, in turn.
    for (std::size_t at = path.find(L'\\', 7); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        (void)::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    return ::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void put(const std::string& absolute, const std::string& bytes)
{
    HANDLE h = ::CreateFileW(extended(absolute).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << absolute;
    DWORD put = 0;
    EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    (void)::CloseHandle(h);
}

std::optional<std::string> get(const std::string& absolute)
{
    HANDLE h =
        ::CreateFileW(extended(absolute).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char block[4096];
    DWORD got = 0;
    while (::ReadFile(h, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    (void)::CloseHandle(h);
    return bytes;
}

void copy(const std::string& from, const std::string& to)
{
    std::wstring source = extended(from);
    ASSERT_TRUE(::CopyFileW(source.c_str(), extended(to).c_str(), FALSE)) << to;
}

// Characters as the host counts them: UTF-16 units.
std::size_t units(const std::string& utf8)
{
    return static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0));
}

// A folder path of names like name, past 260 characters in all.
std::string long_folder(const std::string& name)
{
    std::string path;
    for (int i = 0; units(path) <= 270; ++i)
        path += (path.empty() ? "" : "\\") + name + "-" + std::to_string(i);
    return path;
}

struct name_row {
    const char* what;
    std::string name;  // a file or folder name, relative to the test's folder
    bool is_long;
};

const std::string cyrillic = "данные";
const std::string cjk = "数据文件";
const std::string emoji = "📦🗜";
const std::string mixed = "Café-Ünïcödé-данные-数据-📦";

const std::vector<name_row>& names()
{
    static const std::vector<name_row> rows = {
        {"Cyrillic", cyrillic, false},
        {"CJK", cjk, false},
        {"emoji, outside the BMP", emoji, false},
        {"mixed with accented Latin", mixed, false},
        {"past 260 characters", long_folder(mixed) + "\\" + cyrillic, true},
    };
    return rows;
}

class NamesCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::make_temp_dir();
        for (const name_row& r : names())
            ASSERT_GT(units(dir_ + "\\" + r.name), r.is_long ? 270u : 0u);
    }
    void TearDown() override
    {
        // Wide, whatever the names: the shared remover goes by the code page.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(extended(dir_)), ignored);
    }

    std::string absolute(const std::string& name) const { return dir_ + "\\" + name; }

    // The folder of a name, made.
    void folder_of(const std::string& name) const
    {
        std::size_t last = name.find_last_of('\\');
        if (last != std::string::npos) {
            ASSERT_TRUE(make_folders(absolute(name.substr(0, last)))) << name;
        }
    }

    run_result run(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& variables = {},
                   const std::string& directory = "") const
    {
        run_options options;
        options.argv = argv;
        options.directory = directory.empty() ? dir_ : directory;
        options.environment = {{"DBPATH", std::nullopt}};
        options.environment.insert(options.environment.end(), variables.begin(), variables.end());
        return run_program(program, options);
    }

    std::string dir_;
};

// Each name both ways: as given relative to the working folder, and whole.
std::vector<std::pair<std::string, std::string>> spellings(const std::string& dir, const std::string& name)
{
    return {{"relative", name}, {"absolute", dir + "\\" + name}};
}

TEST_F(NamesCli, CapcheckOpensAndNamesTheFile)
{
    for (const name_row& r : names()) {
        folder_of(r.name);
        put(absolute(r.name + ".cap"), "a = b\nkd = <down_arrow>\n");
        for (const auto& [how, name] : spellings(dir_, r.name)) {
            SCOPED_TRACE(std::string(r.what) + ", " + how);
            run_result checked = run(capcheck_program, {"capcheck", "-p", name + ".cap"});
            EXPECT_EQ(checked.out, text("a = b\nkd = <down_arrow>\nTervix file " + name + ".cap is ok.\n"));
            EXPECT_EQ(checked.err, "");
            EXPECT_EQ(checked.status, 0);

            run_result missing = run(capcheck_program, {"capcheck", name + ".missing"});
            EXPECT_EQ(missing.out, "");
            EXPECT_EQ(missing.err, text("capcheck: unable to open kelvane capability file '" + name + ".missing'\n"));
            EXPECT_EQ(missing.status, 255);
        }
    }
}

TEST_F(NamesCli, ZpackSqueezesAndRestoresUnderTheName)
{
    const std::string plain("abc\0\0\0\0\0\0\0\0def\0", 15);
    const std::string squeezed("abc\0\0\007def\0\0\0", 12);
    for (const name_row& r : names()) {
        folder_of(r.name);
        put(absolute(r.name), plain);
        for (const auto& [how, name] : spellings(dir_, r.name)) {
            SCOPED_TRACE(std::string(r.what) + ", " + how);
            run_result packed = run(zpack_program, {"zpack", "-s", name, name + ".z"});
            EXPECT_EQ(packed.err, "");
            EXPECT_EQ(packed.status, 0);
            EXPECT_EQ(get(absolute(r.name + ".z")), squeezed);

            run_result restored = run(zpack_program, {"zpack", "-r", name + ".z", name + ".back"});
            EXPECT_EQ(restored.err, "");
            EXPECT_EQ(restored.status, 0);
            EXPECT_EQ(get(absolute(r.name + ".back")), plain);

            // The same file under another spelling is refused, and named.
            const std::string other = how == std::string("relative") ? absolute(r.name) : r.name;
            run_result same = run(zpack_program, {"zpack", "-s", name, other});
            EXPECT_EQ(same.err, text("zpack: " + name + " and " + other + " are the same file\n"));
            EXPECT_EQ(same.status, 1);
            EXPECT_EQ(get(absolute(r.name)), plain);

            run_result missing = run(zpack_program, {"zpack", "-s", name + ".missing", name + ".out"});
            EXPECT_EQ(missing.err, text("Cannot open " + name + ".missing or " + name + ".out\n"));
            EXPECT_EQ(missing.status, 1);
            EXPECT_EQ(get(absolute(r.name + ".out")), std::nullopt);
        }
    }
}

// The words KADRO gets: the template's, with two that are no ASCII.
const std::vector<std::string> kadro_words = {"VELMAR", "-18", cyrillic, emoji, "qtpan372"};

std::string kadro_record(const std::string& cwd)
{
    std::string out = "cwd " + cwd + "\nargc 6\n";
    for (const std::string& w : kadro_words)
        out += "[" + w + "]\n";
    return out;
}

TEST_F(NamesCli, FixrunFindsKadroAndTheInterpreterUnderTheName)
{
    const std::string record = absolute(cjk + ".record");
    const std::string short_bin = absolute("bin");
    ASSERT_TRUE(make_folders(short_bin));
    for (const name_row& r : names()) {
        SCOPED_TRACE(r.what);
        const std::string bin = absolute(r.name + "-bin");
        ASSERT_TRUE(make_folders(bin));
        // The host starts no program past 260 characters (CreateProcess
        // refuses it, on Windows too): such an entry is searched whole and
        // passed over, and KADRO is found in the next.
        const std::string kadro_folder = r.is_long ? short_bin : bin;
        copy(test_helpers::host_name(KADRO_STANDIN_PATH), kadro_folder + "\\KADRO.exe");
        const std::vector<std::pair<std::string, std::optional<std::string>>> variables = {
            {"PATH", r.is_long ? bin + ";" + short_bin : bin},
            {"COMSPEC", dir_ + "\\no-such-interpreter.exe"},
            {"KADRO_RECORD", record},
            {"KADRO_EXIT", "5"},
        };
        run_result found = run(fixrun_program, {"fixrun", "w", "x", cyrillic, emoji}, variables);
        EXPECT_EQ(found.err, "");
        EXPECT_EQ(found.status, 5);
        EXPECT_EQ(get(record), kadro_record(dir_));
        ::DeleteFileW(extended(record).c_str());

        ::DeleteFileW(extended(kadro_folder + "\\KADRO.exe").c_str());
        if (r.is_long)
            continue;  // no working folder, nor program started, is past 260 characters

        // KADRO in a working folder of that name, which fixrun keeps.
        const std::string work = absolute(r.name + "-work");
        ASSERT_TRUE(make_folders(work));
        copy(test_helpers::host_name(KADRO_STANDIN_PATH), work + "\\KADRO.exe");
        run_result here = run(fixrun_program, {"fixrun", "w", "x", cyrillic, emoji}, variables, work);
        EXPECT_EQ(here.err, "");
        EXPECT_EQ(here.status, 5);
        EXPECT_EQ(get(record), kadro_record(work));
        ::DeleteFileW(extended(record).c_str());

        // No KADRO: the interpreter, from a folder of that name, gets the
        // line with the names in it.
        copy(test_helpers::host_name(INTERPRETER_STANDIN_PATH), bin + "\\comspec.exe");
        std::vector<std::pair<std::string, std::optional<std::string>>> to_interpreter = variables;
        to_interpreter.emplace_back("COMSPEC", bin + "\\comspec.exe");
        run_result interpreted = run(fixrun_program, {"fixrun", "w", "x", cyrillic, emoji}, to_interpreter);
        EXPECT_EQ(interpreted.err, "");
        EXPECT_EQ(interpreted.status, 7);
        EXPECT_EQ(get(bin + "\\comspec-record"), "/c|KADRO VELMAR -18 " + cyrillic + " " + emoji + " qtpan372\n");
    }
}

TEST_F(NamesCli, LateOutputReachesTheErrlogOfDbpath)
{
    for (const name_row& r : names()) {
        if (r.is_long)
            continue;  // DBPATH's candidates keep the suite's own size
        SCOPED_TRACE(r.what);
        const std::string db = absolute(r.name + "-db");
        ASSERT_TRUE(make_folders(db));
        put(db + "\\errlog", "old\n");
        run_result probed = run(exit_probe_program, {"exit_probe"}, {{"DBPATH", db}});
        EXPECT_EQ(probed.err, "");
        EXPECT_EQ(probed.status, 0);
        std::string at = std::string(1, static_cast<char>(std::tolower(dir_[0]))) + ":" + dir_.substr(2);
        EXPECT_EQ(get(db + "\\errlog"), "old\nat " + at + "\r\n");
    }
}

}  // namespace
