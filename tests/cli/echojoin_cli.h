// What echojoin's end-to-end cases share across the files of the hosts.
#pragma once

#include <string>
#include <vector>

#include "tests/helpers/run_program.h"

namespace echojoin_cli {

inline const std::string program = test_helpers::host_name(PROGRAM_PATH);

// echojoin with args after argument 0, standard output as given.
inline test_helpers::run_result run_echojoin(const std::vector<std::string>& args,
                                             const test_helpers::redirect& out = {})
{
    test_helpers::run_options options;
    options.argv = {"echojoin"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.out = out;
    return test_helpers::run_program(program, options);
}

}  // namespace echojoin_cli
