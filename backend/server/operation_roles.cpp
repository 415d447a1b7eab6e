/*
 * Answers who may call an operation from one constant table that pairs each name with a route, a
 * session requirement and a list of roles. operation_access() looks a name up, and may_call()
 * turns the entry found into yes or no for a role. Uploads have no usable entry in the table, so
 * may_upload() reads the analysts' role list directly. Nothing changes after the table is built,
 * so the lookups take no lock.
 */
#include "server/operation_roles.h"

#include <algorithm>
#include <utility>

namespace vextora {
namespace {

// A role has no rank here: each list names every role it admits, so admin has to stand in all
// three.
const std::vector<AccountRole> kEveryone = {AccountRole::admin, AccountRole::analyst, AccountRole::viewer};
const std::vector<AccountRole> kAnalysts = {AccountRole::admin, AccountRole::analyst};
const std::vector<AccountRole> kAdmins = {AccountRole::admin};

OperationAccess through_bridge(const std::vector<AccountRole>& roles) { return {OperationRoute::bridge, true, roles}; }
OperationAccess by_server(const std::vector<AccountRole>& roles) { return {OperationRoute::server, true, roles}; }
// The role list can stay empty because may_call() accepts a call that needs no session before it
// looks at roles.
OperationAccess before_sign_in() { return {OperationRoute::server, false, {}}; }
// Closed to every role: may_call() refuses this route first, and the empty list would match no
// role either.
OperationAccess window_only() { return {OperationRoute::window_only, true, {}}; }

const std::vector<std::pair<std::string_view, OperationAccess>>& access_table() {
    // Built once, at the first call; the language makes that safe even when several threads arrive
    // together. The names are views of string literals, so they stay valid for the whole run.
    static const std::vector<std::pair<std::string_view, OperationAccess>> kTable = {
        // Signing in and out; the sign-in page asks these before any session exists.
        {"login", before_sign_in()},
        {"get_sign_in_wait", before_sign_in()},
        {"needs_first_account", before_sign_in()},
        {"logout", by_server(kEveryone)},
        {"get_signed_in_user", by_server(kEveryone)},
        // Analyses run as jobs of the server; any page may follow them.
        {"analyze_file", by_server(kAnalysts)},
        {"analyze_file_as_batch_job", by_server(kAnalysts)},
        {"cancel_analysis", by_server(kAnalysts)},
        {"get_analysis_progress", by_server(kEveryone)},
        {"get_job", by_server(kEveryone)},
        // Reading, filtering and exporting: every role.
        {"log_activity", through_bridge(kEveryone)},
        {"log_custom_activity", through_bridge(kEveryone)},
        {"get_activities", through_bridge(kEveryone)},
        {"get_settings", through_bridge(kEveryone)},  // the key only masked
        {"get_files", through_bridge(kEveryone)},
        {"get_command_line_analyses", through_bridge(kEveryone)},
        {"get_products", through_bridge(kEveryone)},
        {"get_file_columns", through_bridge(kEveryone)},
        {"get_language_mix", through_bridge(kEveryone)},
        {"get_analysis_info", through_bridge(kEveryone)},
        {"get_dashboard", through_bridge(kEveryone)},
        {"get_kpi", through_bridge(kEveryone)},
        {"get_matrix", through_bridge(kEveryone)},
        {"get_issues", through_bridge(kEveryone)},
        {"get_suggestions", through_bridge(kEveryone)},
        {"get_clusters_detail", through_bridge(kEveryone)},
        {"get_sentiment", through_bridge(kEveryone)},
        {"get_trend", through_bridge(kEveryone)},
        {"get_recommendations", through_bridge(kEveryone)},
        {"get_dashboard_view", through_bridge(kEveryone)},
        {"get_issue_trends", through_bridge(kEveryone)},
        {"get_issue_texts", through_bridge(kEveryone)},
        {"export_dashboard", by_server(kEveryone)},
        {"export_csv", by_server(kEveryone)},
        {"export_texts_csv", by_server(kEveryone)},
        {"get_recent_exports", by_server(kEveryone)},
        // Uploads (POST /upload), analyses, columns, products and triage: analysts.
        {"estimate_analysis", through_bridge(kAnalysts)},
        {"resume_batch_jobs", by_server(kAnalysts)},
        {"delete_file", through_bridge(kAnalysts)},
        {"set_file_columns", through_bridge(kAnalysts)},
        {"create_product", through_bridge(kAnalysts)},
        {"rename_product", through_bridge(kAnalysts)},
        {"merge_products", through_bridge(kAnalysts)},
        {"move_file_to_product", through_bridge(kAnalysts)},
        {"mark_issue_status", through_bridge(kAnalysts)},
        // Settings, keys, the shared log and the team's accounts: admins.
        {"save_settings", through_bridge(kAdmins)},
        {"clear_activities", through_bridge(kAdmins)},
        {"list_users", by_server(kAdmins)},
        {"add_user", by_server(kAdmins)},
        {"set_user_role", by_server(kAdmins)},
        {"remove_user", by_server(kAdmins)},
        // The window's own: its open and save dialogs, the desktop's file manager, the first
        // account of a new installation (on the server: `vextora users add`).
        {"upload_csv", window_only()},
        {"open_export", window_only()},
        {"create_first_account", window_only()},
    };
    return kTable;
}

}  // namespace

// Compares names exactly, from the top of the table, and returns a copy of the first match. A name
// entered twice would therefore follow its upper entry only.
std::optional<OperationAccess> operation_access(std::string_view operation) {
    for (const auto& entry : access_table()) {
        if (entry.first == operation) return entry.second;
    }
    return std::nullopt;
}

bool may_call(AccountRole role, std::string_view operation) {
    const std::optional<OperationAccess> access = operation_access(operation);
    // This test has to come first: access is dereferenced below, and an unknown name leaves it
    // empty.
    if (!access || access->route == OperationRoute::window_only) return false;
    // The role does not matter here: "login" is allowed for any value passed in.
    if (!access->needs_session) return true;
    // For example, a viewer asking for "delete_file" is refused, as its list holds only admin and
    // analyst, while "get_files" lists all three.
    return std::find(access->roles.begin(), access->roles.end(), role) != access->roles.end();
}

// Separate from may_call(), which refuses "upload_csv" even to an admin because that entry belongs
// to the window.
bool may_upload(AccountRole role) { return std::find(kAnalysts.begin(), kAnalysts.end(), role) != kAnalysts.end(); }

// Keeps the table's order and includes the window-only names, so being listed here does not mean
// that may_call() accepts the operation.
std::vector<std::string_view> listed_operations() {
    std::vector<std::string_view> names;
    for (const auto& entry : access_table()) names.push_back(entry.first);
    return names;
}

}  // namespace vextora
