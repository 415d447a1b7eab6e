#include "platform/turn_queue.h"

#include <algorithm>

namespace vextora {

TurnQueue::TurnQueue(size_t at_once) : free_(std::max<size_t>(at_once, 1)) {}

TurnQueue::Turn::Turn(TurnQueue& queue) : queue_(queue) { queue_.acquire(); }

TurnQueue::Turn::~Turn() { queue_.release(); }

void TurnQueue::acquire() {
    std::unique_lock lock(mutex_);
    if (free_ > 0 && waiting_.empty()) {
        --free_;
        return;
    }
    Waiter waiter;
    waiting_.push_back(&waiter);
    waiter.handed.wait(lock, [&] { return waiter.has_turn; });
}

void TurnQueue::release() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    // The turn passes straight to the longest waiting, so no newcomer takes it first. Told while
    // the lock is held: the waiter cannot leave, taking its Waiter with it, before this is done.
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->has_turn = true;
    next->handed.notify_one();
}

}  // namespace vextora
