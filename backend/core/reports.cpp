/*
 * Turns scored clusters into console text, JSON values and a report file. The two top-issue
 * functions share one ranking and the two summary functions share one tally, so the printed and
 * the JSON forms agree on order and counts. Both helpers read the whole list before their caller
 * prints or builds anything, which is why a missing score or count surfaces before any output. The
 * ranking works on positions, so the caller's list is neither copied nor reordered.
 */
#include "core/reports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/console.h"
#include "platform/file_io.h"
#include "core/priority.h"

namespace vextora {
namespace {

// A whole-valued double without a decimal point.
std::string whole_number_text(double value) {
    // The largest double has 309 digits before the point, so sign, digits and terminator fit.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// Positions in the list of the records by falling `priority_score`, equal scores in list order.
std::vector<size_t> ranked_positions(const IssueClusters& scored_clusters) {
    std::vector<std::pair<std::int64_t, size_t>> order;  // score, position in the list
    order.reserve(scored_clusters.size());
    for (size_t i = 0; i < scored_clusters.size(); ++i) {
        // Checks every record, including those below the cut, so callers may dereference
        // priority_score afterwards without a check of their own.
        order.emplace_back(required(scored_clusters[i].priority_score, "priority_score"), i);
    }
    // Stability keeps ties in list order: scores 70, 90, 70 give positions 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<size_t> positions;
    positions.reserve(order.size());
    for (const auto& entry : order) positions.push_back(entry.second);
    return positions;
}

// The feedback total and the clusters per category, categories in order of first occurrence.
struct SummaryFigures {
    std::int64_t total = 0;
    // A vector searched from the front rather than a map, because a map would lose the order of
    // first occurrence.
    std::vector<std::pair<std::string, size_t>> per_category;
};

SummaryFigures summary_figures(const IssueClusters& scored_clusters) {
    SummaryFigures figures;
    for (const IssueCluster& record : scored_clusters) {
        figures.total += required(record.frequency, "frequency");
        const std::string& category = required(record.category, "category");
        const auto found = std::find_if(figures.per_category.begin(), figures.per_category.end(),
                                        [&](const auto& entry) { return entry.first == category; });
        // The first cluster of a category adds its entry with a count of 1; later ones raise it.
        // Clusters are counted here, while `total` adds up their frequencies.
        if (found == figures.per_category.end()) {
            figures.per_category.emplace_back(category, 1);
        } else {
            ++found->second;
        }
    }
    return figures;
}

}  // namespace

void print_top_issues(const IssueClusters& scored_clusters, size_t top_n) {
    const std::vector<size_t> order = ranked_positions(scored_clusters);
    print_line("");
    print_line("TOP ISSUES");
    print_line("");
    // A top_n beyond the list shows the whole list; an empty list prints the heading alone.
    const size_t shown = std::min(top_n, order.size());
    for (size_t n = 0; n < shown; ++n) {
        const IssueCluster& record = scored_clusters[order[n]];
        // The text is put together before print_line is called, so a missing topic throws without
        // a partial line, though earlier issues are already on the console.
        print_line(std::to_string(n + 1) + ". " + required(record.topic, "topic") + " (" +
                   record.issue_type.value_or("Issue") + ")");
        print_line("Priority: " + std::to_string(*record.priority_score) + "/100");
        print_line("Category: " + required(record.category, "category"));
        print_line("");
        print_line("WHY THIS MATTERS:");
        print_line(record.reasoning.value_or("No reasoning provided."));
        print_line("");
        print_line("RECOMMENDED ACTION:");
        print_line(record.recommended_action.value_or("Review manually."));
        print_line("");
        // A record without a confidence is shown as 0%, not refused.
        print_line("AI CONFIDENCE: " + whole_number_text(confidence_percent_rounded(record.confidence.value_or(0))) + "%");
        print_line(std::string(40, '-'));
        print_line("");
    }
}

// Optional fields fall back differently from the console form: a missing id becomes null, and
// missing reasoning or action becomes an empty string, so a script can tell that no text was
// given. A missing frequency counts as 0 mentions here, whereas the summary refuses such a record.
Json top_issues_json(const IssueClusters& scored_clusters, size_t top_n) {
    const std::vector<size_t> order = ranked_positions(scored_clusters);
    Json issues = Json::array();
    for (size_t n = 0; n < std::min(top_n, order.size()); ++n) {
        const IssueCluster& record = scored_clusters[order[n]];
        Json issue{{"rank", n + 1},
                   {"id", record.id ? Json(*record.id) : Json(nullptr)},
                   {"topic", required(record.topic, "topic")},
                   {"issue_type", record.issue_type.value_or("Issue")},
                   {"priority_score", *record.priority_score},
                   {"category", required(record.category, "category")},
                   {"mentions", record.frequency.value_or(0)},
                   {"reasoning", record.reasoning.value_or("")},
                   {"recommended_action", record.recommended_action.value_or("")},
                   {"confidence_percent", std::llround(confidence_percent_rounded(record.confidence.value_or(0)))}};
        issues.push_back(std::move(issue));
    }
    return issues;
}

void print_summary(const IssueClusters& scored_clusters) {
    // Tallied before the first line, so a record that makes this throw leaves no half-printed
    // summary.
    const SummaryFigures figures = summary_figures(scored_clusters);
    print_line("");
    print_line("Total Feedback Items Clustered: " + std::to_string(figures.total));
    print_line("Total Unique Clusters Identified: " + std::to_string(scored_clusters.size()));
    print_line("");
    print_line("Category Breakdown:");
    for (const auto& [category, count] : figures.per_category) {
        print_line("- " + category + ": " + std::to_string(count) + " cluster(s)");
    }
    print_line("");
}

Json summary_json(const IssueClusters& scored_clusters) {
    const SummaryFigures figures = summary_figures(scored_clusters);
    Json categories = Json::array();
    for (const auto& [category, count] : figures.per_category) {
        categories.push_back(Json{{"category", category}, {"clusters", count}});
    }
    return Json{{"total_feedback", figures.total},
                {"clusters", scored_clusters.size()},
                {"categories", std::move(categories)}};
}

void export_report(const IssueClusters& scored_clusters, const std::filesystem::path& output_path) {
    using std::filesystem::perms;
    // Writes the list in the order given, not ranked. The permissions let the owner write and
    // everyone read. The success line comes after the write, so a write that throws is not
    // announced as exported.
    write_file_atomically(output_path, to_json_text_indented(to_json(scored_clusters), 4, LINE_END),
                          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    print_line("Report exported successfully to " + output_path.string());
}

}  // namespace vextora
