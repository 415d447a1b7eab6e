// Console output of the program: plain lines, without levels or time stamps.
// Each line is written whole under a lock, so lines of overlapping calls never interleave.
#pragma once

#include <string_view>

namespace vextora {

// Writes the line and a line feed to standard output and flushes it.
void print_line(std::string_view line);

// Writes the line and a line feed to standard error.
void print_error_line(std::string_view line);

// Sends the console lines of print_line to standard error from now on, leaving standard output
// to a tool's own results.
void move_console_to_standard_error();

}  // namespace vextora
