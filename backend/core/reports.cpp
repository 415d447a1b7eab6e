#include "core/reports.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/console.h"
#include "platform/file_io.h"
#include "core/rounding.h"

namespace vextora {
namespace {

std::string optional_text(const ClusterRecord& record, std::string_view key,
                          std::string_view fallback) {
    if (!record.is_object() || !record.contains(std::string(key))) return std::string(fallback);
    return display_text(record[std::string(key)]);
}

// A confidence as a whole percentage, exact halves to even (0.125 shows 12, 0.875 shows 88).
std::string whole_percent(double fraction) {
    double percent = round_half_even(fraction * 100);
    if (percent == 0) percent = 0;  // no "-0"
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.0f", percent);
    return buffer;
}

}  // namespace

void print_top_issues(const ClusterRecords& scored_clusters, size_t top_n) {
    std::vector<std::pair<double, size_t>> order;  // score, position in the list
    order.reserve(scored_clusters.size());
    for (size_t i = 0; i < scored_clusters.size(); ++i) {
        order.emplace_back(number_member(scored_clusters[i], "priority_score"), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    print_line("");
    print_line("TOP ISSUES");
    print_line("");
    const size_t shown = std::min(top_n, order.size());
    for (size_t n = 0; n < shown; ++n) {
        const ClusterRecord& record = scored_clusters[order[n].second];
        print_line(std::to_string(n + 1) + ". " + display_text(required_member(record, "topic")) +
                   " (" + optional_text(record, "issue_type", "Issue") + ")");
        print_line("Priority: " + display_text(required_member(record, "priority_score")) + "/100");
        print_line("Category: " + display_text(required_member(record, "category")));
        print_line("");
        print_line("WHY THIS MATTERS:");
        print_line(optional_text(record, "reasoning", "No reasoning provided."));
        print_line("");
        print_line("RECOMMENDED ACTION:");
        print_line(optional_text(record, "recommended_action", "Review manually."));
        print_line("");
        print_line("AI CONFIDENCE: " + whole_percent(number_member_or(record, "confidence", 0)) +
                   "%");
        print_line(std::string(40, '-'));
        print_line("");
    }
}

void print_summary(const ClusterRecords& scored_clusters) {
    Json total = 0;
    std::vector<std::pair<std::string, size_t>> per_category;
    for (const ClusterRecord& record : scored_clusters) {
        total = add_numbers(total, required_member(record, "frequency"));
        const std::string category = display_text(required_member(record, "category"));
        const auto found = std::find_if(per_category.begin(), per_category.end(),
                                        [&](const auto& entry) { return entry.first == category; });
        if (found == per_category.end()) {
            per_category.emplace_back(category, 1);
        } else {
            ++found->second;
        }
    }
    print_line("");
    print_line("Total Feedback Items Clustered: " + display_text(total));
    print_line("Total Unique Clusters Identified: " + std::to_string(scored_clusters.size()));
    print_line("");
    print_line("Category Breakdown:");
    for (const auto& [category, count] : per_category) {
        print_line("- " + category + ": " + std::to_string(count) + " cluster(s)");
    }
    print_line("");
}

void export_report(const ClusterRecords& scored_clusters,
                   const std::filesystem::path& output_path) {
    const Json list(scored_clusters);
    using std::filesystem::perms;
    write_file_atomically(
        output_path, to_json_text_indented(list, 4, LINE_END),
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    print_line("Report exported successfully to " + output_path.string());
}

}  // namespace vextora
