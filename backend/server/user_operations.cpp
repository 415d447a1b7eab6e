/*
 * Lists, adds, re-roles and removes team accounts on behalf of JSON calls. call_user_operation
 * picks a handler by name, and the handler reads its arguments by position, checks them and hands
 * the change to the account functions. Replies are JSON objects whose status is success or error,
 * and exceptions derived from std::exception become error replies too. Nothing is kept here
 * between calls.
 */
#include "server/user_operations.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "app/team_accounts.h"

namespace vextora {
namespace {

Json success() { return Json{{"status", "success"}}; }
Json error(const std::string& message) { return Json{{"status", "error"}, {"message", message}}; }

// Gives nullopt for a non-array, an index past the end or a non-string value, so handlers need no
// type checks: with ["ann", 5], index 0 yields "ann" and indexes 1 and 2 yield nothing.
std::optional<std::string> text_argument(const Json& arguments, size_t index) {
    if (!arguments.is_array() || index >= arguments.size() || !arguments[index].is_string()) return std::nullopt;
    return arguments[index].get<std::string>();
}

Json list_users() {
    // Starts as an array because a default Json is null; with no accounts the reply still carries
    // [].
    Json users = Json::array();
    for (const TeamAccount& account : list_accounts()) {
        users.push_back(Json{{"username", account.username}, {"role", account_role_name(account.role)}});
    }
    return Json{{"status", "success"}, {"users", users}};
}

Json add_user(const Json& arguments, Api& admin) {
    const auto name = text_argument(arguments, 0);
    const auto password = text_argument(arguments, 1);
    const auto role = parse_account_role(text_argument(arguments, 2).value_or(""));
    // Tested before the role, so ["ann"] gets the usage message rather than the one about roles.
    if (!name || !password) return error("add_user takes [name, password, role].");
    if (!role) return error("The role must be admin, analyst or viewer.");
    const TeamAccount account = add_account(*name, *password, *role);
    // Logged only after add_account returns; a refusal throws past this line and leaves no such
    // entry.
    admin.log_activity("Added the account " + account.username + " as " + std::string(account_role_name(*role)) + ".");
    return success();
}

Json set_user_role(const Json& arguments, Api& admin) {
    const auto name = text_argument(arguments, 0);
    const auto role = parse_account_role(text_argument(arguments, 1).value_or(""));
    if (!name) return error("set_user_role takes [name, role].");
    if (!role) return error("The role must be admin, analyst or viewer.");
    // A false result means no such account; other refusals arrive as exceptions and are answered
    // in call_user_operation.
    if (!set_account_role(*name, *role)) return error("No account is named " + *name + ".");
    admin.log_activity("The account " + *name + " is now " + std::string(account_role_name(*role)) + ".");
    return success();
}

Json remove_user(const Json& arguments, Api& admin) {
    const auto name = text_argument(arguments, 0);
    if (!name) return error("remove_user takes [name].");
    if (!remove_account(*name)) return error("No account is named " + *name + ".");
    admin.log_activity("Removed the account " + *name + "; its sessions ended.");
    return success();
}

}  // namespace

// Keep these names in step with the dispatch in call_user_operation: one added only here would be
// answered as unknown.
bool is_user_operation(std::string_view operation) {
    return operation == "list_users" || operation == "add_user" || operation == "set_user_role" ||
           operation == "remove_user";
}

// The std::invalid_argument handler must stay first, since the std::exception one would also match
// it and log a plain refusal as an error.
Json call_user_operation(std::string_view operation, const Json& arguments, Api& admin) {
    try {
        if (operation == "list_users") return list_users();
        if (operation == "add_user") return add_user(arguments, admin);
        if (operation == "set_user_role") return set_user_role(arguments, admin);
        if (operation == "remove_user") return remove_user(arguments, admin);
        return error("Unknown operation: " + std::string(operation));
    } catch (const std::invalid_argument& refused) {
        // The rules' own words: a taken name, a short password, the last admin.
        return error(refused.what());
    } catch (const std::exception& e) {
        admin.log_activity(std::string("Error changing the accounts: ") + e.what());
        return error(std::string("The accounts could not be changed: ") + e.what());
    }
}

}  // namespace vextora
