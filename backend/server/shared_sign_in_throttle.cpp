/*
 * Counts failed sign-ins per user name in a table and stores with each count the time before which
 * no further attempt is let through. The sign-in asks wait_for first, then reports the outcome
 * through record_failure or record_success.
 */
#include "server/shared_sign_in_throttle.h"

#include <cstdint>

#include "app/sign_in.h"
#include "core/storage/database.h"

namespace vextora {
namespace {

// Wall-clock seconds: the processes that share the table share no steady clock.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::chrono::seconds SharedSignInThrottle::wait_for(std::string_view username) const {
    auto db = get_connection();
    auto row = db.prepare("SELECT next_attempt FROM sign_in_failures WHERE username = ?");
    if (!row.bind(1, username).step()) return std::chrono::seconds(0);
    // A time already past gives zero, not a negative wait: for next_attempt 1000, the answer is 10
    // at 990 and 0 at 1005.
    return std::chrono::seconds(std::max<std::int64_t>(0, row.integer(0) - now_seconds()));
}

std::chrono::seconds SharedSignInThrottle::record_failure(std::string_view username) {
    auto db = get_connection();
    // Without one transaction around the read and the write, two failures arriving together could
    // both read 3 and both store 4.
    sql::Transaction transaction(db, sql::Transaction::Mode::immediate);
    unsigned failures = 1;
    {
        auto row = db.prepare("SELECT failures FROM sign_in_failures WHERE username = ?");
        if (row.bind(1, username).step()) failures = static_cast<unsigned>(row.integer(0)) + 1;
    }
    const std::chrono::seconds wait = wait_after_failures(failures);
    db.run("INSERT INTO sign_in_failures (username, failures, next_attempt) VALUES (?1, ?2, ?3) "
           "ON CONFLICT (username) DO UPDATE SET failures = ?2, next_attempt = ?3",
           username, static_cast<std::int64_t>(failures), now_seconds() + wait.count());
    transaction.commit();
    return wait;
}

// With the row gone, wait_for answers zero and the next failure counts as the first.
void SharedSignInThrottle::record_success(std::string_view username) {
    auto db = get_connection();
    db.run("DELETE FROM sign_in_failures WHERE username = ?", username);
}

}  // namespace vextora
