/*
 * Splits texts into terms, counts them and turns the counts into normalised weights. The
 * constructor goes over the texts twice. The first pass gives each term that is not a stop word a
 * provisional id in order of first sight and records every text as a list of such ids. Once the
 * most frequent terms are ranked, the second pass translates ids into ranks and packs the counts
 * of all texts into one array. weights() works from those counts on each call, and dominant_term()
 * picks from its result.
 */
#include "platform/tfidf.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode.h"

namespace vextora {
namespace {

// Common English function words: pronouns, determiners, prepositions, conjunctions,
// auxiliaries, frequent adverbs and number words, plus the stems that contractions leave
// behind when their apostrophe splits them ("don" of "don't", "ve" of "i've"), and greetings.
// None of them says what a text is about.
// clang-format off
constexpr std::string_view kStopWords[] = {
    // pronouns
    "me", "my", "myself", "mine", "we", "us", "our", "ours", "ourselves", "you", "your", "yours",
    "yourself", "yourselves", "he", "him", "his", "himself", "she", "her", "hers", "herself",
    "it", "its", "itself", "they", "them", "their", "theirs", "themselves", "one", "ones",
    "oneself", "someone", "somebody", "something", "anyone", "anybody", "anything", "everyone",
    "everybody", "everything", "noone", "nobody", "nothing", "none", "who", "whom", "whose",
    "which", "what", "whatever", "whoever", "whichever", "whomever", "that", "this", "these",
    "those",
    // determiners and quantifiers
    "the", "an", "any", "some", "all", "both", "each", "either", "neither", "every", "few",
    "many", "much", "more", "most", "less", "least", "several", "such", "own", "other",
    "others", "another", "same", "enough", "no", "lot", "lots",
    // prepositions
    "about", "above", "across", "after", "against", "along", "amid", "among", "amongst",
    "around", "as", "at", "before", "behind", "below", "beneath", "beside", "besides",
    "between", "beyond", "by", "despite", "down", "during", "except", "for", "from", "in",
    "inside", "into", "like", "near", "of", "off", "on", "onto", "out", "outside", "over",
    "past", "per", "since", "than", "through", "throughout", "thru", "till", "to", "toward",
    "towards", "under", "underneath", "unlike", "until", "up", "upon", "via", "with", "within",
    "without",
    // conjunctions
    "and", "but", "or", "nor", "so", "yet", "because", "cause", "although", "though",
    "whereas", "while", "whilst", "whether", "if", "unless", "once", "whenever", "wherever",
    "otherwise",
    // auxiliaries and their negations
    "am", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "having",
    "do", "does", "did", "doing", "done", "will", "would", "shall", "should", "can", "cannot",
    "could", "may", "might", "must", "ought", "need", "needs", "get", "gets", "got", "getting",
    "let", "lets", "seem", "seems", "seemed",
    // stems left by contractions split at their apostrophe
    "don", "doesn", "didn", "isn", "aren", "wasn", "weren", "haven", "hasn", "hadn", "couldn",
    "shouldn", "wouldn", "won", "ain", "mustn", "mightn", "needn", "shan", "ll", "ve", "re",
    "im", "ive", "id", "youre", "dont", "doesnt", "didnt", "isnt", "cant", "wont",
    // adverbs
    "not", "also", "just", "only", "very", "too", "quite", "rather", "really", "still",
    "already", "even", "ever", "never", "always", "often", "sometimes", "usually", "again",
    "further", "then", "there", "here", "when", "where", "why", "how", "now", "thus", "hence",
    "therefore", "however", "else", "almost", "perhaps", "maybe", "indeed", "anyway",
    "anyways", "somehow", "somewhere", "anywhere", "everywhere", "nowhere", "meanwhile",
    "moreover", "nevertheless", "nonetheless", "afterwards", "beforehand", "thereafter",
    "thereby", "therein", "thereupon", "hereby", "herein", "whereby", "wherein", "whereupon",
    "etc", "ie", "eg", "instead", "yes", "together", "away", "well", "soon", "actually", "basically", "literally", "simply", "certainly", "probably",
    "definitely", "kind", "sort", "bit", "pretty",
    // number words
    "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
    "twenty", "hundred", "thousand", "first", "second", "third", "twice",
    // greetings and fillers
    "hi", "hello", "hey", "please", "pls", "plz", "thanks", "thank", "thx", "ok", "okay", "oh",
    "um", "uh", "hmm", "lol",
};
// clang-format on

const std::unordered_set<std::string_view>& stop_words() {
    // Built on the first call, which C++ makes safe for concurrent callers. The views point at
    // string literals, so they stay valid for the whole run.
    static const std::unordered_set<std::string_view> words(std::begin(kStopWords),
                                                            std::end(kStopWords));
    return words;
}

// Calls `term` with each maximal run of word characters that is at least two code points long
// and holds a letter.
template <class Callback>
void for_each_term(std::string_view text, Callback&& term) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        char32_t cp = unicode::next_code_point(text, i);
        if (!unicode::is_word_char(cp)) continue;
        size_t length = 1;
        bool has_letter = unicode::is_letter(cp);
        size_t end = i;
        while (i < text.size()) {
            // Decoded through a copy of the position, so that i and end stay just behind the last
            // word character; the outer loop reads the character that ended the run again and
            // skips it.
            size_t next = i;
            cp = unicode::next_code_point(text, next);
            if (!unicode::is_word_char(cp)) break;
            has_letter = has_letter || unicode::is_letter(cp);
            ++length;
            i = next;
            end = next;
        }
        // In "a1 22 b" only "a1" gets through: "22" holds no letter and "b" is a single code
        // point.
        if (length >= 2 && has_letter) term(text.substr(start, end - start));
    }
}

// is_transparent, here and in std::equal_to<>, lets term_ids be searched with a string_view, so no
// std::string is built for a term that is already known.
struct TermHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// The comparison is exact and the list is lower case: "the" is found, "The" is not.
bool Tfidf::is_stop_word(std::string_view word) {
    return stop_words().contains(word);
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Tfidf::terms(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_term(text, [&](std::string_view term) { out.push_back(term); });
    return out;
}

Tfidf::Tfidf(const std::vector<std::string_view>& texts) {
    const auto& stop = stop_words();
    // Every term seen, with its occurrences and the number of texts that hold it.
    std::unordered_map<std::string, std::uint32_t, TermHash, std::equal_to<>> term_ids;
    // Views of the keys in term_ids. An unordered_map does not move its elements when it rehashes,
    // so they hold as long as the map does.
    std::vector<std::string_view> term_texts;
    std::vector<std::uint64_t> occurrences;
    std::vector<std::uint64_t> document_frequency;
    // The text in which each term was last counted, so that repeats within one text raise its
    // document frequency only once.
    std::vector<size_t> last_document;
    // The terms of every text, in order, as term ids.
    std::vector<std::uint32_t> document_terms;
    // Text i has the ids from starts[i] up to starts[i + 1]; the leading 0 makes this hold for the
    // first text too.
    std::vector<size_t> document_term_starts{0};
    document_term_starts.reserve(texts.size() + 1);

    for (size_t document = 0; document < texts.size(); ++document) {
        const std::string_view text = texts[document];
        // Checked before splitting, because next_code_point would quietly turn malformed bytes
        // into U+FFFD. The message counts texts from 1 but bytes from 0.
        if (const auto bad = unicode::find_invalid_utf8(text)) {
            throw std::invalid_argument("text " + std::to_string(document + 1) +
                                        " is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
        }
        for_each_term(text, [&](std::string_view term) {
            // Stop words leave before they get an id, so they take no place in the vocabulary.
            if (stop.contains(term)) return;
            auto found = term_ids.find(term);
            if (found == term_ids.end()) {
                found =
                    term_ids
                        .emplace(std::string(term), static_cast<std::uint32_t>(term_texts.size()))
                        .first;
                term_texts.push_back(found->first);
                occurrences.push_back(0);
                document_frequency.push_back(0);
                // No text has this index, so the term's first occurrence counts as a new text.
                last_document.push_back(static_cast<size_t>(-1));
            }
            const std::uint32_t id = found->second;
            ++occurrences[id];
            if (last_document[id] != document) {
                last_document[id] = document;
                ++document_frequency[id];
            }
            document_terms.push_back(id);
        });
        document_term_starts.push_back(document_terms.size());
    }

    std::vector<std::uint32_t> by_frequency(term_texts.size());
    std::iota(by_frequency.begin(), by_frequency.end(), 0);
    const size_t kept = std::min(kMaxVocabulary, by_frequency.size());
    // Only the first `kept` places have to be in order. Terms are distinct, so comparing their
    // texts on equal counts settles every tie, and the result does not depend on the order in
    // which the terms were first seen.
    std::partial_sort(by_frequency.begin(),
                      by_frequency.begin() + static_cast<std::ptrdiff_t>(kept), by_frequency.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          if (occurrences[a] != occurrences[b])
                              return occurrences[a] > occurrences[b];
                          return term_texts[a] < term_texts[b];
                      });
    constexpr std::uint32_t kNotInVocabulary = static_cast<std::uint32_t>(-1);
    std::vector<std::uint32_t> vocabulary_index(term_texts.size(), kNotInVocabulary);
    const double documents = static_cast<double>(texts.size());
    for (size_t rank = 0; rank < kept; ++rank) {
        const std::uint32_t id = by_frequency[rank];
        // The rank is also the position in vocabulary_ and idf_, which grow together in this loop.
        vocabulary_index[id] = static_cast<std::uint32_t>(rank);
        vocabulary_.emplace_back(term_texts[id]);
        // With 3 texts, a term held by one of them gets ln(4 / 2) + 1 = 1.693 and a term held by
        // all of them gets ln(4 / 4) + 1 = 1. As no term is in more texts than there are, no idf
        // falls below 1.
        idf_.push_back(
            std::log((1.0 + documents) / (1.0 + static_cast<double>(document_frequency[id]))) +
            1.0);
    }

    document_starts_.reserve(texts.size() + 1);
    document_starts_.push_back(0);
    std::vector<std::uint32_t> in_document;
    for (size_t document = 0; document < texts.size(); ++document) {
        in_document.clear();
        for (size_t k = document_term_starts[document]; k < document_term_starts[document + 1];
             ++k) {
            // Terms beyond the vocabulary limit drop out here, so even a text with terms may keep
            // no counts.
            const std::uint32_t index = vocabulary_index[document_terms[k]];
            if (index != kNotInVocabulary) in_document.push_back(index);
        }
        // Sorting puts equal indexes side by side, so each run becomes one entry: 5, 2, 5 is
        // stored as (term 2, count 1), (term 5, count 2).
        std::sort(in_document.begin(), in_document.end());
        for (size_t k = 0; k < in_document.size();) {
            size_t run_end = k;
            while (run_end < in_document.size() && in_document[run_end] == in_document[k])
                ++run_end;
            counts_.push_back(TermCount{in_document[k], static_cast<std::uint32_t>(run_end - k)});
            k = run_end;
        }
        // Pushed for texts without counts as well; document_count() and the ranges in weights()
        // rely on one entry for each text after the leading 0.
        document_starts_.push_back(counts_.size());
    }
}

// The document index must be below document_count().
std::vector<Tfidf::TermWeight> Tfidf::weights(size_t document) const {
    std::vector<TermWeight> out;
    double squares = 0.0;
    for (size_t k = document_starts_[document]; k < document_starts_[document + 1]; ++k) {
        const double weight = static_cast<double>(counts_[k].count) * idf_[counts_[k].term];
        squares += weight * weight;
        out.push_back(TermWeight{counts_[k].term, weight});
    }
    const double norm = std::sqrt(squares);
    // Raw weights 3 and 4 have the norm 5 and become 0.6 and 0.8. The norm is zero only when there
    // are no entries, and then nothing is divided: each count and each idf is at least 1.
    for (TermWeight& entry : out) entry.weight /= norm;
    return out;
}

// The view returned points into vocabulary_, so it must not outlive this object.
std::optional<std::string_view> Tfidf::dominant_term(size_t document) const {
    std::optional<std::string_view> best;
    double best_weight = 0.0;
    for (const TermWeight& entry : weights(document)) {
        const std::string_view term = vocabulary_[entry.term];
        // Entries arrive by vocabulary rank, which follows total occurrences and not the alphabet,
        // so equal weights need the comparison of the terms themselves.
        if (entry.weight > best_weight || (entry.weight == best_weight && best && term < *best)) {
            best = term;
            best_weight = entry.weight;
        }
    }
    return best;
}

}  // namespace vextora
