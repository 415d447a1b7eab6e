// Issue clusters written as JSON in tests, as a stored record or an engine's answer reads.
#pragma once

#include <string>
#include <vector>

#include "core/issue_cluster.h"

namespace vextora::testing {

inline IssueCluster record(const Json& json) { return issue_cluster_from_json(json); }

inline IssueClusters records(const std::vector<Json>& list) {
    IssueClusters clusters;
    clusters.reserve(list.size());
    for (const Json& json : list) clusters.push_back(issue_cluster_from_json(json));
    return clusters;
}

// A cluster as an engine answers it, every field filled in: what a cache entry holds.
inline IssueCluster answered_cluster(const std::string& topic) {
    return issue_cluster_from_json(Json{{"topic", topic},
                                        {"issue_type", "Complaint"},
                                        {"criticality", 7},
                                        {"urgency", 6},
                                        {"impact", 5},
                                        {"users_affected_estimate", 10},
                                        {"confidence", 0.9},
                                        {"reasoning", "Because."},
                                        {"recommended_action", "Fix it."},
                                        {"feedback_indices", Json::array()}});
}

}  // namespace vextora::testing
