// The team server: the dashboard's pages for any browser, and the bridge's operations as a JSON
// API (POST /api/OPERATION with the arguments as a JSON array), for the accounts of the database,
// each within its role. Sessions, jobs and everything else that matters live in the database.
// TLS is the job of a reverse proxy in front of it.
//
// Thread-safety: listen() blocks and serves each request on a thread of its own pool; stop() may
// be called from any thread and makes listen() return. The object is made and destroyed on one
// thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/analysis.h"
#include "server/server_jobs.h"

namespace vextora {

struct TeamServerOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port (see bind())
    // The largest upload; a bigger one is refused with 413 while it streams in.
    std::uintmax_t upload_limit_bytes = std::uintmax_t{512} << 20;
    size_t job_workers = 2;       // analyses run side by side
    // A running analysis whose worker (in this process or another on the same database) has not
    // reported for this long is failed as abandoned.
    std::chrono::seconds worker_silence_limit = kDefaultWorkerSilenceLimit;
    // Threads that serve the requests. cpp-httplib serves a connection on one thread until it
    // closes or stays idle for the keep-alive time (5 s), so each browser that called within the
    // last seconds holds one: the pool is sized for a team, not for the processor's cores.
    size_t request_threads = 64;
    // Calls of operations served at once; the others wait their turn, in the order they came.
    // Beyond a few per core, more at once only share the processors and the database among more
    // of them, and each takes longer: 50 users on 2 cores answered their dashboards twice as fast
    // with 8 at once as with all of them.
    size_t calls_at_once = std::max(4u, 4 * std::thread::hardware_concurrency());
    RunEnvironment environment;   // what analyses run with; tests hand in fakes
};

class TeamServer {
  public:
    explicit TeamServer(TeamServerOptions options);
    TeamServer(const TeamServer&) = delete;
    TeamServer& operator=(const TeamServer&) = delete;
    ~TeamServer();

    // Binds the listening socket and returns its port (the one chosen when the options asked
    // for 0). Throws std::runtime_error when the address cannot be bound.
    int bind();

    // Serves until stop(); bind() first. Returns false when the server could not run.
    bool listen();

    void stop();

  private:
    class Routes;
    std::unique_ptr<Routes> routes_;
};

}  // namespace vextora
