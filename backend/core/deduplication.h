// Near-duplicate merging: folds feedback items whose cleaned texts are equal or similar
// enough into distinct items, first fit in input order. Stateless; safe from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/preprocessing.h"
#include "core/settings.h"

namespace vextora {

// One group of near-duplicate feedback items.
struct DistinctItem {
    std::string representative_text;       // original_text of the group's first item
    std::string cleaned_text;              // cleaned_text of the group's first item
    std::vector<size_t> original_indices;  // the first item's rows, then each member's
    std::vector<std::string> hashes;       // every member's hash, in joining order
    size_t frequency = 0;                  // rows in the group
    std::string language;                  // language of the group's first item
};

struct DeduplicationResult {
    std::vector<DistinctItem> deduplicated_items;
    size_t duplicate_count = 0;  // rows of the items that joined an existing distinct item
};

// Merges at the settings' DUPLICATE_SIMILARITY_THRESHOLD; throws std::invalid_argument, before
// looking at any item, when it is not a number. The input items are not changed.
DeduplicationResult deduplicate_feedbacks(const std::vector<FeedbackItem>& valid_items,
                                          const Settings& settings);
// The same, taking the items' texts rather than copying them (a run's 50 MB cell is held once);
// the items are left empty.
DeduplicationResult deduplicate_feedbacks(std::vector<FeedbackItem>&& valid_items,
                                          const Settings& settings);
// The same at a given threshold (0-100; at or above it two texts are near-duplicates).
DeduplicationResult deduplicate_feedbacks(const std::vector<FeedbackItem>& valid_items,
                                          double threshold);

}  // namespace vextora
