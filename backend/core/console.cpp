#include "core/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vextora {
namespace {

std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::atomic<bool> console_on_standard_error{false};

}  // namespace

void print_line(std::string_view line) { write_line(console_on_standard_error ? stderr : stdout, line); }

void move_console_to_standard_error() { console_on_standard_error = true; }

void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace vextora
