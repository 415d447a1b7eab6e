// Calls of the bridge's operations by name, as the page makes them.
#include <functional>
#include <unordered_map>

#include "app/api.h"

namespace vextora {
namespace {

using Operation = std::function<Json(Api&, const Json& arguments)>;

// The argument at a position, or null when the page passed fewer.
const Json& argument(const Json& arguments, size_t index) {
    // Static because a reference to it is returned: a local null would be gone before the
    // operation could read it.
    static const Json kAbsent = nullptr;
    // With arguments ["anna"], index 0 gives "anna" and index 1 gives null, so login then refuses
    // the missing password in text_argument. Arguments that are not an array give null at every
    // position instead of throwing. Both branches are const Json objects, so the result refers to
    // the original value without a copy, and the caller must keep arguments alive while using it.
    return arguments.is_array() && index < arguments.size() ? arguments[index] : kAbsent;
}

// The single list behind both page_operations and call: an entry added here is at once listed and
// callable, and a method left out can't be reached by name. The table is built on first use and
// never changes afterwards, which call relies on when it keeps pointers into it. Each entry picks
// its arguments by position; extra ones are ignored, and missing ones arrive as null for the
// operation to judge.
const std::vector<std::pair<std::string, Operation>>& operation_table() {
    static const std::vector<std::pair<std::string, Operation>> kOperations = {
        {"login", [](Api& api, const Json& a) { return api.login(argument(a, 0), argument(a, 1)); }},
        {"log_activity",
         [](Api& api, const Json& a) {
             // log_activity returns nothing, but an Operation must answer a Json, so the page gets
             // null. log_custom_activity does the same logging and answers true.
             api.log_activity(argument(a, 0));
             return Json(nullptr);
         }},
        {"get_activities", [](Api& api, const Json&) { return api.get_activities(); }},
        {"clear_activities", [](Api& api, const Json&) { return api.clear_activities(); }},
        {"log_custom_activity", [](Api& api, const Json& a) { return Json(api.log_custom_activity(argument(a, 0))); }},
        {"needs_first_account", [](Api& api, const Json&) { return Json(api.needs_first_account()); }},
        {"create_first_account",
         [](Api& api, const Json& a) { return api.create_first_account(argument(a, 0), argument(a, 1)); }},
        {"get_settings", [](Api& api, const Json&) { return api.get_settings(); }},
        {"save_settings", [](Api& api, const Json& a) { return api.save_settings(argument(a, 0)); }},
        {"get_files", [](Api& api, const Json&) { return api.get_files(); }},
        {"get_command_line_analyses", [](Api& api, const Json&) { return api.get_command_line_analyses(); }},
        {"upload_csv", [](Api& api, const Json&) { return api.upload_csv(); }},
        {"analyze_file", [](Api& api, const Json& a) { return api.analyze_file(argument(a, 0), argument(a, 1)); }},
        {"delete_file", [](Api& api, const Json& a) { return api.delete_file(argument(a, 0)); }},
        {"get_analysis_progress", [](Api& api, const Json&) { return api.get_analysis_progress(); }},
        {"get_products", [](Api& api, const Json&) { return api.get_products(); }},
        {"create_product", [](Api& api, const Json& a) { return api.create_product(argument(a, 0)); }},
        {"rename_product", [](Api& api, const Json& a) { return api.rename_product(argument(a, 0), argument(a, 1)); }},
        {"merge_products", [](Api& api, const Json& a) { return api.merge_products(argument(a, 0), argument(a, 1)); }},
        {"move_file_to_product",
         [](Api& api, const Json& a) { return api.move_file_to_product(argument(a, 0), argument(a, 1)); }},
        {"get_file_columns", [](Api& api, const Json& a) { return api.get_file_columns(argument(a, 0)); }},
        {"set_file_columns",
         [](Api& api, const Json& a) { return api.set_file_columns(argument(a, 0), argument(a, 1)); }},
        {"get_language_mix",
         [](Api& api, const Json& a) { return api.get_language_mix(argument(a, 0), argument(a, 1)); }},
        {"get_analysis_info", [](Api& api, const Json& a) { return api.get_analysis_info(argument(a, 0)); }},
        {"cancel_analysis", [](Api& api, const Json& a) { return api.cancel_analysis(argument(a, 0)); }},
        {"estimate_analysis", [](Api& api, const Json& a) { return api.estimate_analysis(argument(a, 0)); }},
        {"analyze_file_as_batch_job",
         [](Api& api, const Json& a) { return api.analyze_file_as_batch_job(argument(a, 0), argument(a, 1)); }},
        {"resume_batch_jobs", [](Api& api, const Json&) { return api.resume_batch_jobs(); }},
        {"get_dashboard", [](Api& api, const Json& a) { return api.get_dashboard(argument(a, 0)); }},
        {"get_kpi", [](Api& api, const Json& a) { return api.get_kpi(argument(a, 0)); }},
        {"get_matrix", [](Api& api, const Json& a) { return api.get_matrix(argument(a, 0)); }},
        {"get_issues", [](Api& api, const Json& a) { return api.get_issues(argument(a, 0)); }},
        {"get_suggestions", [](Api& api, const Json& a) { return api.get_suggestions(argument(a, 0)); }},
        {"mark_issue_status",
         [](Api& api, const Json& a) { return Json(api.mark_issue_status(argument(a, 0), argument(a, 1))); }},
        {"get_clusters_detail", [](Api& api, const Json& a) { return api.get_clusters_detail(argument(a, 0)); }},
        {"get_sentiment", [](Api& api, const Json& a) { return api.get_sentiment(argument(a, 0)); }},
        {"get_trend", [](Api& api, const Json& a) { return api.get_trend(argument(a, 0)); }},
        {"get_recommendations", [](Api& api, const Json& a) { return api.get_recommendations(argument(a, 0)); }},
        {"get_dashboard_view", [](Api& api, const Json& a) { return api.get_dashboard_view(argument(a, 0)); }},
        {"get_issue_trends",
         [](Api& api, const Json& a) { return api.get_issue_trends(argument(a, 0), argument(a, 1), argument(a, 2)); }},
        {"get_issue_texts",
         [](Api& api, const Json& a) { return api.get_issue_texts(argument(a, 0), argument(a, 1)); }},
        {"export_dashboard", [](Api& api, const Json& a) { return api.export_dashboard(argument(a, 0)); }},
        {"export_csv", [](Api& api, const Json& a) { return api.export_csv(argument(a, 0)); }},
        {"export_texts_csv", [](Api& api, const Json& a) { return api.export_texts_csv(argument(a, 0)); }},
        {"get_recent_exports", [](Api& api, const Json&) { return api.get_recent_exports(); }},
        {"logout", [](Api& api, const Json&) { return Json(api.logout()); }},
        {"open_export", [](Api& api, const Json& a) { return api.open_export(argument(a, 0), argument(a, 1)); }},
        {"get_signed_in_user", [](Api& api, const Json&) { return api.get_signed_in_user(); }},
        {"get_sign_in_wait", [](Api& api, const Json& a) { return api.get_sign_in_wait(argument(a, 0)); }},
    };
    return kOperations;
}

}  // namespace

// Names in the order of the table, copied once on the first call. The list lives until the program
// ends, so callers may keep the reference.
const std::vector<std::string>& Api::page_operations() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names;
        for (const auto& [name, operation] : operation_table()) names.push_back(name);
        return names;
    }();
    return kNames;
}

// Looks the name up in an index built on the first call and runs the operation on this bridge.
// Sign-in is not checked here: operations such as get_kpi test it themselves, so a new entry that
// needs a signed-in user has to do the same. Exceptions are not caught here either, so containing
// a failure is the operation's task, as guarded does for the dashboard views.
Json Api::call(const std::string& operation, const Json& arguments) {
    static const std::unordered_map<std::string, const Operation*> kByName = [] {
        std::unordered_map<std::string, const Operation*> by_name;
        // The address is that of the table's own element, because the loop binds by const
        // reference. Binding by value would store pointers to loop copies that are gone after each
        // round. If a name stood in the table twice, emplace would keep the first entry, while
        // page_operations would list both.
        for (const auto& [name, op] : operation_table()) by_name.emplace(name, &op);
        return by_name;
    }();
    const auto found = kByName.find(operation);
    // An unknown name answers null instead of throwing. The page can't tell this from an operation
    // whose own answer is null, such as log_activity.
    if (found == kByName.end()) return nullptr;
    return (*found->second)(*this, arguments);
}

// Gives any operation's answer as JSON text, with a second pointer for a gzipped form. "logout"
// yields the text true and a null second pointer, and an unknown name yields the text null, so
// callers must expect the gzipped form to be absent.
Api::AnswerText Api::call_as_text(const std::string& operation, const Json& arguments) {
    // Tested before the general path because the table's entry of the same name would build a Json
    // value and serialize it again, with no gzipped text. Both routes pass only the first
    // argument, so the filter is the same either way.
    if (operation == "get_dashboard_view") return get_dashboard_view_text(argument(arguments, 0));
    return AnswerText{std::make_shared<const std::string>(to_json_text(call(operation, arguments))), nullptr};
}

}  // namespace vextora
