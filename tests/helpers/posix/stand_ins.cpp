// The stand-ins as shell scripts.
#include "tests/helpers/stand_ins.h"

#include "tests/helpers/run_program.h"

namespace test_helpers {

std::string place_recording_interpreter(const std::string& dir)
{
    std::string path = dir + "/comspec.sh";
    // dir goes into the script unquoted, so it must hold no spaces or shell characters. The
    // doubled backslash leaves \n for printf to turn into the line's end.
    write_script(path, "printf '%s|%s\\n' \"$1\" \"$2\" >> " + dir + "/comspec-record\nexit 7\n");
    return path;
}

void place_recording_program(const std::string& dir, const std::string& record)
{
    write_script(dir + "/prog", "echo prog >> " + record + "\n");
}

std::string place_logging_spooler(const std::string& dir, const std::string& log)
{
    std::string path = dir + "/spool.sh";
    write_script(path, "printf '%s|%s|%s\\n' \"$(pwd -P)\" \"$*\" \"$(cat \"$1\" 2>/dev/null)\" >> " + log + "\n");
    return path;
}

// The script's $(...) strips newlines from the end of the text, and pwd -P resolves links, so pass
// text and ran_in in that form.
std::string spooled_record(const std::string& ran_in, const std::string& argument, const std::string& text)
{
    return ran_in + "|" + argument + "|" + text + "\n";
}

}  // namespace test_helpers
