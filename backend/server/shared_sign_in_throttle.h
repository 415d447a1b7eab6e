// The team server's sign-in throttle: the window's schedule (app/sign_in.h), with the failures of
// each name kept in the database (table sign_in_failures), so that every server process on it
// counts the same failures and a guesser gains nothing by spreading attempts over them. Safe from
// several threads and processes: every call takes its own connection, and a failure is counted in
// one write transaction.
#pragma once

#include <chrono>
#include <string_view>

namespace vextora {

class SharedSignInThrottle {
  public:
    // How long an attempt for this name must still wait before its password is checked; zero
    // when it may go ahead. Throws on a database failure.
    std::chrono::seconds wait_for(std::string_view username) const;

    // Records a failed attempt and returns the wait it earns the next one (zero within the first
    // failures). Throws on a database failure.
    std::chrono::seconds record_failure(std::string_view username);

    // Forgets the name's failures. Throws on a database failure.
    void record_success(std::string_view username);
};

}  // namespace vextora
