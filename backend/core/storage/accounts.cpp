#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

using sql::Transaction;

// The rowid of the first account, the one inserted first.
std::optional<std::int64_t> first_account(sql::Connection& db) {
    auto first = db.prepare("SELECT rowid FROM users ORDER BY rowid LIMIT 1");
    if (!first.step()) return std::nullopt;
    return first.integer(0);
}

}  // namespace

UserInfo get_default_user() {
    const UserInfo none{std::nullopt, "admin"};
    return guarded("Error getting default user", none, [&] {
        auto db = get_connection();
        auto first = db.prepare("SELECT id, username FROM users ORDER BY rowid LIMIT 1");
        if (!first.step()) return none;
        return UserInfo{first.optional_text(0), first.text(1)};
    });
}

bool update_default_user(std::string_view username, std::optional<std::string_view> password) {
    return guarded("Error updating default user", false, [&] {
        // Hashing takes a noticeable moment, so it is done before the write lock is taken.
        std::optional<std::string> hash;
        if (password && !password->empty()) hash = crypto::hash_password(*password);

        auto db = get_connection();
        Transaction transaction(db, Transaction::Mode::immediate);
        if (const auto rowid = first_account(db)) {
            if (hash) {
                db.run("UPDATE users SET username = ?, password = ? WHERE rowid = ?", username,
                       *hash, *rowid);
            } else {
                db.run("UPDATE users SET username = ? WHERE rowid = ?", username, *rowid);
            }
        } else if (hash) {
            db.run("INSERT INTO users (id, username, password) VALUES (?, ?, ?)",
                   crypto::random_uuid4(), username, *hash);
        } else {
            return false;
        }
        transaction.commit();
        return true;
    });
}

bool has_account() {
    auto db = get_connection();
    return first_account(db).has_value();
}

bool create_first_account(std::string_view username, std::string_view password) {
    const std::string hash = crypto::hash_password(password);
    auto db = get_connection();
    // The write lock is taken before the check, so of two windows racing for the first account
    // one inserts and the other then sees it.
    Transaction transaction(db, Transaction::Mode::immediate);
    if (first_account(db)) return false;
    db.run("INSERT INTO users (id, username, password) VALUES (?, ?, ?)", crypto::random_uuid4(),
           username, hash);
    transaction.commit();
    return true;
}

bool authenticate(std::string_view username, std::string_view password) {
    return guarded("Auth error", false, [&] {
        auto db = get_connection();
        std::int64_t rowid = 0;
        std::optional<std::string> stored;
        {
            auto account = db.prepare("SELECT rowid, password FROM users WHERE username = ?");
            if (account.bind(1, username).step()) {
                rowid = account.integer(0);
                stored = account.optional_text(1);
            }
        }
        if (!stored) {
            // A name without an account (or without a password) costs one hash all the same,
            // so the time of the answer does not tell which names exist.
            (void)crypto::hash_password(password);
            return false;
        }
        if (crypto::is_password_hash(*stored)) return crypto::verify_password(*stored, password);

        // A plain value from an older database: compared as text, then replaced by a hash.
        if (*stored != password) return false;
        const std::string hash = crypto::hash_password(password);
        // Only while the value is still the one compared, so a change made meanwhile wins.
        db.run("UPDATE users SET password = ? WHERE rowid = ? AND password = ?", hash, rowid,
               *stored);
        return true;
    });
}

}  // namespace vextora
