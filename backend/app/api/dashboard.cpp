// The dashboard queries: key figures, the priority matrix, top issues, suggestions, the split
// by priority band, the trend chart and recommendations, all shaped from one file's stored
// clusters; and marking an issue's status, the one write.
#include <algorithm>
#include <cmath>

#include "app/api.h"
#include "app/api/api_support.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using api_support::text_argument;

constexpr size_t kTopIssues = 8;
constexpr size_t kTrendIssues = 4;
constexpr size_t kTrendLabelLength = 15;

// A member, or the default when the record lacks it (a present member is used as it is).
Json member_or(const ClusterRecord& record, const char* key, Json fallback) {
    const auto found = record.find(key);
    return found == record.end() ? std::move(fallback) : *found;
}

// A numeric member as a double; a member of another kind is a failure of the query.
double number_or(const ClusterRecord& record, const char* key, double fallback) {
    const auto found = record.find(key);
    if (found == record.end()) return fallback;
    if (!found->is_number()) {
        throw std::invalid_argument(std::string(key) + " is not a number: " + to_json_text(*found));
    }
    return found->get<double>();
}

double score_of(const ClusterRecord& record) { return number_or(record, "priority_score", 0.0); }

double frequency_of(const ClusterRecord& record) { return number_or(record, "frequency", 1.0); }

// The confidence as a whole percentage, truncated: 0.57 gives 56.
long long confidence_percent(const ClusterRecord& record) {
    return static_cast<long long>(std::trunc(number_or(record, "confidence", 0.95) * 100.0));
}

// Highest score first; equal scores keep their store order.
ClusterRecords sorted_by_score(ClusterRecords records) {
    std::vector<double> scores;
    for (const auto& record : records) scores.push_back(score_of(record));
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    ClusterRecords sorted;
    sorted.reserve(records.size());
    for (const size_t i : order) sorted.push_back(std::move(records[i]));
    return sorted;
}

const char* severity_band(double score) {
    if (score >= 85) return "critical";
    if (score >= 70) return "high";
    if (score >= 50) return "medium";
    return "low";
}

const char* recommendation_band(double score) {
    if (score >= 85) return "critical";
    if (score >= 70) return "high";
    return "medium";
}

long long truncated(double value) { return static_cast<long long>(std::trunc(value)); }

Json zero_sentiment() { return Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}}; }

Json empty_trend() {
    return Json{{"labels", Json::array()}, {"positive", Json::array()}, {"neutral", Json::array()},
                {"negative", Json::array()}};
}

Json zero_kpi() {
    Json kpi;
    for (const char* key : {"total_feedback", "total_feedback_change", "clusters", "clusters_new", "high_priority",
                            "high_priority_change", "immediate_actions", "immediate_actions_change",
                            "resolution_rate", "resolution_rate_change", "suggestions_collected"}) {
        kpi[key] = 0;
    }
    return kpi;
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

namespace {

struct FilteredSets {
    std::optional<std::string> file_id;
    std::optional<std::string> status;
};

ClusterRecords issues_of(const FilteredSets& filter) { return load_clusters(filter.file_id, filter.status); }

ClusterRecords suggestions_of(const FilteredSets& filter) {
    return load_clusters(filter.file_id, filter.status, /*suggestions_only=*/true);
}

}  // namespace

Json Api::get_kpi(const Json& filter_params) {
    if (!signed_in()) return Json::object();
    return guarded("Error in get_kpi", Json::object(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        const FilteredSets filter{file_id, status};
        const ClusterRecords issues = issues_of(filter);
        const ClusterRecords suggestions = suggestions_of(filter);
        if (issues.empty() && suggestions.empty()) return zero_kpi();

        long long total_feedback = 0;
        long long high_priority = 0;
        long long immediate_actions = 0;
        for (const auto& issue : issues) {
            total_feedback += static_cast<long long>(frequency_of(issue));
            if (score_of(issue) >= 70) ++high_priority;
            const auto category = issue.find("category");
            if (category != issue.end() && *category == "Immediate Action Required") ++immediate_actions;
        }
        // The share of the file's issues, whatever status the filter asks for, marked resolved.
        const ClusterRecords all_issues = load_clusters(file_id);
        long long resolved = 0;
        for (const auto& issue : all_issues) {
            if (member_or(issue, "status", "pending") == "resolved") ++resolved;
        }
        const long long resolution_rate =
            all_issues.empty() ? 0
                               : truncated(static_cast<double>(resolved) / static_cast<double>(all_issues.size()) * 100.0);
        return Json{
            {"total_feedback", total_feedback},
            {"total_feedback_change", 0.0},
            {"clusters", issues.size()},
            {"clusters_new", 0},
            {"high_priority", high_priority},
            {"high_priority_change", 0},
            {"immediate_actions", immediate_actions},
            {"immediate_actions_change", 0},
            {"resolution_rate", resolution_rate},
            {"resolution_rate_change", 0.0},
            {"suggestions_collected", suggestions.size()},
        };
    });
}

Json Api::get_matrix(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_matrix", Json::array(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        Json points = Json::array();
        for (const auto& issue : issues_of({file_id, status})) {
            const double score = score_of(issue);
            const Json reasoning = member_or(issue, "reasoning", "");
            points.push_back(Json{
                {"name", member_or(issue, "topic", "Unassigned Issue")},
                {"x", number_or(issue, "urgency", 5) / 10.0},
                {"y", number_or(issue, "impact", 5) / 10.0},
                {"score", member_or(issue, "priority_score", 0)},
                {"severity", severity_band(score)},
                {"reasoning", reasoning},
                {"why_it_matters", reasoning},
                {"confidence", confidence_percent(issue)},
            });
        }
        return points;
    });
}

Json Api::get_issues(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_issues", Json::array(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        const ClusterRecords sorted = sorted_by_score(issues_of({file_id, status}));
        Json issues = Json::array();
        for (size_t i = 0; i < sorted.size() && i < kTopIssues; ++i) {
            const ClusterRecord& issue = sorted[i];
            const Json reasoning = member_or(issue, "reasoning", "");
            issues.push_back(Json{
                {"id", member_or(issue, "id", nullptr)},
                {"rank", i + 1},
                {"name", member_or(issue, "topic", "Unknown Cluster")},
                {"category", member_or(issue, "issue_type", "General feedback")},
                {"mentions", member_or(issue, "frequency", 1)},
                {"score", member_or(issue, "priority_score", 0)},
                {"source_ids", member_or(issue, "feedback_indices", Json::array())},
                {"original_texts", member_or(issue, "original_texts", Json::array())},
                {"status", member_or(issue, "status", "pending")},
                {"reasoning", reasoning},
                {"why_it_matters", reasoning},
                {"confidence", confidence_percent(issue)},
                {"recommended_action", member_or(issue, "recommended_action", "")},
            });
        }
        return issues;
    });
}

Json Api::get_suggestions(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_suggestions", Json::array(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        Json suggestions = Json::array();
        for (auto& record : sorted_by_score(suggestions_of({file_id, status}))) suggestions.push_back(std::move(record));
        return suggestions;
    });
}

bool Api::mark_issue_status(const Json& issue_id, const Json& status) {
    if (!signed_in()) return false;
    return guarded("Error marking issue", false, [&] {
        const std::string id = text_argument(issue_id, "issue_id");
        const std::string new_status = text_argument(status, "status");
        const bool updated = update_cluster_status(id, new_status);
        if (updated) log_activity("Marked issue " + id + " as " + new_status + ".");
        return updated;
    });
}

Json Api::get_clusters_detail(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_clusters_detail", Json::array(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        Json records = Json::array();
        for (auto& record : issues_of({file_id, status})) records.push_back(std::move(record));
        return records;
    });
}

Json Api::get_sentiment(const Json& filter_params) {
    if (!signed_in()) return zero_sentiment();
    return guarded("Error in get_sentiment", zero_sentiment(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        const ClusterRecords issues = issues_of({file_id, status});
        if (issues.empty()) return zero_sentiment();
        double positive = 0;
        double neutral = 0;
        double negative = 0;
        for (const auto& issue : issues) {
            const double score = score_of(issue);
            const double frequency = frequency_of(issue);
            if (score >= 70) {
                negative += frequency;
            } else if (score >= 50) {
                neutral += frequency;
            } else {
                positive += frequency;
            }
        }
        const double total = positive + neutral + negative;
        if (total == 0) return zero_sentiment();
        return Json{{"positive", truncated(positive / total * 100.0)},
                    {"neutral", truncated(neutral / total * 100.0)},
                    {"negative", truncated(negative / total * 100.0)}};
    });
}

Json Api::get_trend(const Json& filter_params) {
    if (!signed_in()) return empty_trend();
    return guarded("Error in get_trend", empty_trend(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        const ClusterRecords issues = issues_of({file_id, status});
        if (issues.empty()) {
            return Json{{"labels", Json::array({"No Data"})},
                        {"positive", Json::array({0})},
                        {"neutral", Json::array({0})},
                        {"negative", Json::array({0})}};
        }
        Json trend = empty_trend();
        for (size_t i = 0; i < issues.size() && i < kTrendIssues; ++i) {
            const ClusterRecord& issue = issues[i];
            const double score = score_of(issue);
            const double f = frequency_of(issue);
            long long positive = 0;
            long long neutral = 0;
            long long negative = 0;
            if (score >= 70) {
                positive = truncated(f * 0.1);
                neutral = truncated(f * 0.2);
                negative = std::max(1LL, truncated(f * 0.7));
            } else if (score >= 50) {
                positive = truncated(f * 0.3);
                neutral = truncated(f * 0.4);
                negative = truncated(f * 0.3);
            } else {
                positive = std::max(1LL, truncated(f * 0.7));
                neutral = truncated(f * 0.2);
                negative = truncated(f * 0.1);
            }
            const Json topic = member_or(issue, "topic", "Topic");
            trend["labels"].push_back(unicode::prefix(text_argument(topic, "topic"), kTrendLabelLength));
            trend["positive"].push_back(positive);
            trend["neutral"].push_back(neutral);
            trend["negative"].push_back(negative);
        }
        return trend;
    });
}

Json Api::get_recommendations(const Json& filter_params) {
    if (!signed_in()) return Json::array();
    return guarded("Error in get_recommendations", Json::array(), [&] {
        const auto [file_id, status] = _extract_params(filter_params);
        Json recommendations = Json::array();
        for (const auto& issue : sorted_by_score(issues_of({file_id, status}))) {
            const Json topic = member_or(issue, "topic", "Untitled issue");
            recommendations.push_back(Json{
                {"id", member_or(issue, "id", nullptr)},
                {"title", "Action Required: " + text_argument(topic, "topic")},
                {"text", member_or(issue, "recommended_action", "Review this feedback manually.")},
                {"priority", recommendation_band(score_of(issue))},
                {"status", member_or(issue, "status", "pending")},
                {"source_ids", member_or(issue, "feedback_indices", Json::array())},
            });
        }
        return recommendations;
    });
}

}  // namespace vextora
