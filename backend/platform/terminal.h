// The terminal the command line runs in: whether standard input is one, and a password typed
// there without being shown. Called from the main thread only.
#pragma once

#include <string>
#include <string_view>

namespace vextora::terminal {

bool standard_input_is_terminal();

// Writes the prompt to standard error and reads one line from standard input with the terminal's
// echo off (turned on again however the read ends). The line ending is not part of the answer.
// Throws std::runtime_error when standard input ends before a line.
std::string read_hidden_line(std::string_view prompt);

// One line of standard input without its line ending ("\n" or "\r\n"). Throws
// std::runtime_error when standard input is empty.
std::string read_line();

}  // namespace vextora::terminal
