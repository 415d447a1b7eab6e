#include "core/clustering.h"

#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "core/guard.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

bool is_row(const Json& index, size_t row_count) {
    if (index.is_number_unsigned()) return index.get<std::uint64_t>() < row_count;
    const std::int64_t value = index.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) < row_count;
}

// The rows' texts of a cluster, an index named twice counting twice.
Json collect_texts(const ClusterRecord& cluster, const std::vector<std::string>& rows) {
    const Json& indices = required_member(cluster, "feedback_indices");
    if (!indices.is_array())
        throw std::runtime_error("the cluster's 'feedback_indices' is not a list");
    Json texts = Json::array();
    for (const Json& index : indices) {
        if (!index.is_number_integer()) {
            throw std::runtime_error("the cluster's 'feedback_indices' holds " +
                                     to_json_text(index) + ", which is not a row index");
        }
        if (is_row(index, rows.size())) texts.push_back(rows[index.get<size_t>()]);
    }
    return texts;
}

// (E × F + C × f) / T in double precision: a merged score is a double even when whole.
double weighted_mean(const ClusterRecord& existing, const ClusterRecord& cluster,
                     std::string_view key, double existing_count, double count, double total) {
    return (number_member(existing, key) * existing_count + number_member(cluster, key) * count) /
           total;
}

// Folds a further cluster of the same topic into the merged record. Every new value is worked
// out before the record changes, so a failure leaves the record as it was.
void fold_into(ClusterRecord& existing, const ClusterRecord& cluster, Json texts) {
    const std::int64_t previous = existing["frequency"].get<std::int64_t>();
    const std::int64_t total = previous + static_cast<std::int64_t>(texts.size());
    const auto f_previous = static_cast<double>(previous);
    const auto f_count = static_cast<double>(texts.size());
    const auto f_total = static_cast<double>(total);

    const double criticality =
        weighted_mean(existing, cluster, "criticality", f_previous, f_count, f_total);
    const double urgency =
        weighted_mean(existing, cluster, "urgency", f_previous, f_count, f_total);
    const double impact = weighted_mean(existing, cluster, "impact", f_previous, f_count, f_total);
    Json users = add_numbers(required_member(existing, "users_affected_estimate"),
                             required_member(cluster, "users_affected_estimate"));
    const double confidence =
        (number_member(existing, "confidence") + number_member(cluster, "confidence")) / 2.0;
    const Json& more_indices = required_member(cluster, "feedback_indices");
    Json& merged_indices = existing["feedback_indices"];
    Json& merged_texts = existing["original_texts"];

    existing["criticality"] = criticality;
    existing["urgency"] = urgency;
    existing["impact"] = impact;
    existing["users_affected_estimate"] = std::move(users);
    existing["frequency"] = total;
    for (Json& text : texts) merged_texts.push_back(std::move(text));
    for (const Json& index : more_indices) merged_indices.push_back(index);
    existing["confidence"] = confidence;
}

}  // namespace

std::string topic_key(std::string_view topic) {
    return unicode::to_lower(unicode::trim(topic));
}

ClusterRecords merge_batch_clusters(const ClusterRecords& all_ai_clusters,
                                    const std::vector<std::string>& original_feedback_texts) {
    return guarded("Exception in clustering", ClusterRecords{}, [&] {
        ClusterRecords merged;
        std::unordered_map<std::string, size_t> position_of_key;
        for (const ClusterRecord& cluster : all_ai_clusters) {
            const std::string key = topic_key(text_member(cluster, "topic"));
            Json texts = collect_texts(cluster, original_feedback_texts);
            if (texts.empty()) continue;
            const auto [entry, is_new] = position_of_key.try_emplace(key, merged.size());
            if (is_new) {
                ClusterRecord& copy = merged.emplace_back(cluster);
                copy["frequency"] = static_cast<std::int64_t>(texts.size());
                copy["original_texts"] = std::move(texts);
            } else {
                fold_into(merged[entry->second], cluster, std::move(texts));
            }
        }
        return merged;
    });
}

}  // namespace vextora
