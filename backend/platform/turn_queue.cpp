#include "platform/turn_queue.h"

#include <algorithm>

namespace vextora {

TurnQueue::TurnQueue(size_t at_once, std::chrono::milliseconds patience)
    : patience_(patience), free_(std::max<size_t>(at_once, 1)) {}

TurnQueue::Turn::Turn(TurnQueue& queue) : queue_(queue) { queue_.acquire(); }

TurnQueue::Turn::~Turn() { queue_.release(); }

bool TurnQueue::overdue(Clock::time_point now) const {
    return !waiting_.empty() && now - waiting_.front()->came >= patience_;
}

void TurnQueue::acquire() {
    std::unique_lock lock(mutex_);
    const Clock::time_point came = Clock::now();
    if (free_ > 0 && !overdue(came)) {
        --free_;
        return;
    }
    // Waiting threads leave in the order they came: only the one in front takes a turn, woken
    // when one comes free (a newcomer may still take it first, until the front is overdue).
    Waiter me{came, {}};
    waiting_.push_back(&me);
    me.turn_freed.wait(lock, [&] { return waiting_.front() == &me && free_ > 0; });
    --free_;
    waiting_.pop_front();
    // The next in line may take a turn that is free already.
    if (free_ > 0 && !waiting_.empty()) waiting_.front()->turn_freed.notify_one();
}

void TurnQueue::release() {
    std::lock_guard lock(mutex_);
    ++free_;
    // Told while the lock is held: the waiter cannot leave, taking its Waiter with it, before.
    if (!waiting_.empty()) waiting_.front()->turn_freed.notify_one();
}

}  // namespace vextora
