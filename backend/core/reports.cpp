#include "core/reports.h"

#include <algorithm>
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
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

}  // namespace

void print_top_issues(const IssueClusters& scored_clusters, size_t top_n) {
    std::vector<std::pair<std::int64_t, size_t>> order;  // score, position in the list
    order.reserve(scored_clusters.size());
    for (size_t i = 0; i < scored_clusters.size(); ++i) {
        order.emplace_back(required(scored_clusters[i].priority_score, "priority_score"), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    print_line("");
    print_line("TOP ISSUES");
    print_line("");
    const size_t shown = std::min(top_n, order.size());
    for (size_t n = 0; n < shown; ++n) {
        const IssueCluster& record = scored_clusters[order[n].second];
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
        print_line("AI CONFIDENCE: " + whole_number_text(confidence_percent_rounded(record.confidence.value_or(0))) + "%");
        print_line(std::string(40, '-'));
        print_line("");
    }
}

void print_summary(const IssueClusters& scored_clusters) {
    std::int64_t total = 0;
    std::vector<std::pair<std::string, size_t>> per_category;
    for (const IssueCluster& record : scored_clusters) {
        total += required(record.frequency, "frequency");
        const std::string& category = required(record.category, "category");
        const auto found = std::find_if(per_category.begin(), per_category.end(),
                                        [&](const auto& entry) { return entry.first == category; });
        if (found == per_category.end()) {
            per_category.emplace_back(category, 1);
        } else {
            ++found->second;
        }
    }
    print_line("");
    print_line("Total Feedback Items Clustered: " + std::to_string(total));
    print_line("Total Unique Clusters Identified: " + std::to_string(scored_clusters.size()));
    print_line("");
    print_line("Category Breakdown:");
    for (const auto& [category, count] : per_category) {
        print_line("- " + category + ": " + std::to_string(count) + " cluster(s)");
    }
    print_line("");
}

void export_report(const IssueClusters& scored_clusters, const std::filesystem::path& output_path) {
    using std::filesystem::perms;
    write_file_atomically(output_path, to_json_text_indented(to_json(scored_clusters), 4, LINE_END),
                          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    print_line("Report exported successfully to " + output_path.string());
}

}  // namespace vextora
