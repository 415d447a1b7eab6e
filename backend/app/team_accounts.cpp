/*
 * Keeps the users table: lists, finds, adds and removes accounts and changes their roles, over a
 * fresh connection per operation. Roles are stored as words, and reads turn them back through
 * stored_account_role, so a NULL or unknown role means the same everywhere. The three writers do
 * their checks and their changes inside one immediate transaction, so a name found free, or
 * another admin counted, still holds when the change is made. Refusals are thrown as
 * std::invalid_argument with a sentence for the user, while an unknown name gives false or
 * nullopt.
 */
#include "app/team_accounts.h"

#include <stdexcept>

#include "app/sign_in.h"
#include "core/storage/database.h"
#include "platform/crypto.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using sql::Transaction;

constexpr size_t kLongestUsername = 64;

// Reads by position, so each query handed to it must select id, username, role in that order.
TeamAccount account_of(const sql::Statement& row) {
    return TeamAccount{row.text(0), row.text(1), stored_account_role(row.optional_text(2))};
}

// The admins other than the named account.
std::int64_t other_admins(sql::Connection& db, std::string_view username) {
    // A NULL role counts here because stored_account_role reads it as admin; the two must agree,
    // or the last-admin check would miscount.
    auto admins = db.prepare(
        "SELECT count(*) FROM users WHERE (role IS NULL OR role = 'admin') AND username <> ?");
    admins.bind(1, username).step();
    return admins.integer(0);
}

}  // namespace

std::string_view account_role_name(AccountRole role) {
    switch (role) {
        case AccountRole::admin: return "admin";
        case AccountRole::analyst: return "analyst";
        case AccountRole::viewer: return "viewer";
    }
    // Reached only by a value outside the enum, which gets the word of the least powerful role.
    return "viewer";
}

std::optional<AccountRole> parse_account_role(std::string_view name) {
    // Compares with the words account_role_name writes, so both directions agree. The match is
    // exact: "Admin" gives nullopt.
    for (const AccountRole role : {AccountRole::admin, AccountRole::analyst, AccountRole::viewer}) {
        if (name == account_role_name(role)) return role;
    }
    return std::nullopt;
}

// The window's own account keeps what it always could, and a role written by some later version
// never grants more than reading.
AccountRole stored_account_role(const std::optional<std::string>& stored) {
    if (!stored) return AccountRole::admin;
    return parse_account_role(*stored).value_or(AccountRole::viewer);
}

std::vector<TeamAccount> list_accounts() {
    auto db = get_connection();
    auto rows = db.prepare("SELECT id, username, role FROM users ORDER BY rowid");
    std::vector<TeamAccount> accounts;
    while (rows.step()) accounts.push_back(account_of(rows));
    return accounts;
}

std::optional<TeamAccount> find_account(std::string_view username) {
    auto db = get_connection();
    auto row = db.prepare("SELECT id, username, role FROM users WHERE username = ?");
    if (!row.bind(1, username).step()) return std::nullopt;
    return account_of(row);
}

std::string username_problem(std::string_view username) {
    if (username.empty()) return "A user name cannot be empty.";
    if (unicode::trim(username).size() != username.size()) return "A user name cannot begin or end with a blank.";
    for (const char c : username) {
        // Without the cast, a signed char would make the bytes of non-ASCII letters negative,
        // hence below 0x20, and names such as "Zoë" would be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "A user name cannot hold control characters.";
    }
    if (unicode::length(username) > kLongestUsername) {
        return "A user name has at most " + std::to_string(kLongestUsername) + " characters.";
    }
    return "";
}

TeamAccount add_account(std::string_view username, std::string_view password, AccountRole role) {
    if (std::string problem = username_problem(username); !problem.empty()) throw std::invalid_argument(problem);
    if (std::string problem = password_problem(password); !problem.empty()) throw std::invalid_argument(problem);
    // Hashing takes a noticeable moment, so it is done before the write lock is taken.
    const std::string hash = crypto::hash_password(password);
    TeamAccount account{crypto::random_uuid4(), std::string(username), role};
    auto db = get_connection();
    // The write lock is taken before the name is looked up, so no other process can insert the
    // same name between the lookup and the insert.
    Transaction transaction(db, Transaction::Mode::immediate);
    if (db.prepare("SELECT 1 FROM users WHERE username = ?").bind(1, username).step()) {
        throw std::invalid_argument("An account named " + std::string(username) + " exists already.");
    }
    db.run("INSERT INTO users (id, username, password, role) VALUES (?, ?, ?, ?)", account.id, account.username,
           hash, account_role_name(role));
    transaction.commit();
    return account;
}

bool set_account_role(std::string_view username, AccountRole role) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    AccountRole before = AccountRole::viewer;
    {
        // The inner block ends the statement before the update and the commit run.
        auto row = db.prepare("SELECT role FROM users WHERE username = ?");
        if (!row.bind(1, username).step()) return false;
        before = stored_account_role(row.optional_text(0));
    }
    // Only a step down from admin needs the count. With two admins, the first demotion finds one
    // other and passes; the second finds none and throws.
    if (before == AccountRole::admin && role != AccountRole::admin && other_admins(db, username) == 0) {
        throw std::invalid_argument(std::string(username) + " is the last admin; make another account admin first.");
    }
    // An account whose role was NULL gets a written role from here on, even when the new role is
    // admin.
    db.run("UPDATE users SET role = ? WHERE username = ?", account_role_name(role), username);
    transaction.commit();
    return true;
}

bool remove_account(std::string_view username) {
    auto db = get_connection();
    Transaction transaction(db, Transaction::Mode::immediate);
    std::string id;
    AccountRole role = AccountRole::viewer;
    {
        auto row = db.prepare("SELECT id, role FROM users WHERE username = ?");
        if (!row.bind(1, username).step()) return false;
        id = row.text(0);
        role = stored_account_role(row.optional_text(1));
    }
    if (role == AccountRole::admin && other_admins(db, username) == 0) {
        throw std::invalid_argument(std::string(username) + " is the last admin; make another account admin first.");
    }
    // Sessions refer to the account by its id, not its name, which is why the id was read above.
    // Both deletions share the transaction, so they take effect together.
    db.run("DELETE FROM sessions WHERE user_id = ?", id);
    db.run("DELETE FROM users WHERE id = ?", id);
    transaction.commit();
    return true;
}

}  // namespace vextora
