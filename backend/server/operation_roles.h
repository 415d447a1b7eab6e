// Who may call what on the team server: every operation the pages call, with the roles allowed
// to call it. An operation that is not in the table is refused, so a new operation of the bridge
// stays closed on the server until someone decides who may call it. Constant tables: safe from
// every thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/team_accounts.h"

namespace vextora {

// How the server answers an operation: through the account's bridge, or by itself (sign-in,
// sessions, analyses as jobs), or not at all because it only makes sense in the window (its
// dialogs, the desktop's file manager, the first account of a new installation).
enum class OperationRoute { bridge, server, window_only };

struct OperationAccess {
    OperationRoute route = OperationRoute::bridge;
    bool needs_session = true;  // false only for the sign-in page's own calls
    std::vector<AccountRole> roles;    // who may call it; empty for what needs no session
};

// The access of a named operation, or nullopt for a name the server does not know.
std::optional<OperationAccess> operation_access(std::string_view operation);

// Whether the role may call the operation (false for an unknown one).
bool may_call(AccountRole role, std::string_view operation);

// Whether the role may upload a file (POST /upload): what analysts do.
bool may_upload(AccountRole role);

// Every operation the table names, for checks that none of the bridge's is forgotten.
std::vector<std::string_view> listed_operations();

}  // namespace vextora
