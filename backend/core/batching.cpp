#include "core/batching.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/settings.h"
#include "core/guard.h"
#include "platform/tfidf.h"

namespace vextora {
namespace {

// The label of a text without any vocabulary term.
constexpr std::string_view kMiscLabel = "misc";

std::vector<Batch> sequential_batches(const std::vector<DistinctItem>& items, size_t batch_size) {
    std::vector<Batch> batches;
    for (size_t start = 0; start < items.size(); start += batch_size) {
        Batch& batch = batches.emplace_back();
        const size_t end = std::min(items.size(), start + batch_size);
        for (size_t i = start; i < end; ++i) batch.push_back(&items[i]);
    }
    return batches;
}

// Items labelled by their dominant term, grouped by label in the order in which labels first
// occur, the largest groups first (equal sizes keep that order), cut into batches that may
// hold the tail of one group and the head of the next.
std::vector<Batch> grouped_batches(const std::vector<DistinctItem>& items, size_t batch_size) {
    std::vector<std::string_view> texts;
    texts.reserve(items.size());
    for (const DistinctItem& item : items) texts.emplace_back(item.cleaned_text);
    const Tfidf tfidf(texts);

    std::vector<std::vector<const DistinctItem*>> groups;
    std::unordered_map<std::string_view, size_t> group_of_label;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string_view label = tfidf.dominant_term(i).value_or(kMiscLabel);
        const auto [found, inserted] = group_of_label.try_emplace(label, groups.size());
        if (inserted) groups.emplace_back();
        groups[found->second].push_back(&items[i]);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });

    std::vector<Batch> batches;
    Batch current;
    for (const auto& group : groups) {
        for (const DistinctItem* item : group) {
            current.push_back(item);
            if (current.size() >= batch_size) {
                batches.push_back(std::move(current));
                current = {};
            }
        }
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

}  // namespace

std::vector<Batch> create_semantic_batches(const std::vector<DistinctItem>& deduplicated_items,
                                           const Settings& settings) {
    return create_semantic_batches(deduplicated_items, settings.whole_number(BATCH_SIZE));
}

std::vector<Batch> create_semantic_batches(const std::vector<DistinctItem>& deduplicated_items,
                                           long long size) {
    // No slice length below one exists, and a batch of no items is no request.
    if (size < 1) {
        throw std::invalid_argument("BATCH_SIZE must be at least 1, not " + std::to_string(size));
    }
    if (deduplicated_items.empty()) return {};
    const auto slice = static_cast<size_t>(size);
    if (deduplicated_items.size() <= slice) {
        Batch all;
        for (const DistinctItem& item : deduplicated_items) all.push_back(&item);
        return {all};
    }
    return guarded("Error during semantic batching, falling back to sequential batching",
                   sequential_batches(deduplicated_items, slice),
                   [&] { return grouped_batches(deduplicated_items, slice); });
}

}  // namespace vextora
