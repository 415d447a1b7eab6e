// Sharing a stage's work between the machine's two cores. Every piece is done exactly once, by
// one thread, so the results are those of a plain loop; a failure on either thread travels to
// the caller once both have stopped. Stateless; the bodies decide what they may share.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>

namespace vextora {

// Two threads when there are two cores or more, `most` allows two, and there is at least twice
// `least_each` of work; else one.
inline size_t worker_threads(size_t work, size_t least_each, size_t most = 2) {
    if (most < 2 || work < 2 * least_each) return 1;
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 2);
}

// Runs body(0) on this thread and, with two threads, body(1) beside it; returns when both are
// done.
template <class Body>
void run_on_threads(size_t threads, Body&& body) {
    if (threads < 2) {
        body(size_t{0});
        return;
    }
    std::exception_ptr helper_failure;
    std::thread helper([&] {
        try {
            body(size_t{1});
        } catch (...) {
            helper_failure = std::current_exception();
        }
    });
    try {
        body(size_t{0});
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (helper_failure) std::rethrow_exception(helper_failure);
}

// Runs body(worker, i) for every i below count on `threads` threads (one or two), handing out
// shares of `share` indices to whichever is free; worker is 0 or 1, for scratch space of each
// thread. body must only write what belongs to index i (or to its worker's scratch).
template <class Body>
void share_indices(size_t count, size_t share, size_t threads, Body&& body) {
    std::atomic<size_t> next{0};
    run_on_threads(threads, [&](size_t worker) {
        for (size_t start = next.fetch_add(share); start < count; start = next.fetch_add(share)) {
            const size_t end = std::min(count, start + share);
            for (size_t i = start; i < end; ++i) body(worker, i);
        }
    });
}

// Runs body(i) for every i below count, on two threads when the work is large enough.
template <class Body>
void for_each_index(size_t count, size_t share, Body&& body) {
    share_indices(count, share, worker_threads(count, 2 * share), [&](size_t, size_t i) { body(i); });
}

}  // namespace vextora
