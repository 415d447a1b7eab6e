#include "core/issue_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clustering.h"
#include "platform/tfidf.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// A candidate pair of one round, with how closely they overlap.
struct Pair {
    size_t later;
    size_t earlier;
    double overlap;
};

// Takes the pairs closest first, each record once. Equal overlaps keep the order of the later
// records, then of the earlier ones, so that the outcome never depends on the hash maps.
void assign(std::vector<Pair> pairs, MatchReason reason, std::vector<IssueMatch>& matches,
            std::vector<bool>& earlier_taken) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.overlap != b.overlap) return a.overlap > b.overlap;
        if (a.later != b.later) return a.later < b.later;
        return a.earlier < b.earlier;
    });
    for (const Pair& pair : pairs) {
        if (matches[pair.later].earlier || earlier_taken[pair.earlier]) continue;
        matches[pair.later] = IssueMatch{pair.earlier, reason};
        earlier_taken[pair.earlier] = true;
    }
}

// Lower-cased without white space at both ends; ASCII, by far the most texts, without ICU.
std::string normal_form(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    const bool ascii = std::all_of(trimmed.begin(), trimmed.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return unicode::to_lower(trimmed);
    std::string lower(trimmed);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The distinct texts of a record as sorted hashes. Two different texts with one 64-bit hash
// would only make one overlap a text larger.
std::vector<std::uint64_t> text_hashes(const IssueCluster& record) {
    std::vector<std::uint64_t> hashes;
    for (const std::string& text : record.original_texts.value_or(std::vector<std::string>{})) {
        hashes.push_back(std::hash<std::string>{}(normal_form(text)));
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
}

std::vector<Pair> text_pairs(const std::vector<const IssueCluster*>& later,
                             const std::vector<const IssueCluster*>& earlier,
                             const std::vector<IssueMatch>& matches,
                             const std::vector<bool>& earlier_taken) {
    std::vector<std::vector<std::uint64_t>> earlier_hashes(earlier.size());
    std::unordered_map<std::uint64_t, std::vector<size_t>> holders;
    for (size_t e = 0; e < earlier.size(); ++e) {
        if (earlier_taken[e]) continue;
        earlier_hashes[e] = text_hashes(*earlier[e]);
        for (const std::uint64_t hash : earlier_hashes[e]) holders[hash].push_back(e);
    }
    std::vector<Pair> pairs;
    if (holders.empty()) return pairs;
    std::unordered_map<size_t, size_t> shared;
    for (size_t l = 0; l < later.size(); ++l) {
        if (matches[l].earlier) continue;
        const std::vector<std::uint64_t> hashes = text_hashes(*later[l]);
        shared.clear();
        for (const std::uint64_t hash : hashes) {
            const auto found = holders.find(hash);
            if (found == holders.end()) continue;
            for (const size_t e : found->second) ++shared[e];
        }
        for (const auto& [e, count] : shared) {
            if (is_suggestion(*later[l]) != is_suggestion(*earlier[e])) continue;
            const double a = static_cast<double>(hashes.size());
            const double b = static_cast<double>(earlier_hashes[e].size());
            const double n = static_cast<double>(count);
            const double dice = 2.0 * n / (a + b);
            const double share_of_smaller = n / std::min(a, b);
            if (dice >= kTextDice ||
                (count >= kTextShared && share_of_smaller >= kTextShareOfSmaller)) {
                pairs.push_back(Pair{l, e, std::max(dice, share_of_smaller)});
            }
        }
    }
    return pairs;
}

// An issue as one document for its terms: the topic three times (it is the model's own summary)
// and the first texts.
std::string term_document(const IssueCluster& record) {
    std::string document;
    const std::string topic = record.topic.value_or("");
    for (int i = 0; i < 3; ++i) document.append(topic).append("\n");
    const std::vector<std::string>& texts =
        record.original_texts ? *record.original_texts : std::vector<std::string>{};
    for (size_t i = 0; i < texts.size() && i < kTermTexts; ++i)
        document.append(texts[i]).append("\n");
    // Only valid UTF-8 reaches the stored records; anything else is left out of the terms.
    if (unicode::find_invalid_utf8(document)) return normal_form(topic);
    return unicode::to_lower(document);
}

// The most distinctive terms of a document, weights renormalised to length 1.
std::vector<Tfidf::TermWeight> distinctive(std::vector<Tfidf::TermWeight> weights) {
    std::stable_sort(
        weights.begin(), weights.end(),
        [](const Tfidf::TermWeight& a, const Tfidf::TermWeight& b) { return a.weight > b.weight; });
    if (weights.size() > kDistinctiveTerms) weights.resize(kDistinctiveTerms);
    double norm = 0;
    for (const auto& w : weights) norm += w.weight * w.weight;
    norm = std::sqrt(norm);
    for (auto& w : weights) w.weight = norm > 0 ? w.weight / norm : 0;
    return weights;
}

std::vector<Pair> term_pairs(const std::vector<const IssueCluster*>& later,
                             const std::vector<const IssueCluster*>& earlier,
                             const std::vector<IssueMatch>& matches,
                             const std::vector<bool>& earlier_taken) {
    std::vector<size_t> open_later;
    std::vector<size_t> open_earlier;
    for (size_t l = 0; l < later.size(); ++l) {
        if (!matches[l].earlier) open_later.push_back(l);
    }
    for (size_t e = 0; e < earlier.size(); ++e) {
        if (!earlier_taken[e]) open_earlier.push_back(e);
    }
    std::vector<Pair> pairs;
    if (open_later.empty() || open_earlier.empty()) return pairs;

    std::vector<std::string> documents;
    documents.reserve(open_later.size() + open_earlier.size());
    for (const size_t l : open_later) documents.push_back(term_document(*later[l]));
    for (const size_t e : open_earlier) documents.push_back(term_document(*earlier[e]));
    const Tfidf tfidf(std::vector<std::string_view>(documents.begin(), documents.end()));

    // The earlier issues by term, with the term's weight in each.
    std::unordered_map<std::uint32_t, std::vector<std::pair<size_t, double>>> by_term;
    for (size_t k = 0; k < open_earlier.size(); ++k) {
        for (const auto& w : distinctive(tfidf.weights(open_later.size() + k)))
            by_term[w.term].emplace_back(k, w.weight);
    }
    std::unordered_map<size_t, double> cosine;
    for (size_t k = 0; k < open_later.size(); ++k) {
        cosine.clear();
        for (const auto& w : distinctive(tfidf.weights(k))) {
            const auto found = by_term.find(w.term);
            if (found == by_term.end()) continue;
            for (const auto& [e, weight] : found->second) cosine[e] += w.weight * weight;
        }
        const size_t l = open_later[k];
        for (const auto& [e_index, value] : cosine) {
            const size_t e = open_earlier[e_index];
            if (value >= kTermCosine && is_suggestion(*later[l]) == is_suggestion(*earlier[e])) {
                pairs.push_back(Pair{l, e, value});
            }
        }
    }
    return pairs;
}

}  // namespace

std::vector<IssueMatch> match_issues(const std::vector<const IssueCluster*>& later,
                                     const std::vector<const IssueCluster*>& earlier) {
    std::vector<IssueMatch> matches(later.size());
    std::vector<bool> earlier_taken(earlier.size(), false);
    if (later.empty() || earlier.empty()) return matches;

    // The same topic: the earlier records of each key and kind, in store order.
    // A record without a topic has no key: it can still match by its texts.
    const auto key_of = [](const IssueCluster& record) -> std::string {
        const std::string key = topic_key(record.topic.value_or(""));
        return key.empty() ? key : (is_suggestion(record) ? "s:" : "i:") + key;
    };
    std::unordered_map<std::string, std::vector<size_t>> by_key;
    for (size_t e = 0; e < earlier.size(); ++e) {
        std::string key = key_of(*earlier[e]);
        if (!key.empty()) by_key[std::move(key)].push_back(e);
    }
    for (size_t l = 0; l < later.size(); ++l) {
        const std::string key = key_of(*later[l]);
        if (key.empty()) continue;
        const auto found = by_key.find(key);
        if (found == by_key.end()) continue;
        for (const size_t e : found->second) {
            if (earlier_taken[e]) continue;
            matches[l] = IssueMatch{e, MatchReason::topic};
            earlier_taken[e] = true;
            break;
        }
    }
    assign(text_pairs(later, earlier, matches, earlier_taken), MatchReason::texts, matches,
           earlier_taken);
    assign(term_pairs(later, earlier, matches, earlier_taken), MatchReason::terms, matches,
           earlier_taken);
    return matches;
}

}  // namespace vextora
