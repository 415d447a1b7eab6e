// Console output of the program: plain lines, without levels or time stamps.
// Each line is written whole under a lock, so lines of overlapping calls never interleave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// Writes the line and a line feed to standard output and flushes it.
void print_line(std::string_view line);

// Writes the line and a line feed to standard error.
void print_error_line(std::string_view line);

// Sends the console lines of print_line to standard error from now on, leaving standard output
// to a tool's own results.
void move_console_to_standard_error();

// While it lives, the lines print_line writes on this thread are kept here instead of written:
// a batch answered beside others prints its lines together, in batch order, once the batches
// before it are done. Belongs to the thread that made it; print_error_line is not kept.
class ConsoleLineCapture {
  public:
    ConsoleLineCapture();
    ConsoleLineCapture(const ConsoleLineCapture&) = delete;
    ConsoleLineCapture& operator=(const ConsoleLineCapture&) = delete;
    ~ConsoleLineCapture();

    void keep(std::string_view line) { lines_.emplace_back(line); }
    // The lines kept so far, in order; the capture goes on with none.
    std::vector<std::string> take();

  private:
    std::vector<std::string> lines_;
    ConsoleLineCapture* previous_;  // the capture this one stands in for, restored at its end
};

}  // namespace vextora
