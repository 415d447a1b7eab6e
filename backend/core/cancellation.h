// A request to stop one analysis: the Cancel button of the window, Ctrl-C on the command line.
// The run asks before each wait and each request, and its waits wake as soon as it is given, or
// when the program stops. The flag and its condition variable live here under one mutex: safe
// from every thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vextora {

class Cancellation {
  public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel();
    bool cancelled() const;

    // Sleeps for the given seconds, or less when the run is cancelled or the program stops
    // meanwhile. Returns false when it was cut short.
    bool sleep_unless_cancelled(double seconds) const;

  private:
    mutable std::mutex mutex_;  // guards cancelled_
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

}  // namespace vextora
