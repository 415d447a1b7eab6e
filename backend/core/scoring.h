// Priority scoring: gives every merged cluster a whole priority score of at most 100 and one of
// five categories. Changes only the records it is given; safe from several threads on
// distinct records.
#pragma once

#include <string>
#include <string_view>

#include "core/cluster_record.h"

namespace vextora {

inline constexpr std::string_view kImmediateAction = "Immediate Action Required";
inline constexpr std::string_view kCommunitySuggestions = "Community Suggestions";
inline constexpr std::string_view kQuickWins = "Quick Wins";
inline constexpr std::string_view kStrategicImprovements = "Strategic Improvements";
inline constexpr std::string_view kMonitorAndObserve = "Monitor & Observe";

// Scores every record in list order, setting `priority_score` and `category` on it, and
// returns the same list. Never throws: a failure prints "Exception in scoring: {e}" and the
// list is returned as it stands, the records before the failing one scored, those after it not.
ClusterRecords& score_clusters(ClusterRecords& clusters);

// Sets `priority_score` (an integer: the weighted scores rounded half to even, capped at 100,
// no lower bound) and then `category` on the record, and returns it. Throws
// std::runtime_error when a member it needs is missing or not a number.
ClusterRecord& calculate_priority_score(ClusterRecord& cluster);

// The record's category from its priority score, issue type and scores (0 or the empty text
// for absent members). Changes nothing; throws when a present member has the wrong type.
std::string categorize_issue(const ClusterRecord& cluster);

}  // namespace vextora
