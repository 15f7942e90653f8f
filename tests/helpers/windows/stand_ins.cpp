// The stand-ins as the host can start them: programs, and a batch file for
// the spooler, which goes through cmd.exe.
#include "tests/helpers/stand_ins.h"

#include "tests/helpers/run_program.h"

namespace test_helpers {

std::string place_recording_interpreter(const std::string& dir)
{
    // The stand-in writes its record beside its own program file.
    place_program(host_name(INTERPRETER_STANDIN_PATH), dir + "/comspec.exe");
    return host_name(dir + "/comspec.exe");
}

void place_recording_program(const std::string& dir, const std::string& record)
{
    place_program(host_name(KADRO_STANDIN_PATH), dir + "/prog.exe");
    (void)set_env("KADRO_RECORD", record);
}

std::string place_logging_spooler(const std::string& dir, const std::string& log)
{
    std::string path = dir + "/spool.bat";
    write_script(path, "echo %CD%^|%1^|>> \"" + host_name(log) +
                           "\"\n"
                           "type %1 >> \"" +
                           host_name(log) + "\"\n");
    return host_name(path);
}

std::string spooled_record(const std::string& ran_in, const std::string& argument, const std::string& text)
{
    return host_name(ran_in) + "|" + argument + "|\r\n" + text;
}

}  // namespace test_helpers
