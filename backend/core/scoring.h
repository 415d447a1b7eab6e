// Priority scoring: gives every merged cluster a whole priority score of at most 100 and one of
// five categories. Changes only the records it is given; safe from several threads on
// distinct records.
#pragma once

#include <string>
#include <string_view>

#include "core/issue_cluster.h"

namespace vextora {

inline constexpr std::string_view kImmediateAction = "Immediate Action Required";
inline constexpr std::string_view kCommunitySuggestions = "Community Suggestions";
inline constexpr std::string_view kQuickWins = "Quick Wins";
inline constexpr std::string_view kStrategicImprovements = "Strategic Improvements";
inline constexpr std::string_view kMonitorAndObserve = "Monitor & Observe";

// Scores every record in list order, setting `priority_score` and `category` on it, and returns
// the same list. Throws std::runtime_error when a record lacks a member the score needs; the
// caller prints "Exception in scoring: {e}".
IssueClusters& score_clusters(IssueClusters& clusters);

// Sets `priority_score` (an integer: the weighted scores rounded half to even, capped at 100,
// no lower bound) and then `category` on the record, and returns it. Throws as above.
IssueCluster& calculate_priority_score(IssueCluster& cluster);

// The record's category from its priority score, issue type and scores (0 or the empty text
// for absent members). Changes nothing.
std::string categorize_issue(const IssueCluster& cluster);

}  // namespace vextora
