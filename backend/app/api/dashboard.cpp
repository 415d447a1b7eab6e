// The dashboard's operations: each reads one file's stored clusters through a DashboardQuery and
// answers with one view; get_dashboard and get_dashboard_view answer every view of one refresh
// from a single load. Marking an issue's status is the one write.
#include "app/api.h"
#include "app/api/api_support.h"
#include "app/dashboard_filter.h"
#include "app/dashboard_pages.h"
#include "app/dashboard_query.h"
#include "core/guard.h"
#include "core/storage/database.h"

namespace vextora {
namespace {

using api_support::text_argument;

// Used by get_sentiment both when signed out and when the query fails, so the page finds all three
// counts in either case.
Json zero_sentiment() { return Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}}; }

// The answer of get_issue_trends when signed out or after a failure. Its period reads "day"
// whatever was asked for, and the empty lists let the page draw nothing without checking for
// missing keys.
Json empty_issue_trends() {
    return Json{{"period", "day"}, {"buckets", Json::array()}, {"totals", Json::array()}, {"last_quarter_from", nullptr},
                {"series", Json::array()}};
}

Json empty_trend() {
    return Json{{"labels", Json::array()}, {"positive", Json::array()}, {"neutral", Json::array()},
                {"negative", Json::array()}};
}

}  // namespace

// Uses the same reader as the views, so file and status are understood here exactly as they are
// there. The two values are moved out of the local filter, and an absent one comes back as an
// empty optional.
std::pair<std::optional<std::string>, std::optional<std::string>> Api::_extract_params(const Json& filter_params) {
    // Null, false, zero, empty text and an empty list or map all mean "no filter".
    DashboardFilter filter = read_dashboard_filter(filter_params);
    return {std::move(filter.file_id), std::move(filter.status)};
}

// Common path of the single-view operations: read the filter, build a query, hand it to the view.
// The filter is read inside guarded, so a malformed one ends in the fallback just like a failed
// load. The query is a temporary that ends with the call, so a view must return its own data and
// keep no reference to it.
template <class View>
Json Api::dashboard_view(const char* failure_line, Json fallback, const Json& filter_params, View&& view,
                         bool compared) {
    return guarded(failure_line, std::move(fallback), [&] {
        return view(DashboardQuery(read_dashboard_filter(filter_params),
                                   compared ? DashboardQuery::Comparison::wanted : DashboardQuery::Comparison::none));
    });
}

// An empty map stands for both signed out and failed; only the failure goes through guarded with
// its console label. The final true asks for the comparison, as in get_kpi and get_dashboard_view.
Json Api::get_dashboard(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return dashboard_view("Error in get_dashboard", Json::object(), filter_params,
                          [](const DashboardQuery& query) { return query.everything(); }, true);
}

Json Api::get_kpi(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return dashboard_view("Error in get_kpi", Json::object(), filter_params,
                          [](const DashboardQuery& query) { return query.kpi(); }, true);
}

// No comparison is requested, which holds for the other list views below as well. The fallback is
// a list, so a page that loops over the rows needs no special case for a failure.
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

// The fallback keeps the labels and the three series all empty, and therefore equal in length, as
// a chart needs them.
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

Json Api::get_dashboard_view(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return dashboard_view("Error in get_dashboard_view", Json::object(), filter_params,
                          [](const DashboardQuery& query) { return query.page(); }, true);
}

// The ready-made text form of get_dashboard_view, reached through call_as_text. It takes the page
// from dashboard_page with its JSON and gzipped texts already prepared, so nothing is serialized
// here.
Api::AnswerText Api::get_dashboard_view_text(const Json& filter_params) {
    // Shared by the signed-out and the failure answer. Its second pointer is null, so a caller
    // must test for the gzipped text before using it.
    const AnswerText empty{std::make_shared<const std::string>("{}"), nullptr};
    if (!signed_in()) return empty;
    return guarded("Error in get_dashboard_view", empty, [&] {
        const std::shared_ptr<const DashboardPage> page = dashboard_page(read_dashboard_filter(filter_params));
        // Each text shares the page's ownership, which stays kept as long as either is in use.
        return AnswerText{std::shared_ptr<const std::string>(page, &page->json),
                          std::shared_ptr<const std::string>(page, &page->gzipped)};
    });
}

Json Api::get_issue_trends(const Json& file_id, const Json& period, const Json& filter_params) {
    if (!signed_in()) return empty_issue_trends();
    return guarded("Error in get_issue_trends", empty_issue_trends(), [&] {
        DashboardFilter filter = read_dashboard_filter(filter_params);
        // The separate argument replaces whatever file the filter named: with file "a" in the
        // filter and "b" as file_id, the trends are those of "b". A missing file_id is not "no
        // filter" here; text_argument throws and the empty trends are answered.
        filter.file_id = text_argument(file_id, "file_id");
        // Only null means "auto". Any other value that is not text, such as 7, fails in
        // text_argument.
        const std::string word = period.is_null() ? std::string("auto") : text_argument(period, "period");
        const std::optional<PeriodChoice> choice = parse_period_choice(word);
        // Throwing, not returning, sends an unknown word down the same path as any other failure:
        // guarded answers the empty trends, and the message names the word.
        if (!choice) throw std::invalid_argument("period must be auto, day or week, not '" + word + "'");
        // With the export before, so that the states read as on the page's cards.
        return DashboardQuery(filter, DashboardQuery::Comparison::wanted).issue_trends(*choice);
    });
}

// Null means signed out or failed. The id is checked before the query is built, so a wrong
// argument costs no load.
Json Api::get_issue_texts(const Json& issue_id, const Json& filter_params) {
    if (!signed_in()) return nullptr;
    return guarded("Error in get_issue_texts", Json(nullptr), [&] {
        const std::string id = text_argument(issue_id, "issue_id");
        return DashboardQuery(read_dashboard_filter(filter_params)).issue_texts(id);
    });
}

// True only when the storage reports an update. False covers being signed out, an argument that is
// not text, an unknown status word, a failure and a write that changed nothing.
bool Api::mark_issue_status(const Json& issue_id, const Json& status) {
    if (!signed_in()) return false;
    return guarded("Error marking issue", false, [&] {
        const std::string id = text_argument(issue_id, "issue_id");
        const std::string new_status = text_argument(status, "status");
        // A status is one of four words: any other text (markup, a megabyte, a NUL byte) would be
        // stored, shown on the page and written into every export.
        if (!is_issue_status(new_status)) return false;
        std::string set_by;
        {
            // The name is copied under the lock and the lock released before the database is
            // touched, so a slow write does not hold up sign_in_as, logout or get_signed_in_user.
            std::lock_guard lock(signed_in_user_mutex_);
            set_by = signed_in_user_;
        }
        const bool updated = update_cluster_status(id, new_status, set_by);
        // Only a real change is logged. If the topic is not found, null details are passed, and
        // log_with_details still adds the user on a bridge with a served account.
        if (updated) {
            // The page names the issue by its topic, which the entry carries beside its text.
            const std::optional<std::string> topic = topic_of_cluster(id);
            log_with_details("Marked issue " + id + " as " + new_status + ".",
                             topic ? Json{{"topic", *topic}} : Json(nullptr));
        }
        return updated;
    });
}

}  // namespace vextora
