// A limit on how many threads do a kind of work at once, in which no thread waits much longer
// than the others. A turn that comes free goes to whoever asks first, as with a semaphore: a
// thread already running takes it without a wait, which keeps short work flowing. But once the
// longest waiting thread has waited `patience`, turns go to the waiting threads in the order they
// came, and newcomers queue behind them until none has waited that long. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vextora {

class TurnQueue {
  public:
    TurnQueue(size_t at_once, std::chrono::milliseconds patience);
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Holds one turn while it lives; waits for it when all are taken.
    class Turn {
      public:
        explicit Turn(TurnQueue& queue);
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

      private:
        TurnQueue& queue_;
    };

  private:
    using Clock = std::chrono::steady_clock;

    void acquire();
    void release();
    // Whether the longest waiting thread has waited too long for newcomers to pass it.
    bool overdue(Clock::time_point now) const;

    const std::chrono::milliseconds patience_;
    // One waiting thread, on its own stack while it waits.
    struct Waiter {
        Clock::time_point came;
        std::condition_variable turn_freed;
    };

    // Guards the members below.
    std::mutex mutex_;
    size_t free_;
    std::deque<Waiter*> waiting_;  // the longest waiting first
};

}  // namespace vextora
