// `vextora users ...` as an administrator runs it on the server's machine: the real executable in
// a child process, the password on standard input.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/team_accounts.h"
#include "core/storage/database.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using ::testing::HasSubstr;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::query_value;
using testing::run_process;
using testing::TempAppRoot;
using testing::vextora_executable;

// Each call to users() starts a new process, so accounts last from one call to the next only
// through what is stored under root_. The tests check the outcome both in the command's output and
// by reading the stored accounts from this process.
class UserCommands : public ::testing::Test {
  protected:
    // The arguments are taken by value because the executable and "users" are put in front of
    // them; the caller's list, such as a row of the refusal table, stays as it was. With the
    // default input the child gets no password line.
    ProcessResult users(std::vector<std::string> arguments, std::string input = "") {
        arguments.insert(arguments.begin(), {vextora_executable(), "users"});
        ProcessOptions options;
        options.environment.emplace("VEXTORA_HOME", root_.path().string());
        options.working_directory = root_.path();
        options.input = std::move(input);
        return run_process(arguments, options);
    }

    // GoogleTest builds a new fixture for each test, so no account carries over from one test to
    // another.
    TempAppRoot root_;
};

TEST_F(UserCommands, AnAdminAddsListsChangesAndRemovesAccounts) {
    ProcessResult added = users({"add", "ada", "--role", "admin"}, "a long passphrase\n");
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "Account ada added as admin.\n");
    EXPECT_EQ(users({"add", "vic", "--role", "viewer"}, "another passphrase\r\n").exit_code, 0);
    EXPECT_EQ(users({"list"}).out, "ada\tadmin\nvic\tviewer\n");

    // The password is stored only as a hash, and signs in as typed.
    EXPECT_THAT(query_value("SELECT password FROM users WHERE username = 'vic'"), ::testing::StartsWith("$argon2id$"));
    // The password was piped in with "\r\n" after it and signs in without it, so the line ending
    // is not part of what was hashed.
    EXPECT_TRUE(authenticate("vic", "another passphrase"));

    EXPECT_EQ(users({"set-role", "vic", "analyst"}).out, "Account vic is now analyst.\n");
    EXPECT_EQ(find_account("vic")->role, AccountRole::analyst);
    // vic can go because ada is still an admin; the next test shows the last admin being refused.
    EXPECT_EQ(users({"remove", "vic"}).out, "Account vic removed; its sessions ended.\n");
    EXPECT_EQ(users({"list"}).out, "ada\tadmin\n");
}

TEST_F(UserCommands, RefusalsSayWhyAndChangeNothing) {
    // An assertion, since the cases below need ada to exist as the only admin: the duplicate name
    // and both "last admin" refusals depend on it.
    ASSERT_EQ(users({"add", "ada", "--role", "admin"}, "a long passphrase\n").exit_code, 0);
    static const struct {
        std::vector<std::string> arguments;
        const char* input;
        // 1 when the command is refused for its values or the stored accounts, 2 when a required
        // option is missing.
        int exit_code;
        const char* said;
    } kCases[] = {
        {{"add", "ana", "--role", "analyst"}, "short\n", 1, "at least 10 characters"},
        {{"add", "ana", "--role", "owner"}, "a long passphrase\n", 1, "unknown role 'owner'"},
        {{"add", "ada", "--role", "viewer"}, "a long passphrase\n", 1, "exists already"},
        {{"add", " ana", "--role", "viewer"}, "a long passphrase\n", 1, "blank"},
        {{"add", "ana", "--role", "viewer"}, "", 1, "standard input ended"},
        {{"set-role", "ada", "viewer"}, "", 1, "last admin"},
        {{"remove", "ada"}, "", 1, "last admin"},
        {{"remove", "nobody"}, "", 1, "no account named nobody"},
        {{"add", "ana"}, "", 2, "--role is required"},
    };
    for (const auto& c : kCases) {
        const ProcessResult result = users(c.arguments, c.input);
        // The label reads the first two arguments, so every row needs at least two.
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_THAT(result.err, HasSubstr(c.said)) << c.arguments[0] << " " << c.arguments[1];
    }
    // One check after all the rows: an ana added by mistake, or ada removed or demoted, would show
    // here.
    EXPECT_EQ(users({"list"}).out, "ada\tadmin\n");
}

}  // namespace
}  // namespace vextora
