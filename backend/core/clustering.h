// Cross-batch merging: folds the run's clusters that share a topic into one record, with the
// texts of their rows, their count and their scores weighted by that count.
// Stateless; safe from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/issue_cluster.h"

namespace vextora {

// The topic key: the topic without white space at both ends, lower-cased (both Unicode-aware).
std::string topic_key(std::string_view topic);

// Returns one merged record per topic key, in the order the keys were first met; each is a copy
// of the key's first cluster plus `frequency` and `original_texts`. A cluster none of whose
// `feedback_indices` is a row of `original_feedback_texts` is left out. The inputs are not
// changed. Throws std::runtime_error for a cluster that lacks a member merging needs, or whose
// users affected add up beyond the 64-bit range; the caller prints "Exception in clustering: {e}".
IssueClusters merge_batch_clusters(const IssueClusters& all_ai_clusters,
                                   const std::vector<std::string>& original_feedback_texts);

}  // namespace vextora
