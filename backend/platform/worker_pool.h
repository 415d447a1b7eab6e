// A small fixed pool of worker threads that runs submitted tasks in order of submission.
// submit() and stop() are safe to call from any thread; stop() is also called by the destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vextora {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Queues the task. After stop() the task is dropped without running.
    void submit(std::function<void()> task);

    // Drops the tasks that have not started and waits for the running ones to end.
    void stop();

private:
    void work();

    std::mutex mutex_;  // guards queue_ and stopping_
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vextora
