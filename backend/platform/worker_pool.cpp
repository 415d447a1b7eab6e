/*
 * Each worker thread loops in work(), asleep on wake_ until a task is queued or stopping_ is set,
 * both under mutex_.
 */
#include "platform/worker_pool.h"

namespace vextora {

WorkerPool::WorkerPool(size_t threads) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        // A task may call stop() itself; its own thread is skipped, since a thread cannot join
        // itself.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so a task may call submit() without deadlock.
        task();
    }
}

}  // namespace vextora
