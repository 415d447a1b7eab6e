#include "core/deduplication.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/parallel.h"
#include "core/settings.h"
#include "platform/indel.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// The first-fit scan compares each item with the distinct items before it until one matches:
// quadratic, and a comparison is a full LCS. This finds the same first match with far less
// work, in three steps:
//  1. Equal cleaned texts always get the same answer (equality with the same distinct item,
//     or the same ratios against the same earlier ones), so each cleaned text is looked up once.
//  2. Bounds that rule a pair out before any LCS: the lengths (the Indel distance is at least
//     their difference), then character counts in 32 and in 64 bins (every Indel edit changes
//     one count by one, so the counts' distance is at most the Indel distance). The distinct
//     items are filed by length, so a text only visits the lengths within its reach, and the
//     32-bin bound sweeps them with one or two SIMD instructions per item. Only the lengths
//     that some text has get a place, so a single text of 50 million code points costs one
//     place, not one for every length up to its own (140 bytes each: 7 GB).
//  3. The pairs left are decided in the order of the distinct items, the first that reaches
//     the threshold being the answer: by a bound from the counts on either side of a split
//     (for texts of more than 64 code points, where an LCS costs several words), then by the
//     exact ratio from the bit-parallel LCS.
// Texts are taken in batches. Every text of a batch is first compared, on all cores, with the
// distinct items that existed before the batch; a text with no match there is then compared,
// in order, with the batch's own new distinct items. A match before the batch always comes
// first, so the answers are those of the plain scan, whatever the number of threads. The
// sweep goes through the distinct items chunk by chunk for all the batch's texts at once, so
// that each chunk is read from memory once per batch rather than once per text.

using indel::CharacterCounts;
using indel::CoarseCounts;

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kBatchSize = 1024;
// Distinct items swept at a time: 32 KiB of coarse counts, which stay in a near cache while
// every text of the batch goes over them.
constexpr size_t kChunk = 1024;

class FirstFitSearch {
  public:
    FirstFitSearch(const std::vector<std::string_view>& texts, double threshold)
        : texts_(texts), threshold_(threshold) {
        lengths_.reserve(texts_.size());
        counts_.reserve(texts_.size());
        coarse_.reserve(texts_.size());
        for (const std::string_view text : texts_) {
            lengths_.push_back(unicode::length(text));
            counts_.push_back(CharacterCounts::of(text));
            coarse_.push_back(CoarseCounts::of(counts_.back()));
        }
        lengths_present_ = lengths_;
        std::sort(lengths_present_.begin(), lengths_present_.end());
        lengths_present_.erase(std::unique(lengths_present_.begin(), lengths_present_.end()),
                               lengths_present_.end());
        buckets_.resize(lengths_present_.size());
    }

    // For every text, in order: the index of the distinct item it joins, which is a new one
    // (the next free index) when it matches none before it.
    std::vector<size_t> run() {
        std::vector<size_t> answers(texts_.size(), kNone);
        // Above 100 not even equal texts reach the ratio; they meet through equality alone.
        if (!indel::min_lcs_for_ratio(1, 1, threshold_)) {
            for (size_t t = 0; t < answers.size(); ++t) answers[t] = t;
            return answers;
        }
        const size_t threads = worker_threads(texts_.size(), 2 * kBatchSize);
        std::vector<Sweeper> sweepers(threads);
        std::vector<size_t> batch_distinct;
        for (size_t begin = 0; begin < texts_.size(); begin += kBatchSize) {
            const size_t end = std::min(texts_.size(), begin + kBatchSize);
            // Against the distinct items before the batch, every other text on each thread.
            run_on_threads(threads, [&](size_t worker) {
                sweepers[worker].match(*this, begin + worker, end, threads, answers);
            });
            // Against the batch's own new distinct items, in order.
            batch_distinct.clear();
            for (size_t t = begin; t < end; ++t) {
                if (answers[t] != kNone) continue;
                std::optional<Query> query;
                for (const size_t other : batch_distinct) {
                    if (!within_bounds(t, other)) continue;
                    if (!query) query.emplace(*this, t);
                    if (query->reaches(other)) {
                        answers[t] = answers[other];
                        break;
                    }
                }
                if (answers[t] == kNone) {
                    answers[t] = distinct_count_++;
                    batch_distinct.push_back(t);
                }
            }
            for (const size_t t : batch_distinct) {
                Bucket& bucket = buckets_[place_of_length(lengths_[t])];
                bucket.coarse.push_back(coarse_[t]);
                bucket.counts.push_back(counts_[t]);
                bucket.texts.push_back(static_cast<std::uint32_t>(t));
                bucket.distinct.push_back(answers[t]);
                // A record: the halves' counts, then the bins.
                const size_t start = bucket.records.size();
                bucket.records.resize(start + sizeof(indel::HalfCounts::Halves));
                indel::HalfCounts::append_bins(texts_[t], bucket.records);
                const indel::HalfCounts::Halves halves = indel::HalfCounts::Halves::of(
                    &bucket.records[start + sizeof halves], lengths_[t]);
                std::memcpy(&bucket.records[start], &halves, sizeof halves);
            }
        }
        return answers;
    }

  private:
    // The distinct items of one length: their counts side by side for the sweep, and for the
    // halves' bound a record each, read together: the counts of its halves, then the coarse
    // bin of each of its code points (the length's worth).
    struct Bucket {
        indel::CoarseCountsTable coarse;
        std::vector<CharacterCounts> counts;
        std::vector<std::uint32_t> texts;
        std::vector<size_t> distinct;
        std::vector<std::uint8_t> records;

        static size_t record_size(size_t length) {
            return sizeof(indel::HalfCounts::Halves) + length;
        }
        const std::uint8_t* record(size_t position, size_t length) const {
            return &records[position * record_size(length)];
        }
    };

    // A distinct item found by the sweep: its index, its text, and where it is filed (the
    // place of its length, and its position there).
    struct Candidate {
        size_t distinct;
        std::uint32_t text;
        std::uint32_t position;
        size_t place;
        bool operator<(const Candidate& other) const { return distinct < other.distinct; }
    };

    // One text being matched: its code points prepared for the LCS.
    class Query {
      public:
        Query(const FirstFitSearch& search, size_t text, const std::u32string& code_points)
            : search_(search), text_(text), pattern_(code_points), halves_(code_points) {}
        Query(const FirstFitSearch& search, size_t text)
            : Query(search, text, unicode::to_code_points(search.texts_[text])) {}

        // Whether the other text reaches the threshold against this one.
        bool reaches(size_t other) const {
            const size_t m = search_.lengths_[text_];
            const size_t n = search_.lengths_[other];
            const std::optional<size_t> needed = indel::min_lcs_for_ratio(m, n, search_.threshold_);
            // The largest distance that reaches the threshold is m + n - 2 * needed.
            if (!needed || m + n - 2 * *needed < indel::counts_distance(search_.counts_[text_],
                                                                        search_.counts_[other])) {
                return false;
            }
            std::vector<std::uint8_t> bins;
            if (m > 64) indel::HalfCounts::append_bins(search_.texts_[other], bins);
            return reaches_within(other, n, m + n - 2 * *needed, bins.data(), nullptr);
        }

        // The same for a text of n code points whose counts are known to be within `reach`, the
        // largest distance that reaches the threshold; `bins` are its coarse bins (and `halves`
        // their counts, if known), needed for a text of more than 64 code points.
        bool reaches_within(size_t other, size_t n, size_t reach, const std::uint8_t* bins,
                            const indel::HalfCounts::Halves* halves) const {
            const size_t m = search_.lengths_[text_];
            // The halves' bound costs about as much as a one-word LCS: worth it for longer ones.
            if (m > 64 && !halves_.within_reach(bins, n, halves, reach)) return false;
            return pattern_.lcs_at_least(search_.texts_[other], (m + n - reach) / 2);
        }

      private:
        const FirstFitSearch& search_;
        size_t text_;
        indel::Pattern pattern_;
        indel::HalfCounts halves_;
    };

    // One thread's share of a batch: its texts' candidates among the distinct items filed by
    // length, then the first of them that reaches the threshold. Buffers live across batches.
    // Lengths are taken by their place among the lengths present, in increasing order.
    class Sweeper {
      public:
        void match(const FirstFitSearch& search, size_t first, size_t end, size_t step,
                   std::vector<size_t>& answers) {
            texts_.clear();
            for (size_t t = first; t < end; t += step) texts_.push_back(t);
            // By length, so that the texts that want a length form one run.
            std::sort(texts_.begin(), texts_.end(),
                      [&](size_t a, size_t b) { return search.lengths_[a] < search.lengths_[b]; });
            lowest_.resize(texts_.size());
            reaches_.resize(texts_.size());
            candidates_.resize(texts_.size());
            const std::vector<size_t>& lengths = search.lengths_present_;
            for (size_t k = 0; k < texts_.size(); ++k) {
                const size_t m = search.lengths_[texts_[k]];
                // The reach for every length within it: both ends grow with the text's length.
                lowest_[k] = search.place_of_length(m - std::min(m, search.distance_reach(m, m)));
                reaches_[k].clear();
                for (size_t place = lowest_[k]; place < lengths.size(); ++place) {
                    const size_t n = lengths[place];
                    if (n > m && n - m > search.distance_reach(m, n)) break;
                    reaches_[k].push_back(search.exact_reach(m, n).value_or(kNone));
                }
                candidates_[k].clear();
            }
            size_t from = 0;
            const size_t last_place = texts_.empty() ? 0 : lowest_.back() + reaches_.back().size();
            for (size_t place = texts_.empty() ? 0 : lowest_.front(); place < last_place; ++place) {
                const Bucket& bucket = search.buckets_[place];
                if (bucket.texts.empty()) continue;
                while (from < texts_.size() && lowest_[from] + reaches_[from].size() <= place)
                    ++from;
                size_t until = from;
                while (until < texts_.size() && lowest_[until] <= place) ++until;
                for (size_t chunk = 0; chunk < bucket.texts.size(); chunk += kChunk) {
                    const size_t size = std::min(kChunk, bucket.texts.size() - chunk);
                    for (size_t k = from; k < until; ++k) {
                        const size_t reach = reaches_[k][place - lowest_[k]];
                        if (reach == kNone) continue;
                        const size_t text = texts_[k];
                        positions_.clear();
                        bucket.coarse.find_within_reach(
                            search.coarse_[text], search.counts_[text], bucket.counts.data(), chunk,
                            chunk + size,
                            static_cast<unsigned>(std::min<size_t>(reach, 0xFFFFFFFFu)),
                            positions_);
                        for (const std::uint32_t filed : positions_) {
                            candidates_[k].push_back(Candidate{bucket.distinct[filed],
                                                               bucket.texts[filed], filed, place});
                        }
                    }
                }
            }
            for (size_t k = 0; k < texts_.size(); ++k) {
                answers[texts_[k]] = first_reached(search, k);
            }
        }

      private:
        // The first candidate of the k-th text that reaches the threshold, or kNone.
        size_t first_reached(const FirstFitSearch& search, size_t k) {
            std::vector<Candidate>& candidates = candidates_[k];
            if (candidates.empty()) return kNone;
            std::sort(candidates.begin(), candidates.end());
            const Query query(search, texts_[k]);
            const auto length_of = [&](const Candidate& candidate) {
                return search.lengths_present_[candidate.place];
            };
            const auto record_of = [&](const Candidate& candidate) {
                return search.buckets_[candidate.place].record(candidate.position,
                                                               length_of(candidate));
            };
            for (size_t c = 0; c < candidates.size(); ++c) {
                const Candidate& candidate = candidates[c];
                // The next record is fetched while this one is checked: most are far apart.
                if (c + 1 < candidates.size()) {
                    const std::uint8_t* next = record_of(candidates[c + 1]);
                    const size_t size = Bucket::record_size(length_of(candidates[c + 1]));
                    for (size_t line = 0; line < std::min<size_t>(size, 256); line += 64) {
                        __builtin_prefetch(next + line);
                    }
                }
                const size_t n = length_of(candidate);
                const size_t reach = reaches_[k][candidate.place - lowest_[k]];
                const std::uint8_t* record = record_of(candidate);
                indel::HalfCounts::Halves halves;
                std::memcpy(&halves, record, sizeof halves);
                if (query.reaches_within(candidate.text, n, reach, record + sizeof halves,
                                         &halves)) {
                    return candidate.distinct;
                }
            }
            return kNone;
        }

        std::vector<size_t> texts_;
        std::vector<size_t> lowest_;  // per text, the place of the lowest length within reach
        // Per text, the exact reach at each length present from its lowest on, kNone where none.
        std::vector<std::vector<size_t>> reaches_;
        std::vector<std::vector<Candidate>> candidates_;
        std::vector<std::uint32_t> positions_;
    };

    // An upper bound of the Indel distance that two texts of m and n code points may have and
    // still reach the threshold, never below the exact one: (1 - t / 100) * (m + n) rounded
    // down, plus one for the rounding of the exact ratio. It grows with n.
    size_t distance_reach(size_t m, size_t n) const {
        const double total = static_cast<double>(m + n);
        const double reach = std::floor((1.0 - threshold_ / 100.0) * total) + 1.0;
        if (!(reach < total)) return m + n;
        return reach <= 0.0 ? 0 : static_cast<size_t>(reach);
    }

    // The largest Indel distance at which texts of m and n code points reach the threshold, or
    // nullopt when none does (the length difference alone is too large).
    std::optional<size_t> exact_reach(size_t m, size_t n) const {
        const std::optional<size_t> needed = indel::min_lcs_for_ratio(m, n, threshold_);
        if (!needed) return std::nullopt;
        return m + n - 2 * *needed;
    }

    // The place of the first length present that is at least `length`.
    size_t place_of_length(size_t length) const {
        return static_cast<size_t>(
            std::lower_bound(lengths_present_.begin(), lengths_present_.end(), length) -
            lengths_present_.begin());
    }

    // The length and count bounds between two texts.
    bool within_bounds(size_t text, size_t other) const {
        const size_t m = lengths_[text];
        const size_t n = lengths_[other];
        const size_t reach = distance_reach(m, n);
        return (m > n ? m - n : n - m) <= reach &&
               indel::coarse_distance(coarse_[text], coarse_[other]) <= reach &&
               indel::counts_distance(counts_[text], counts_[other]) <= reach;
    }

    const std::vector<std::string_view>& texts_;
    const double threshold_;
    std::vector<size_t> lengths_;
    std::vector<CharacterCounts> counts_;
    std::vector<CoarseCounts> coarse_;
    std::vector<size_t> lengths_present_;  // the texts' lengths, each once, increasing
    std::vector<Bucket> buckets_;          // the distinct items of each length present
    size_t distinct_count_ = 0;
};

}  // namespace

DeduplicationResult deduplicate_feedbacks(const std::vector<FeedbackItem>& valid_items,
                                          const Settings& settings) {
    return deduplicate_feedbacks(valid_items,
                                 settings.decimal_number(DUPLICATE_SIMILARITY_THRESHOLD));
}

namespace {

// Merges the items; `take` gives a group's first item's texts to its distinct item (a copy, or
// the item's own strings when the caller gives them up).
template <class Items, class Take>
DeduplicationResult merge_items(Items& valid_items, double threshold, Take take) {
    DeduplicationResult result;
    if (valid_items.empty()) return result;

    // The distinct cleaned texts, in order of first occurrence.
    std::vector<std::string_view> texts;
    std::vector<std::uint32_t> text_of_item(valid_items.size());
    {
        std::unordered_map<std::string_view, std::uint32_t> index;
        index.reserve(valid_items.size());
        for (size_t i = 0; i < valid_items.size(); ++i) {
            const auto [found, inserted] = index.try_emplace(
                valid_items[i].cleaned_text, static_cast<std::uint32_t>(texts.size()));
            if (inserted) texts.push_back(valid_items[i].cleaned_text);
            text_of_item[i] = found->second;
        }
    }
    const std::vector<size_t> answers = FirstFitSearch(texts, threshold).run();
    texts.clear();  // the views may not outlive what `take` does to the items

    for (size_t i = 0; i < valid_items.size(); ++i) {
        auto& item = valid_items[i];
        const size_t distinct_index = answers[text_of_item[i]];
        if (distinct_index == result.deduplicated_items.size()) {
            DistinctItem distinct;
            take(item.original_text, distinct.representative_text);
            take(item.cleaned_text, distinct.cleaned_text);
            distinct.original_indices = item.original_indices;
            distinct.hashes = {item.hash};
            distinct.frequency = item.original_indices.size();
            distinct.language = item.language;
            result.deduplicated_items.push_back(std::move(distinct));
            continue;
        }
        DistinctItem& distinct = result.deduplicated_items[distinct_index];
        distinct.original_indices.insert(distinct.original_indices.end(),
                                         item.original_indices.begin(),
                                         item.original_indices.end());
        distinct.hashes.push_back(item.hash);
        distinct.frequency += item.original_indices.size();
        result.duplicate_count += item.original_indices.size();
    }
    return result;
}

}  // namespace

DeduplicationResult deduplicate_feedbacks(const std::vector<FeedbackItem>& valid_items,
                                          double threshold) {
    return merge_items(valid_items, threshold,
                       [](const std::string& from, std::string& to) { to = from; });
}

DeduplicationResult deduplicate_feedbacks(std::vector<FeedbackItem>&& valid_items,
                                          const Settings& settings) {
    const double threshold = settings.decimal_number(DUPLICATE_SIMILARITY_THRESHOLD);
    DeduplicationResult result = merge_items(
        valid_items, threshold, [](std::string& from, std::string& to) { to = std::move(from); });
    valid_items.clear();
    return result;
}

}  // namespace vextora
