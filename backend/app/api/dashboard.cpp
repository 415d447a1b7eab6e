// The dashboard's operations: each reads one file's stored clusters through a DashboardQuery and
// answers with one view; get_dashboard answers every view of one refresh from a single load.
// Marking an issue's status is the one write.
#include "app/api.h"
#include "app/api/api_support.h"
#include "app/dashboard_query.h"
#include "core/guard.h"
#include "core/storage/database.h"

namespace vextora {
namespace {

using api_support::text_argument;

Json zero_sentiment() { return Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}}; }

Json empty_trend() {
    return Json{{"labels", Json::array()}, {"positive", Json::array()}, {"neutral", Json::array()},
                {"negative", Json::array()}};
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> Api::_extract_params(const Json& filter_params) {
    // Null, false, zero, empty text and an empty list or map all mean "no filter".
    const bool empty = filter_params.is_null() || (filter_params.is_boolean() && !filter_params.get<bool>()) ||
                       (filter_params.is_number() && filter_params.get<double>() == 0.0) ||
                       (filter_params.is_string() && filter_params.get_ref<const std::string&>().empty()) ||
                       ((filter_params.is_array() || filter_params.is_object()) && filter_params.empty());
    if (empty) return {};
    if (!filter_params.is_object()) {
        throw std::invalid_argument("filter_params must be a map, not " + std::string(filter_params.type_name()));
    }
    const auto optional_text = [&](const char* key) -> std::optional<std::string> {
        const auto found = filter_params.find(key);
        if (found == filter_params.end() || found->is_null()) return std::nullopt;
        return text_argument(*found, key);
    };
    return {optional_text("file_id"), optional_text("status")};
}

template <class View>
Json Api::dashboard_view(const char* failure_line, Json fallback, const Json& filter_params, View&& view) {
    return guarded(failure_line, std::move(fallback), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        return view(DashboardQuery(file_id, status));
    });
}

Json Api::get_dashboard(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return dashboard_view("Error in get_dashboard", Json::object(), filter_params,
                          [](const DashboardQuery& query) { return query.everything(); });
}

Json Api::get_kpi(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return dashboard_view("Error in get_kpi", Json::object(), filter_params,
                          [](const DashboardQuery& query) { return query.kpi(); });
}

Json Api::get_matrix(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return dashboard_view("Error in get_matrix", Json::array(), filter_params,
                          [](const DashboardQuery& query) { return query.matrix(); });
}

Json Api::get_issues(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return dashboard_view("Error in get_issues", Json::array(), filter_params,
                          [](const DashboardQuery& query) { return query.issues(); });
}

Json Api::get_suggestions(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return dashboard_view("Error in get_suggestions", Json::array(), filter_params,
                          [](const DashboardQuery& query) { return query.suggestions(); });
}

Json Api::get_clusters_detail(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return dashboard_view("Error in get_clusters_detail", Json::array(), filter_params,
                          [](const DashboardQuery& query) { return query.clusters_detail(); });
}

Json Api::get_sentiment(const Json& filter_params) {
    if (!signed_in()) return zero_sentiment();
    return dashboard_view("Error in get_sentiment", zero_sentiment(), filter_params,
                          [](const DashboardQuery& query) { return query.sentiment(); });
}

Json Api::get_trend(const Json& filter_params) {
    if (!signed_in()) return empty_trend();
    return dashboard_view("Error in get_trend", empty_trend(), filter_params,
                          [](const DashboardQuery& query) { return query.trend(); });
}

Json Api::get_recommendations(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return dashboard_view("Error in get_recommendations", Json::array(), filter_params,
                          [](const DashboardQuery& query) { return query.recommendations(); });
}

bool Api::mark_issue_status(const Json& issue_id, const Json& status) {
    if (!signed_in()) return false;
    return guarded("Error marking issue", false, [&] {
        const std::string id = text_argument(issue_id, "issue_id");
        const std::string new_status = text_argument(status, "status");
        const bool updated = update_cluster_status(id, new_status);
        if (updated) {
            // The page names the issue by its topic, which the entry carries beside its text.
            const std::optional<std::string> topic = topic_of_cluster(id);
            activity_log_.log("Marked issue " + id + " as " + new_status + ".",
                              topic ? Json{{"topic", *topic}} : Json(nullptr));
        }
        return updated;
    });
}

}  // namespace vextora
