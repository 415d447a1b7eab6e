#include "cli/interrupt.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include <pthread.h>
#include <signal.h>

namespace vextora {
namespace {

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

InterruptCancels::InterruptCancels(Cancellation& cancellation) : cancellation_(cancellation) {
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

InterruptCancels::~InterruptCancels() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptCancels::watch() {
    const sigset_t set = interrupt_set();
    // A fifth of a second between looks at whether the run has ended.
    const timespec slice{0, 200'000'000};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
        }
        if (sigtimedwait(&set, nullptr, &slice) == SIGINT) break;
    }
    interrupted_ = true;
    cancellation_.cancel();
    // From now on SIGINT reaches this thread alone, with its usual effect: a second Ctrl-C ends
    // the program without waiting for the run.
    signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_; });
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace vextora
