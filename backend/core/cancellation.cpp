#include "core/cancellation.h"

#include <algorithm>
#include <chrono>

#include "core/stop_signal.h"

namespace vextora {

void Cancellation::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool Cancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Cancellation::sleep_unless_cancelled(double seconds) const {
    // The program's stop has a condition variable of its own: the wait looks at it every quarter
    // of a second, which is soon enough for a window that is closing.
    constexpr double kStopCheck = 0.25;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancelled_ || stop_requested()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= end) return true;
        const auto slice = std::min<Clock::duration>(
            end - now,
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStopCheck)));
        changed_.wait_for(lock, slice);
    }
}

}  // namespace vextora
