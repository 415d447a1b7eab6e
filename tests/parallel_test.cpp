/*
 * Checks two helpers that spread work over threads. One test counts the visits to each index; the
 * other makes a worker or an index throw and expects that same exception type at the calling
 * thread.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vextora {
namespace {

TEST(Parallel, EveryIndexIsDoneOnce) {
    // A count of 0 covers the empty range, where the callback must not run at all because done has
    // no elements.
    for (const size_t count : {size_t{0}, size_t{5}, size_t{1000}, size_t{100000}}) {
        std::vector<std::atomic<int>> done(count);
        for_each_index(count, 64, [&](size_t i) { ++done[i]; });
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(done[i].load(), 1) << "index " << i << " of " << count;
    }
}

TEST(Parallel, FailuresOfEitherThreadReachTheCaller) {
    for (const size_t failing : {size_t{0}, size_t{1}}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(run_on_threads(2,
                                    [&](size_t worker) {
                                        if (worker == failing)
                                            throw std::runtime_error("worker failed");
                                        ++finished;
                                    }),
                     std::runtime_error);
        // Reading 1 here needs run_on_threads to wait for both workers before it rethrows.
        EXPECT_EQ(finished.load(), 1);  // the other worker ran to its end
    }
    EXPECT_THROW(for_each_index(10000, 8,
                                [](size_t i) {
                                    if (i == 9999) throw std::invalid_argument("last index failed");
                                }),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vextora
