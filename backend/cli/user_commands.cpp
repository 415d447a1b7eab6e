/*
 * Manages the team server's accounts from the command line: add, list, change role, remove. A role
 * name is parsed first, and an unknown one ends the command before anything is asked or changed.
 * The account call itself runs inside a shared wrapper that turns an exception into an error line
 * and status 1, so failures further down, two differing passwords included, are simply thrown.
 */
#include "cli/user_commands.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "app/team_accounts.h"
#include "core/console.h"
#include "platform/terminal.h"

namespace vextora {
namespace {

// The role of its name; says why not and answers nullopt for any other text.
std::optional<AccountRole> role_or_say_why(const std::string& name) {
    const std::optional<AccountRole> role = parse_account_role(name);
    if (!role) print_error_line("Error: unknown role '" + name + "' (admin, analyst or viewer).");
    return role;
}

std::string password_for(const std::string& username) {
    // Piped input is read once, with no prompt and no repeat, so a script can supply the password;
    // at a terminal the repeat catches typing errors that go unseen without echo.
    if (!terminal::standard_input_is_terminal()) return terminal::read_line();
    const std::string first = terminal::read_hidden_line("Password for " + username + ": ");
    const std::string again = terminal::read_hidden_line("The same password again: ");
    if (first != again) throw std::invalid_argument("The two passwords are not the same.");
    return first;
}

// Runs one account change; a failure is said on standard error and gives 1.
template <class Body>
int contained(Body&& body) {
    try {
        // The body's own status passes through, so an unknown account can give 1 without an
        // exception.
        return body();
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
}

}  // namespace

int add_user_command(const std::string& username, const std::string& role_text) {
    const std::optional<AccountRole> role = role_or_say_why(role_text);
    if (!role) return 1;
    return contained([&] {
        // password_for is called within the wrapper because it throws when the two entries differ;
        // the account is then not added.
        const TeamAccount account = add_account(username, password_for(username), *role);
        print_line("Account " + account.username + " added as " + std::string(account_role_name(account.role)) + ".");
        return 0;
    });
}

int list_users_command() {
    return contained([] {
        // With no accounts nothing is printed and the status is still 0.
        for (const TeamAccount& account : list_accounts()) {
            print_line(account.username + "\t" + std::string(account_role_name(account.role)));
        }
        return 0;
    });
}

int set_user_role_command(const std::string& username, const std::string& role_text) {
    const std::optional<AccountRole> role = role_or_say_why(role_text);
    if (!role) return 1;
    return contained([&] {
        if (!set_account_role(username, *role)) {
            print_error_line("Error: no account named " + username + ".");
            return 1;
        }
        print_line("Account " + username + " is now " + std::string(account_role_name(*role)) + ".");
        return 0;
    });
}

int remove_user_command(const std::string& username) {
    return contained([&] {
        if (!remove_account(username)) {
            print_error_line("Error: no account named " + username + ".");
            return 1;
        }
        print_line("Account " + username + " removed; its sessions ended.");
        return 0;
    });
}

}  // namespace vextora
