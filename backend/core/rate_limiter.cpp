/*
 * Keeps one next start time per limiter under a mutex: reserve() moves it on, hold_for() pushes it
 * later, and callers do their waiting outside the lock.
 */
#include "core/rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace vextora {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RateLimiter::RateLimiter() : RateLimiter(steady_seconds) {}

RateLimiter::RateLimiter(Clock clock) : clock_(std::move(clock)) {}

double RateLimiter::reserve(double requests_per_minute) {
    const double spacing = 60.0 / requests_per_minute;
    std::lock_guard lock(mutex_);
    const double now = clock_();
    // Idle time earns no burst: at 30 a minute, calls at 0 s and 0.5 s return 0 and 1.5.
    const double start = next_start_ ? std::max(now, *next_start_) : now;
    next_start_ = start + spacing;
    return start - now;
}

void RateLimiter::hold_for(double seconds) {
    std::lock_guard lock(mutex_);
    const double until = clock_() + seconds;
    if (!next_start_ || *next_start_ < until) next_start_ = until;
}

RateLimiter& shared_rate_limiter(std::string_view service) {
    static std::mutex mutex;  // guards limiters
    // Entries are never erased and sit behind pointers, so the returned reference stays valid once
    // the lock is released.
    static std::map<std::string, std::unique_ptr<RateLimiter>, std::less<>> limiters;
    std::lock_guard lock(mutex);
    auto found = limiters.find(service);
    if (found == limiters.end()) {
        found = limiters.emplace(std::string(service), std::make_unique<RateLimiter>()).first;
    }
    return *found->second;
}

}  // namespace vextora
