// Accounts: the first account, renaming, sign-in against salted hashes, plain values from
// older databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/crypto.h"
#include "support/storage.h"

namespace vextora {
namespace {

using testing::console_output;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::StorageTest;

// The tests count on starting with no row in users: the first one expects no default account
// before it has written anything.
class Accounts : public StorageTest {};

// Reads the column by SQL, past authenticate, so that a test can see in which form the password is
// kept.
std::string stored_password(const std::string& username) {
    return query_value("SELECT password FROM users WHERE username = ?", {username});
}

TEST_F(Accounts, WithoutAnyAccountOnlyAPasswordCreatesTheFirstOne) {
    // Without an account the name is still "admin", as a placeholder. The missing id is what tells
    // it from a real account, and the placeholder cannot sign in.
    const UserInfo none = get_default_user();
    EXPECT_EQ(none.id, std::nullopt);
    EXPECT_EQ(none.username, "admin");
    EXPECT_FALSE(authenticate("admin", ""));

    // No password and an empty one are treated alike: the call returns false, prints nothing and,
    // as the count below shows, leaves no row.
    for (const std::optional<std::string_view> no_password :
         {std::optional<std::string_view>(), {""}}) {
        EXPECT_EQ(console_output([&] { EXPECT_FALSE(update_default_user("boss", no_password)); }),
                  "");
    }
    EXPECT_EQ(query_value("SELECT count(*) FROM users"), "0");

    EXPECT_TRUE(update_default_user("boss", "s3cret"));
    const UserInfo first = get_default_user();
    ASSERT_TRUE(first.id.has_value());
    EXPECT_EQ(first.id->size(), 36u);
    EXPECT_EQ(first.username, "boss");
    EXPECT_TRUE(authenticate("boss", "s3cret"));
    EXPECT_TRUE(crypto::is_password_hash(stored_password("boss")));
}

TEST_F(Accounts, RenamingKeepsThePasswordAndANewPasswordReplacesIt) {
    ASSERT_TRUE(update_default_user("admin", "old-pass"));
    // Leaving out the password is fine once an account exists: only the name changes. With no
    // account the same call is refused, as the test above shows.
    ASSERT_TRUE(update_default_user("chief"));
    EXPECT_TRUE(authenticate("chief", "old-pass"));
    EXPECT_FALSE(authenticate("admin", "old-pass"));

    ASSERT_TRUE(update_default_user("chief", "new-pass"));
    EXPECT_TRUE(authenticate("chief", "new-pass"));
    EXPECT_FALSE(authenticate("chief", "old-pass"));
    // Three calls, one row: the later ones changed the account instead of adding others.
    EXPECT_EQ(query_value("SELECT count(*) FROM users"), "1");
}

TEST_F(Accounts, NamesAndPasswordsMatchOnlyExactly) {
    // Case and trailing spaces count in both fields, so neither may be folded or trimmed before
    // the comparison.
    static const struct {
        const char* username;
        const char* password;
        bool signs_in;
    } kCases[] = {
        {"admin", "Pass word", true},
        {"Admin", "Pass word", false},
        {"ADMIN", "Pass word", false},
        {"admin ", "Pass word", false},
        {"admin", "pass word", false},
        {"admin", "Pass word ", false},
        {"", "", false},
    };
    ASSERT_TRUE(update_default_user("admin", "Pass word"));
    for (const auto& c : kCases) {
        EXPECT_EQ(authenticate(c.username, c.password), c.signs_in)
            << "'" << c.username << "' / '" << c.password << "'";
    }
}

// The first account was renamed, and an older version's start with DEFAULT_ADMIN_PASSWORD added
// a second "admin" beside it.
class TwoAccounts : public Accounts {
  protected:
    // The second account goes in by SQL, since update_default_user would change the first one
    // instead. The rename has to come before it: user names are unique, and "admin" must be free.
    // A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(update_default_user("admin", "first-pass"));
        ASSERT_TRUE(update_default_user("chief"));
        sql::Connection db = get_connection();
        db.run("INSERT INTO users (id, username, password) VALUES ('u-2', 'admin', ?)",
               crypto::hash_password("second-pass"));
        ASSERT_EQ(query_value("SELECT count(*) FROM users"), "2");
    }
};

TEST_F(TwoAccounts, TheFirstAccountStaysFirstAndBothSignIn) {
    // The default account is the one created first, not the one that bears the name "admin".
    EXPECT_EQ(get_default_user().username, "chief");
    EXPECT_TRUE(authenticate("chief", "first-pass"));
    EXPECT_TRUE(authenticate("admin", "second-pass"));
    // "first-pass" moved with its account to the name "chief" and does not open the account that
    // now holds the old name.
    EXPECT_FALSE(authenticate("admin", "first-pass"));
}

TEST_F(TwoAccounts, TakingTheOtherAccountsNameChangesNeitherAccount) {
    // With rowid in the snapshot, a row that was deleted and inserted again under another rowid
    // would show up, not just a changed value.
    const auto before =
        query_rows("SELECT rowid, id, username, password FROM users ORDER BY rowid");
    // The store's own words for the refusal: SQLite's "UNIQUE constraint failed: users.username",
    // PostgreSQL's "duplicate key value violates unique constraint ...".
    const std::string output = console_output([] { EXPECT_FALSE(update_default_user("admin", "new-pass")); });
    EXPECT_THAT(output, ::testing::StartsWith("Error updating default user: "));
    EXPECT_THAT(output, ::testing::ContainsRegex("UNIQUE constraint failed: users.username|unique constraint"));
    // The password column is compared too: the refused name must not leave "new-pass" behind on
    // the first account.
    EXPECT_EQ(query_rows("SELECT rowid, id, username, password FROM users ORDER BY rowid"), before);
}

TEST_F(Accounts, APlainValueFromAnOlderDatabaseIsReplacedByAHashAtTheFirstSignIn) {
    execute_sql("INSERT INTO users (id, username, password) VALUES ('u-1', 'legacy', 'plain-old')");

    // A mere prefix of the plain value does not match, and a failed attempt must not set off the
    // replacement.
    EXPECT_FALSE(authenticate("legacy", "plain"));
    EXPECT_EQ(stored_password("legacy"), "plain-old");

    // This sign-in is checked against the plain value and then stores the hash; the repeated one
    // below has to pass against that hash.
    EXPECT_TRUE(authenticate("legacy", "plain-old"));
    const std::string upgraded = stored_password("legacy");
    EXPECT_TRUE(upgraded.starts_with("$argon2id$")) << upgraded;
    EXPECT_TRUE(authenticate("legacy", "plain-old"));
    EXPECT_FALSE(authenticate("legacy", upgraded));  // the hash itself is no password
}

TEST_F(Accounts, AWrongPasswordLeavesTheStoredHashAsItWas) {
    ASSERT_TRUE(update_default_user("admin", "right"));
    const std::string hash = stored_password("admin");
    // A wrong password is an ordinary answer, so nothing is printed.
    EXPECT_EQ(console_output([] { EXPECT_FALSE(authenticate("admin", "wrong")); }), "");
    EXPECT_FALSE(authenticate("nobody", "right"));
    // The hashes are salted, so hashing the same password again would give another text; an equal
    // text shows that nothing was written.
    EXPECT_EQ(stored_password("admin"), hash);
}

}  // namespace
}  // namespace vextora
