// The accounts of the team server: each with a role that says what it may do. The window's
// single account is one of them (an account from before roles reads as admin). Every operation
// takes its own connection, as all of storage does: safe from several threads and processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

// admin: accounts, settings and keys, and all an analyst does; analyst: uploads, analyses,
// columns, triage and exports; viewer: reads, filters and exports.
enum class AccountRole { admin, analyst, viewer };

std::string_view account_role_name(AccountRole role);
// The role of its name ("admin", "analyst", "viewer"), or nullopt for any other text.
std::optional<AccountRole> parse_account_role(std::string_view name);
// The role as the users table holds it: NULL (an account from before roles, the window's own) is
// admin, and a text this version does not know (written by some later version) is viewer.
AccountRole stored_account_role(const std::optional<std::string>& stored);

struct TeamAccount {
    std::string id;
    std::string username;
    AccountRole role = AccountRole::viewer;
};

// Every account, in the order they were made. Throws on a database failure.
std::vector<TeamAccount> list_accounts();

// The account of exactly this name, or nullopt. Throws on a database failure.
std::optional<TeamAccount> find_account(std::string_view username);

// Why the name cannot be an account's ("" when it can): empty, control characters, blanks at
// either end, longer than 64 characters.
std::string username_problem(std::string_view username);

// Adds an account with a hash of the password. Throws std::invalid_argument for a name or
// password the rules refuse (the window's password rule, app/sign_in.h) or a name that is taken, and on a database failure.
TeamAccount add_account(std::string_view username, std::string_view password, AccountRole role);

// Gives the account another role. False when no account has the name; throws on failure.
// Refuses (std::invalid_argument) to take the last admin's role away, which would leave
// nobody able to manage the accounts.
bool set_account_role(std::string_view username, AccountRole role);

// Removes the account and ends its sessions. False when no account has the name; throws on
// failure, and (std::invalid_argument) for the last admin.
bool remove_account(std::string_view username);

}  // namespace vextora
