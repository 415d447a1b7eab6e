#include "server/sessions.h"

#include "core/storage/database.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

// 32 random bytes: guessing a live session is out of reach.
constexpr size_t kSessionIdBytes = 32;

// A use within this many seconds of the last one noted is not written again: a busy page makes a
// dozen calls a second, and the idle limit is hours.
constexpr std::int64_t kUseNotedEvery = 60;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string stored_key(std::string_view session_id) { return crypto::sha256_hex(session_id); }

}  // namespace

std::string start_session(const TeamAccount& account) {
    const std::string id = crypto::random_token(kSessionIdBytes);
    const std::int64_t now = now_seconds();
    auto db = get_connection();
    sql::Transaction transaction(db, sql::Transaction::Mode::immediate);
    db.run("DELETE FROM sessions WHERE last_seen < ?", now - kSessionIdleLimit.count());
    db.run("INSERT INTO sessions (id_hash, user_id, last_seen) VALUES (?, ?, ?)", stored_key(id), account.id, now);
    transaction.commit();
    return id;
}

std::optional<TeamAccount> account_of_session(std::string_view session_id, std::chrono::seconds idle_limit) {
    if (session_id.empty()) return std::nullopt;
    const std::string key = stored_key(session_id);
    const std::int64_t now = now_seconds();
    auto db = get_connection();
    std::int64_t last_seen = 0;
    TeamAccount account;
    {
        // The account with its role as it stands now, in the same read: every call of every page
        // comes through here.
        auto row = db.prepare(
            "SELECT sessions.last_seen, users.id, users.username, users.role FROM sessions "
            "JOIN users ON users.id = sessions.user_id WHERE sessions.id_hash = ?");
        if (!row.bind(1, key).step()) return std::nullopt;
        last_seen = row.integer(0);
        account = TeamAccount{row.text(1), row.text(2), stored_account_role(row.optional_text(3))};
    }
    if (last_seen < now - idle_limit.count()) {
        db.run("DELETE FROM sessions WHERE id_hash = ?", key);
        return std::nullopt;
    }
    if (now - last_seen >= kUseNotedEvery) db.run("UPDATE sessions SET last_seen = ? WHERE id_hash = ?", now, key);
    return account;
}

void end_session(std::string_view session_id) {
    auto db = get_connection();
    db.run("DELETE FROM sessions WHERE id_hash = ?", stored_key(session_id));
}

std::string csrf_token_of(std::string_view session_id) {
    return crypto::sha256_hex("vextora csrf token\n" + std::string(session_id));
}

}  // namespace vextora
