// A plain transcription of the capability line's state machine, a state and
// a character at a time, against which the tests and the fuzzer hold the
// parser.
#pragma once

#include <string>
#include <vector>

namespace parser_reference {

// 1 when the NUL-terminated line is well formed, with its name and value
// appended to *name and *value; 0 on a format error. Bytes above 127 in a
// value are refused, as the parser does.
int check(const unsigned char* line, std::string* name, std::vector<unsigned char>* value);

}  // namespace parser_reference
