/*
 * Writes whole lines to stdout or stderr under one shared lock, so that lines from different
 * threads do not mix.
 */
#include "console.h"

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
    // Written by length, since a string_view need not end in a null.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }

void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace vextora
