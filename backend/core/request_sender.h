// The one sender of an analysis run's requests to a model. It owns the retry policy (a busy
// answer, 429 or 503, is asked again after the wait the service names, else after 5, 15 and
// 30 seconds; a fourth busy answer, or any other failure, gives the request up), cancellation,
// and the pacing: one request at a time with a pause of 2 seconds after each, or several at once
// with their starts spaced by the service's rate limiter, which a busy answer holds back for the
// whole process. Whatever the order the answers come back in, they are handed on in request
// order, each request's console lines together, so the run's output and results are those of one
// request after another.
// One sender serves one run on the run's thread; with several requests at once it starts threads
// of its own and calls `answered` from them (each worker its own number), `deliver` from one of
// them at a time.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/engines/engine.h"

namespace vextora {

class RateLimiter;
class RunReporter;
class Sleeper;

// Waits before the second, third and fourth attempt of a busy request, when the service names none.
inline constexpr std::array<double, 3> kBusyWaits = {5.0, 15.0, 30.0};
inline constexpr size_t kAttempts = kBusyWaits.size() + 1;
// The pause after each request sent one at a time.
inline constexpr double kPauseAfterBatch = 2.0;

// A failure worth retrying after a wait: the service said it is overloaded or out of quota for
// now (429, 503). A failure that carries no HTTP status is judged by its words.
bool is_busy(const std::exception& failure);

class RequestSender {
  public:
    // How requests go out: one at a time (parallel 1, no limiter), or up to `parallel` at once
    // within `per_minute` starts a minute of the limiter.
    struct Pacing {
        size_t parallel = 1;
        RateLimiter* limiter = nullptr;  // required when parallel is above 1
        double per_minute = 0.0;
    };

    // What the run does with each request:
    //   line(i)              the console line that opens it ("Analyzing semantic batch 1/3 (size:
    //   50)...") texts(i)             its texts as they leave the computer (on the thread that
    //   sends it) answered(w, i, a)    takes the answer in on the thread that got it (worker w):
    //   maps and
    //                        caches it at once, so an answer is never paid for twice
    //   deliver(i, failure)  in request order, one at a time: the request was answered (failure
    //                        null) or given up (the reason)
    struct Handlers {
        std::function<std::string(size_t)> line;
        std::function<std::vector<EngineText>(size_t)> texts;
        std::function<void(size_t, size_t, const BatchAnalysisResult&)> answered;
        std::function<void(size_t, const std::string*)> deliver;
    };

    // `unit` names a request in the console's failure lines ("batch": "Error processing batch 2:
    // ..."). check_stop() throws when the program stops or the run is cancelled.
    RequestSender(AnalysisEngine& engine, Sleeper& sleeper, const RunReporter& report,
                  std::function<void()> check_stop, Pacing pacing, std::string unit);

    // Sends requests 0 .. count - 1. The run's stop or cancel ends it at the next wait or request
    // by the exception check_stop() throws (after every thread has ended); requests handed on
    // by then stay handed on.
    void send_all(size_t count, const Handlers& handlers);

    // The number of workers send_all uses for `count` requests.
    size_t workers(size_t count) const;

  private:
    void send_one_at_a_time(size_t count, const Handlers& handlers);
    void send_side_by_side(size_t count, const Handlers& handlers);
    // The line of a request given up (busy to the last attempt, or failed); its description.
    std::string say_failed(const std::exception& failure, size_t number) const;
    // The line and the progress of a busy answer's wait before attempt `attempt + 1`.
    void say_busy(double wait, size_t number, size_t count, size_t done, size_t attempt) const;

    AnalysisEngine& engine_;
    Sleeper& sleeper_;
    const RunReporter& report_;
    std::function<void()> check_stop_;
    Pacing pacing_;
    std::string unit_;
};

// The wait before the next attempt after a busy answer: what the service named (Retry-After,
// retryDelay), else 5, 15 or 30 seconds for the second, third or fourth attempt.
double busy_wait_seconds(const std::exception& failure, size_t attempt);

// Whole seconds, rounded up: "7" for a wait of 6.2 s.
std::string whole_seconds(double seconds);

}  // namespace vextora
