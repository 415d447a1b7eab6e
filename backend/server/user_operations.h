// The users page's operations, which the team server answers for admins: the team's accounts with
// their roles, and adding, changing and removing one. Each answers as the bridge's actions do,
// {"status": "success", ...} or {"status": "error", "message": ...}, logs what it changed in the
// name of the admin who did it, and never answers a password or its hash. Safe from several
// threads: every call takes its own connection.
#pragma once

#include <string_view>

#include "app/api.h"
#include "platform/json_text.h"

namespace vextora {

// True for list_users, add_user, set_user_role and remove_user.
bool is_user_operation(std::string_view operation);

// list_users [] → {"status", "users": [{"username", "role"}, ...]} in the order they were made;
// add_user [name, password, role]; set_user_role [name, role]; remove_user [name]. `admin` is the
// bridge of the admin who calls: the activity log names them.
Json call_user_operation(std::string_view operation, const Json& arguments, Api& admin);

}  // namespace vextora
