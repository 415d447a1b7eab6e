#include "platform/turn_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vextora {
namespace {

using namespace std::chrono_literals;

// Waiting callers get their turns in the order they asked, never more than the limit at once.
TEST(TurnQueue, TheLongestWaitingGoesNextAndNoMoreThanTheLimitRunAtOnce) {
    TurnQueue queue(2, 0ms);
    std::mutex order_mutex;
    std::vector<int> order;  // who got a turn, in the order they got it
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};

    // Both turns taken, so that everyone below waits.
    auto first = std::make_unique<TurnQueue::Turn>(queue);
    auto second = std::make_unique<TurnQueue::Turn>(queue);
    std::vector<std::jthread> waiting;
    for (int caller = 0; caller < 6; ++caller) {
        waiting.emplace_back([&, caller] {
            const TurnQueue::Turn turn(queue);
            const int now = ++running;
            int most = most_running.load();
            while (now > most && !most_running.compare_exchange_weak(most, now)) {
            }
            {
                std::lock_guard lock(order_mutex);
                order.push_back(caller);
            }
            std::this_thread::sleep_for(2ms);
            --running;
        });
        // Each one queued before the next asks: the order asked is the callers' order.
        std::this_thread::sleep_for(20ms);
    }
    first.reset();
    second.reset();
    waiting.clear();  // joined

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_LE(most_running.load(), 2);
}

}  // namespace
}  // namespace vextora
