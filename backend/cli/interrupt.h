// Ctrl-C on the command line while an analysis runs: the first one cancels the run, which stops
// at its next wait or request and says what it kept; a second one ends the program at once.
// One object per run, made and destroyed on the main thread before and after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/cancellation.h"

namespace vextora {

class InterruptCancels {
  public:
    // Takes SIGINT away from this thread (and from the threads it starts later: the run's), and
    // hands it to a thread of its own that cancels `cancellation`.
    explicit InterruptCancels(Cancellation& cancellation);
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;
    // Gives SIGINT back to this thread.
    ~InterruptCancels();

    bool interrupted() const { return interrupted_.load(); }

  private:
    void watch();

    Cancellation& cancellation_;
    std::atomic<bool> interrupted_{false};
    std::mutex mutex_;  // guards done_
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace vextora
