/*
 * Reads the system clock and gives the time as text, local or UTC, or as seconds; the two text
 * forms share one strftime pattern and differ only in how std::tm is filled.
 */
#include "platform/time_stamp.h"

#include <array>
#include <chrono>
#include <ctime>

namespace vextora {
namespace {

std::string format(const std::tm& parts) {
    std::array<char, 32> buffer{};
    const size_t written = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buffer.data(), written);
}

}  // namespace

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The _r form fills the caller's own struct, so threads share no result buffer.
    localtime_r(&now, &parts);
    return format(parts);
}

std::string utc_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return format(parts);
}

double wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace vextora
