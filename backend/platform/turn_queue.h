// A limit on how many threads do a kind of work at once, with the turns handed out in the order
// they were asked for: a thread that has waited longest is the next to go, so that under a
// steady crowd no caller waits much longer than the others (a plain semaphore lets a newcomer
// pass those already waiting). Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vextora {

class TurnQueue {
  public:
    explicit TurnQueue(size_t at_once);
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
    // One thread waiting, on its own stack until it has its turn.
    struct Waiter {
        std::condition_variable handed;
        bool has_turn = false;
    };

    void acquire();
    void release();

    // Guards the two below.
    std::mutex mutex_;
    size_t free_;
    std::deque<Waiter*> waiting_;  // the longest waiting first
};

}  // namespace vextora
