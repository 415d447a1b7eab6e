// The team server's workers: a few threads that claim queued analyses from the database (see
// server_jobs.h) and run each through the bridge of the account that queued it, as analyze_file
// does in the window. While a job runs, its worker notes every second that it is alive, keeps the
// run's latest progress in the job's row and stops the run when a cancel is asked for there, so
// that any page, in any server process on the database, can follow and cancel it.
// Thread-safety: wake() may be called from any thread; the destructor stops and joins the workers,
// cancelling the runs under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/account_bridges.h"
#include "server/server_jobs.h"

namespace vextora {

class JobWorkers {
  public:
    // `silence_limit`: how long a running job's worker, in any process, may stay silent before its
    // job is failed as abandoned.
    JobWorkers(AccountBridges& bridges, size_t count, std::chrono::seconds silence_limit);
    JobWorkers(const JobWorkers&) = delete;
    JobWorkers& operator=(const JobWorkers&) = delete;
    ~JobWorkers();

    // A job was queued: an idle worker looks at once rather than at its next round.
    void wake();

  private:
    void work(const std::string& worker_name);
    void run_job(const ServerJob& job);
    bool stopping() const;

    AccountBridges& bridges_;
    const std::chrono::seconds silence_limit_;
    mutable std::mutex mutex_;  // guards stopping_
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vextora
