/*
 * Merges clusters by topic key in one pass over the input. A hash map leads from a key to the
 * position of its record in the result, so the result keeps the order in which keys were first
 * met. The first cluster of a key is copied and given its frequency and texts; a later one is
 * folded in, and that step relies on those two members being set. A cluster without a valid row
 * index is dropped before it can claim a key.
 */
#include "core/clustering.h"

#include <cstdint>
#include <unordered_map>

#include "platform/unicode.h"

namespace vextora {
namespace {

// The rows' texts of a cluster, an index named twice counting twice.
std::vector<std::string> collect_texts(const IssueCluster& cluster, const std::vector<std::string>& rows) {
    std::vector<std::string> texts;
    for (const std::int64_t index : required(cluster.feedback_indices, "feedback_indices")) {
        // An index outside the rows is skipped, not an error: with 3 rows, -1 and 3 add no text.
        if (index >= 0 && static_cast<std::uint64_t>(index) < rows.size()) texts.push_back(rows[static_cast<size_t>(index)]);
    }
    return texts;
}

// (E × F + C × f) / T in double precision: a merged score is a double even when whole.
Number weighted_mean(const std::optional<Number>& existing, const std::optional<Number>& cluster,
                     std::string_view name, double existing_count, double count, double total) {
    // A score of 8 over 3 rows merged with 5 over 1 row gives (8 × 3 + 5 × 1) / 4 = 7.25. The
    // total is above zero because clusters without texts never get here.
    return Number((required(existing, name).value() * existing_count + required(cluster, name).value() * count) / total);
}

// Folds a further cluster of the same topic into the merged record. Every new value is worked
// out before the record changes, so a failure leaves the record as it was.
void fold_into(IssueCluster& existing, const IssueCluster& cluster, std::vector<std::string> texts) {
    // Read without a check: merge_batch_clusters sets frequency and original_texts on the first
    // copy before anything is folded into it.
    const std::int64_t previous = *existing.frequency;
    const std::int64_t total = previous + static_cast<std::int64_t>(texts.size());
    const auto f_previous = static_cast<double>(previous);
    const auto f_count = static_cast<double>(texts.size());
    const auto f_total = static_cast<double>(total);

    Number criticality = weighted_mean(existing.criticality, cluster.criticality, "criticality", f_previous, f_count, f_total);
    Number urgency = weighted_mean(existing.urgency, cluster.urgency, "urgency", f_previous, f_count, f_total);
    Number impact = weighted_mean(existing.impact, cluster.impact, "impact", f_previous, f_count, f_total);
    Number users = required(existing.users_affected_estimate, "users_affected_estimate") +
                   required(cluster.users_affected_estimate, "users_affected_estimate");
    // Unlike the scores, the confidence is not weighted by rows: 0.8, then 0.6, then 0.4 gives 0.7
    // and then 0.55.
    const double confidence = (required(existing.confidence, "confidence") + required(cluster.confidence, "confidence")) / 2.0;
    const std::vector<std::int64_t>& more_indices = required(cluster.feedback_indices, "feedback_indices");

    existing.criticality = criticality;
    existing.urgency = urgency;
    existing.impact = impact;
    existing.users_affected_estimate = users;
    existing.frequency = total;
    for (std::string& text : texts) existing.original_texts->push_back(std::move(text));
    // The indices go in unfiltered, so this list may hold positions that added no text.
    existing.feedback_indices->insert(existing.feedback_indices->end(), more_indices.begin(), more_indices.end());
    existing.confidence = confidence;
}

}  // namespace

std::string topic_key(std::string_view topic) { return unicode::to_lower(unicode::trim(topic)); }

IssueClusters merge_batch_clusters(const IssueClusters& all_ai_clusters,
                                   const std::vector<std::string>& original_feedback_texts) {
    IssueClusters merged;
    std::unordered_map<std::string, size_t> position_of_key;
    for (const IssueCluster& cluster : all_ai_clusters) {
        const std::string key = topic_key(required(cluster.topic, "topic"));
        std::vector<std::string> texts = collect_texts(cluster, original_feedback_texts);
        // This must come before try_emplace: a key entered without a record would point at the
        // position of the next cluster's record.
        if (texts.empty()) continue;
        const auto [entry, is_new] = position_of_key.try_emplace(key, merged.size());
        if (is_new) {
            IssueCluster& copy = merged.emplace_back(cluster);
            copy.frequency = static_cast<std::int64_t>(texts.size());
            copy.original_texts = std::move(texts);
        } else {
            fold_into(merged[entry->second], cluster, std::move(texts));
        }
    }
    return merged;
}

}  // namespace vextora
