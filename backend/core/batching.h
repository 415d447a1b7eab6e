// Semantic batching: cuts the distinct items of a run into the batches sent to the model,
// texts with the same dominant keyword together. Stateless; safe from several threads.
#pragma once

#include <optional>
#include <vector>

#include "core/deduplication.h"
#include "core/settings.h"

namespace vextora {

// A batch refers to the caller's distinct items; it never copies them.
using Batch = std::vector<const DistinctItem*>;

// Batches of at most batch_size items (throws std::invalid_argument below 1, also for an empty
// input). A failure of the grouping path is printed and answered with the items in input order
// cut into slices of batch_size.
std::vector<Batch> create_semantic_batches(const std::vector<DistinctItem>& deduplicated_items,
                                           long long batch_size);
// The same with the settings' BATCH_SIZE, which throws std::invalid_argument when it is not a
// whole number.
std::vector<Batch> create_semantic_batches(const std::vector<DistinctItem>& deduplicated_items,
                                           const Settings& settings);

}  // namespace vextora
