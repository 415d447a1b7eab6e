// The rules of signing in: the shortest password accepted for a new account or a change, and the
// throttle that slows down guessing. One throttle per bridge; it guards its own table with a
// mutex, so sign-ins from several worker threads may use it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vextora {

// Counted in characters (code points), as people count them.
inline constexpr size_t kShortestPassword = 10;

// "" when the password may be used for a new account or a change; otherwise why not, as a
// sentence for the page.
std::string password_problem(std::string_view password);

// The throttle's schedule: the wait that this many failed sign-ins of one name in a row earn the
// next attempt. The first four cost nothing; from the fifth each one makes the next attempt wait
// twice as long as the one before (1 s, 2 s, 4 s ... up to 5 minutes), so guessing slows to a
// crawl while the owner, who signs in after one or two typos, never notices. The wait always
// ends: nobody is locked out for good.
std::chrono::seconds wait_after_failures(unsigned failures);

// Failed sign-ins per user name in this process, on the schedule above. A success forgets the
// name's failures.
class SignInThrottle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The clock is for tests; the program uses the steady clock.
    explicit SignInThrottle(Clock clock = std::chrono::steady_clock::now);

    // How long an attempt for this name must still wait before its password is checked; zero
    // when it may go ahead.
    std::chrono::seconds wait_for(std::string_view username) const;

    // Records a failed attempt and returns the wait it earns the next one (zero within the first
    // five failures).
    std::chrono::seconds record_failure(std::string_view username);
    void record_success(std::string_view username);

  private:
    struct Failures {
        unsigned count = 0;
        std::chrono::steady_clock::time_point next_attempt;
    };

    Clock clock_;
    mutable std::mutex mutex_;  // guards failures_
    std::map<std::string, Failures, std::less<>> failures_;
};

}  // namespace vextora
