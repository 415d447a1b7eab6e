/*
 * Holds one process-wide flag behind a mutex, with a condition variable so that setting it wakes
 * the threads in a timed sleep.
 */
#include "core/stop_signal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vextora {
namespace {

struct StopState {
    std::mutex mutex;  // guards stopped
    std::condition_variable changed;
    bool stopped = false;
};

StopState& state() {
    static StopState instance;
    return instance;
}

}  // namespace

void request_stop() {
    {
        std::lock_guard lock(state().mutex);
        state().stopped = true;
    }
    state().changed.notify_all();
}

bool stop_requested() {
    std::lock_guard lock(state().mutex);
    return state().stopped;
}

bool sleep_unless_stopped(double seconds) {
    std::unique_lock lock(state().mutex);
    // The predicate is tested before waiting, so an earlier stop returns false at once.
    return !state().changed.wait_for(lock, std::chrono::duration<double>(seconds), [] { return state().stopped; });
}

}  // namespace vextora
