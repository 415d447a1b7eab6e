/*
 * Sends each line either to the calling thread's innermost capture or, under one process-wide
 * lock, to a standard stream.
 */
#include "core/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace vextora {
namespace {

std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Both streams share the lock, and the flush comes before its release.
void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::atomic<bool> console_on_standard_error{false};

thread_local ConsoleLineCapture* current_capture = nullptr;

}  // namespace

void print_line(std::string_view line) {
    // A captured line takes no lock, since the pointer is this thread's own.
    if (current_capture != nullptr) {
        current_capture->keep(line);
        return;
    }
    write_line(console_on_standard_error ? stderr : stdout, line);
}

ConsoleLineCapture::ConsoleLineCapture() : previous_(current_capture) { current_capture = this; }

// Captures nest like a stack, so they must end in reverse order of their making.
ConsoleLineCapture::~ConsoleLineCapture() { current_capture = previous_; }

std::vector<std::string> ConsoleLineCapture::take() { return std::exchange(lines_, {}); }

void move_console_to_standard_error() { console_on_standard_error = true; }

void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace vextora
