// Console reports: the top issues and a summary as console lines, and the whole list as an
// indented JSON report file. Reads the records it is given and never changes them; lines of
// overlapping calls may interleave, each line whole.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/issue_cluster.h"

namespace vextora {

// Prints the `top_n` records with the highest `priority_score`, equal scores in list order.
// Throws std::runtime_error, after the lines already printed, for a record without `topic`,
// `priority_score` or `category` (without `priority_score`: before any line).
void print_top_issues(const IssueClusters& scored_clusters, size_t top_n = 5);

// The same issues for scripts: [{"rank", "id", "topic", "issue_type", "priority_score",
// "category", "mentions", "reasoning", "recommended_action", "confidence_percent"}]. Throws
// like print_top_issues, before returning anything.
Json top_issues_json(const IssueClusters& scored_clusters, size_t top_n = 5);

// Prints the feedback total, the cluster count and the clusters per category, categories in
// order of first occurrence. Throws, before any line, for a record without `frequency` or
// `category`.
void print_summary(const IssueClusters& scored_clusters);

// The same figures for scripts: {"total_feedback", "clusters", "categories": [{"category",
// "clusters"}]}. Throws like print_summary.
Json summary_json(const IssueClusters& scored_clusters);

// Writes the list as indented JSON text (4 blanks, the system's line ending, no line end after
// the closing bracket) to `output_path`, replacing the file in one step, then prints
// "Report exported successfully to {output_path}". Throws std::runtime_error when the file
// cannot be written; nothing is printed then.
void export_report(const IssueClusters& scored_clusters, const std::filesystem::path& output_path = "report.json");

}  // namespace vextora
