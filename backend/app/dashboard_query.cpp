#include "app/dashboard_query.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/shown_values.h"
#include "core/priority.h"
#include "core/storage/database.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

constexpr size_t kTopIssues = 8;
constexpr size_t kTrendIssues = 4;
constexpr size_t kTrendLabelLength = 15;

// Highest score first; equal scores keep their store order.
std::vector<const IssueCluster*> sorted_by_score(const IssueClusters& records) {
    std::vector<const IssueCluster*> sorted;
    sorted.reserve(records.size());
    for (const IssueCluster& record : records) sorted.push_back(&record);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IssueCluster* a, const IssueCluster* b) { return shown_score(*a) > shown_score(*b); });
    return sorted;
}

// The recommendations know three bands: below 70 is always "medium".
std::string_view recommendation_band(double score) {
    const PriorityBand band = priority_band(score);
    return band_name(band == PriorityBand::low ? PriorityBand::medium : band);
}

// Praise asks for no action: its recommendation says what to keep instead. The model names issue
// types in its own words, so any type that speaks of praise or compliments counts.
bool is_praise(const IssueCluster& issue) {
    const std::string type = unicode::to_lower(issue.issue_type.value_or(""));
    return type.find("praise") != std::string::npos || type.find("compliment") != std::string::npos ||
           type.find("positive") != std::string::npos;
}

long long truncated(double value) { return static_cast<long long>(std::trunc(value)); }

Json indices_of(const IssueCluster& record) {
    return record.feedback_indices ? Json(*record.feedback_indices) : Json::array();
}

Json zero_sentiment() { return Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}}; }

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

DashboardQuery::DashboardQuery(const std::optional<std::string>& file_id, const std::optional<std::string>& status) {
    if (!file_id || file_id->empty()) return;
    file_id_ = *file_id;
    const bool by_status = status && !status->empty();
    for (IssueCluster& record : load_all_clusters(*file_id)) {
        const bool suggestion = is_suggestion(record);
        if (!suggestion) {
            ++all_issues_;
            if (record.status == "resolved") ++resolved_issues_;
        }
        if (by_status && record.status != *status) continue;
        (suggestion ? suggestions_ : issues_).push_back(std::move(record));
    }
}

Json DashboardQuery::kpi() const {
    if (issues_.empty() && suggestions_.empty()) return zero_kpi();
    long long total_feedback = 0;
    long long high_priority = 0;
    long long immediate_actions = 0;
    for (const IssueCluster& issue : issues_) {
        total_feedback += shown_frequency(issue);
        if (is_high_priority(shown_score(issue))) ++high_priority;
        if (issue.category == "Immediate Action Required") ++immediate_actions;
    }
    // The share of the file's issues, whatever status the filter asks for, marked resolved.
    const long long resolution_rate =
        all_issues_ == 0 ? 0
                         : truncated(static_cast<double>(resolved_issues_) / static_cast<double>(all_issues_) * 100.0);
    return Json{
        {"total_feedback", total_feedback},
        {"total_feedback_change", 0.0},
        {"clusters", issues_.size()},
        {"clusters_new", 0},
        {"high_priority", high_priority},
        {"high_priority_change", 0},
        {"immediate_actions", immediate_actions},
        {"immediate_actions_change", 0},
        {"resolution_rate", resolution_rate},
        {"resolution_rate_change", 0.0},
        {"suggestions_collected", suggestions_.size()},
    };
}

Json DashboardQuery::matrix() const {
    Json points = Json::array();
    for (const IssueCluster& issue : issues_) {
        const std::string reasoning = issue.reasoning.value_or("");
        points.push_back(Json{
            {"name", issue.topic.value_or("Unassigned Issue")},
            {"x", (issue.urgency ? issue.urgency->value() : 5) / 10.0},
            {"y", (issue.impact ? issue.impact->value() : 5) / 10.0},
            {"score", issue.priority_score.value_or(0)},
            {"severity", band_name(priority_band(shown_score(issue)))},
            {"reasoning", reasoning},
            {"why_it_matters", reasoning},
            {"confidence", shown_confidence_percent(issue)},
        });
    }
    return points;
}

Json DashboardQuery::issues() const {
    const std::vector<const IssueCluster*> sorted = sorted_by_score(issues_);
    Json issues = Json::array();
    for (size_t i = 0; i < sorted.size() && i < kTopIssues; ++i) {
        const IssueCluster& issue = *sorted[i];
        const std::string reasoning = issue.reasoning.value_or("");
        issues.push_back(Json{
            {"id", issue.id ? Json(*issue.id) : Json(nullptr)},
            {"rank", i + 1},
            {"name", issue.topic.value_or("Unknown Cluster")},
            {"category", issue.issue_type.value_or("General feedback")},
            {"mentions", shown_frequency(issue)},
            {"score", issue.priority_score.value_or(0)},
            {"source_ids", indices_of(issue)},
            {"original_texts", issue.original_texts ? Json(*issue.original_texts) : Json::array()},
            {"status", shown_status(issue)},
            {"reasoning", reasoning},
            {"why_it_matters", reasoning},
            {"confidence", shown_confidence_percent(issue)},
            {"recommended_action", issue.recommended_action.value_or("")},
        });
    }
    return issues;
}

Json DashboardQuery::suggestions() const {
    Json suggestions = Json::array();
    for (const IssueCluster* record : sorted_by_score(suggestions_)) suggestions.push_back(to_json(*record));
    return suggestions;
}

Json DashboardQuery::clusters_detail() const { return to_json(issues_); }

Json DashboardQuery::sentiment() const {
    if (issues_.empty()) return zero_sentiment();
    double positive = 0;
    double neutral = 0;
    double negative = 0;
    for (const IssueCluster& issue : issues_) {
        const double frequency = static_cast<double>(shown_frequency(issue));
        switch (priority_band(shown_score(issue))) {
            case PriorityBand::critical:
            case PriorityBand::high:
                negative += frequency;
                break;
            case PriorityBand::medium:
                neutral += frequency;
                break;
            case PriorityBand::low:
                positive += frequency;
                break;
        }
    }
    const double total = positive + neutral + negative;
    if (total == 0) return zero_sentiment();
    return Json{{"positive", truncated(positive / total * 100.0)},
                {"neutral", truncated(neutral / total * 100.0)},
                {"negative", truncated(negative / total * 100.0)}};
}

Json DashboardQuery::trend() const {
    if (issues_.empty()) {
        return Json{{"labels", Json::array({"No Data"})},
                    {"positive", Json::array({0})},
                    {"neutral", Json::array({0})},
                    {"negative", Json::array({0})}};
    }
    Json trend{{"labels", Json::array()}, {"positive", Json::array()}, {"neutral", Json::array()}, {"negative", Json::array()}};
    for (size_t i = 0; i < issues_.size() && i < kTrendIssues; ++i) {
        const IssueCluster& issue = issues_[i];
        const double f = static_cast<double>(shown_frequency(issue));
        long long positive = 0;
        long long neutral = 0;
        long long negative = 0;
        switch (priority_band(shown_score(issue))) {
            case PriorityBand::critical:
            case PriorityBand::high:
                positive = truncated(f * 0.1);
                neutral = truncated(f * 0.2);
                negative = std::max(1LL, truncated(f * 0.7));
                break;
            case PriorityBand::medium:
                positive = truncated(f * 0.3);
                neutral = truncated(f * 0.4);
                negative = truncated(f * 0.3);
                break;
            case PriorityBand::low:
                positive = std::max(1LL, truncated(f * 0.7));
                neutral = truncated(f * 0.2);
                negative = truncated(f * 0.1);
                break;
        }
        trend["labels"].push_back(unicode::prefix(issue.topic.value_or("Topic"), kTrendLabelLength));
        trend["positive"].push_back(positive);
        trend["neutral"].push_back(neutral);
        trend["negative"].push_back(negative);
    }
    return trend;
}

Json DashboardQuery::recommendations() const {
    Json recommendations = Json::array();
    for (const IssueCluster* issue : sorted_by_score(issues_)) {
        recommendations.push_back(Json{
            {"id", issue->id ? Json(*issue->id) : Json(nullptr)},
            {"title", (is_praise(*issue) ? "Keep doing: " : "Action Required: ") + issue->topic.value_or("Untitled issue")},
            {"text", issue->recommended_action.value_or("Review this feedback manually.")},
            {"priority", recommendation_band(shown_score(*issue))},
            // The band that the matrix and the legends use; "priority" above folds low into medium.
            {"band", band_name(priority_band(shown_score(*issue)))},
            {"status", shown_status(*issue)},
            {"source_ids", indices_of(*issue)},
        });
    }
    return recommendations;
}

Json DashboardQuery::everything() const {
    return Json{
        {"kpi", kpi()},
        {"matrix", matrix()},
        {"issues", issues()},
        {"all_issues", clusters_detail()},
        {"suggestions", suggestions()},
        {"sentiment", sentiment()},
        {"trend", trend()},
        {"recommendations", recommendations()},
        {"bands", priority_bands()},
        {"row_facts", row_facts()},
        {"funnel", funnel()},
    };
}

Json DashboardQuery::row_facts() const {
    Json facts = Json::object();
    if (file_id_.empty()) return facts;
    const std::unordered_map<std::int64_t, RowFacts> stored = load_row_facts(file_id_);
    if (stored.empty()) return facts;
    std::vector<std::int64_t> rows;
    for (const IssueClusters* set : {&issues_, &suggestions_}) {
        for (const IssueCluster& cluster : *set) {
            for (const std::int64_t row : cluster.feedback_indices.value_or(std::vector<std::int64_t>{})) rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const std::int64_t row : rows) {
        const auto found = stored.find(row);
        if (found == stored.end()) continue;
        const RowFacts& fact = found->second;
        Json entry = Json::object();
        if (fact.date) entry["date"] = *fact.date;
        if (fact.rating) entry["rating"] = *fact.rating;
        if (fact.source) entry["source"] = *fact.source;
        if (fact.row_id) entry["id"] = *fact.row_id;
        facts[std::to_string(row)] = std::move(entry);
    }
    return facts;
}

Json DashboardQuery::funnel() const {
    if (file_id_.empty()) return nullptr;
    const std::optional<StoredRun> run = latest_run_of(file_id_);
    if (!run || !run->metrics.funnel) return nullptr;
    Json funnel = to_json(*run->metrics.funnel);
    funnel["text"] = describe_funnel(*run->metrics.funnel);
    return funnel;
}

Json priority_bands() {
    Json bands = Json::array();
    for (const auto& [band, from] : {std::pair{PriorityBand::critical, kCriticalPriority},
                                     std::pair{PriorityBand::high, kHighPriority},
                                     std::pair{PriorityBand::medium, kMediumPriority},
                                     std::pair{PriorityBand::low, 0.0}}) {
        bands.push_back(Json{{"name", band_name(band)}, {"label", band_label(band)}, {"from", from}});
    }
    return bands;
}

}  // namespace vextora
