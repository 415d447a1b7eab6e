// Spaces the starts of requests to a model service. A token bucket that holds one token and
// refills at the rate allowed: every start takes the token, so starts are at least 60 / rate
// seconds apart however many requests are in flight. One limiter per service is shared by every
// analysis of the process, so two runs together keep to the rate one of them is allowed, and a
// busy answer to either holds both back. Each limiter guards its state with a mutex of its own:
// safe from every thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace vextora {

class RateLimiter {
  public:
    // Seconds on a clock that never goes back; tests hand in their own.
    using Clock = std::function<double()>;

    RateLimiter();
    explicit RateLimiter(Clock clock);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Reserves the next start at `requests_per_minute` (above 0): returns how many seconds the
    // caller must wait before its request starts, 0 when it may start at once. Every call
    // reserves a start of its own, so a caller that reserves must start (or count the start as
    // used). The rate of each call counts from that call on: a run that changed the setting
    // speeds up or slows down the runs beside it.
    double reserve(double requests_per_minute);

    // No start within `seconds` from now: the service answered busy, and asking again sooner
    // only earns another refusal. Starts already reserved later than that keep their time.
    void hold_for(double seconds);

  private:
    Clock clock_;
    std::mutex mutex_;                  // guards next_start_
    std::optional<double> next_start_;  // the earliest time of the next start; none: at once
};

// The process's limiter for one service ("gemini", or an OpenAI-compatible server's address).
// Made at the first call for the service and kept for the life of the process.
RateLimiter& shared_rate_limiter(std::string_view service);

}  // namespace vextora
