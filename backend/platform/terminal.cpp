/*
 * Reads lines from std::cin; for hidden input, a scope guard switches the terminal's echo off
 * around the read and puts the saved settings back on every exit, exceptions included.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace vextora::terminal {
namespace {

// Echo off for as long as it lives; the terminal's settings as they were at its end.
class EchoOff {
  public:
    EchoOff() {
        // Fails when standard input is a pipe or a file; the guard then does nothing and the read
        // goes on as usual.
        active_ = tcgetattr(STDIN_FILENO, &before_) == 0;
        if (!active_) return;
        termios quiet = before_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before_);
    }

  private:
    termios before_{};
    bool active_ = false;
};

}  // namespace

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

std::string read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("standard input ended before a line");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string read_hidden_line(std::string_view prompt) {
    std::cerr << prompt << std::flush;
    std::string line;
    {
        const EchoOff echo_off;
        line = read_line();
    }
    // The user's Enter was not echoed, so the cursor still stands behind the prompt.
    std::cerr << '\n';
    return line;
}

}  // namespace vextora::terminal
