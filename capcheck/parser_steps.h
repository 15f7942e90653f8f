// The parser's second walk, by steps: the parser's own, for check_lines.
#pragma once

#include "capcheck/parser.h"

// What check_lines gives for line, which ends with its newline, taken a
// state at a time.
void check_by_steps(const line_text& line, checked_entry& e);
