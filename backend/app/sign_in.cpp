/*
 * Judges passwords by length and slows down repeated failed sign-ins of one name. The caller asks
 * wait_for before checking a password, then reports the result through record_failure or
 * record_success; nothing here blocks or sleeps. The count and the time of the next attempt live
 * in failures_, which these three methods touch under mutex_.
 */
#include "app/sign_in.h"

#include <algorithm>

#include "platform/unicode.h"

namespace vextora {
namespace {

constexpr unsigned kFreeFailures = 5;
constexpr std::chrono::seconds kLongestWait{300};

}  // namespace

std::string password_problem(std::string_view password) {
    if (unicode::length(password) < kShortestPassword) {
        return "A password needs at least " + std::to_string(kShortestPassword) + " characters.";
    }
    return "";
}

std::chrono::seconds wait_after_failures(unsigned failures) {
    // The fifth failure is the first to cost anything: 5 - 5 = 0 doublings, so 1 s.
    if (failures < kFreeFailures) return std::chrono::seconds(0);
    // The cap keeps the shift defined for any count and changes no result, since 2^9 s already
    // exceeds kLongestWait: 13 failures give 256 s, 14 give 512 s, cut to 300 s.
    const unsigned doublings = std::min(failures - kFreeFailures, 16u);
    return std::min(kLongestWait, std::chrono::seconds(std::int64_t{1} << doublings));
}

SignInThrottle::SignInThrottle(Clock clock) : clock_(std::move(clock)) {}

std::chrono::seconds SignInThrottle::wait_for(std::string_view username) const {
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(username);
    if (found == failures_.end()) return std::chrono::seconds(0);
    const auto now = clock_();
    if (found->second.next_attempt <= now) return std::chrono::seconds(0);
    // Rounded up, so that a page waiting the whole figure finds the way open.
    return std::chrono::ceil<std::chrono::seconds>(found->second.next_attempt - now);
}

std::chrono::seconds SignInThrottle::record_failure(std::string_view username) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(username);
    if (found == failures_.end()) found = failures_.emplace(std::string(username), Failures{}).first;
    Failures& failures = found->second;
    ++failures.count;
    const std::chrono::seconds wait = wait_after_failures(failures.count);
    if (wait.count() > 0) failures.next_attempt = clock_() + wait;
    return wait;
}

void SignInThrottle::record_success(std::string_view username) {
    std::lock_guard lock(mutex_);
    if (const auto found = failures_.find(username); found != failures_.end()) failures_.erase(found);
}

}  // namespace vextora
