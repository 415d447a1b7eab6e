// A TF-IDF vectoriser fitted on one set of texts, with its own English stop-word list.
// A fitted Tfidf owns copies of nothing but its vocabulary and the documents' term counts; it
// is immutable once built and safe to read from several threads.
//
// The choices, fixed so that the same texts always give the same weights:
// - Terms are maximal runs of two or more word characters (letters, numbers, the underscore)
//   that hold at least one letter: pure numbers such as row ids, ratings or dates are not
//   terms, since an id column would otherwise be the dominant term of every text.
//   Terms are taken as written; the caller hands lower-cased text.
// - Stop words (about 300 common English function words and contraction stems) are no terms.
// - The vocabulary holds at most 2000 terms: those with the most occurrences over all the
//   texts, ties broken by the term's alphabetical (code point) order.
// - Weights: raw count of the term in the text times the smoothed inverse document frequency
//   ln((1 + n) / (1 + df)) + 1 (n texts, df of them holding the term); each text's weights are
//   then divided by their Euclidean norm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

class Tfidf {
  public:
    static constexpr size_t kMaxVocabulary = 2000;

    struct TermWeight {
        std::uint32_t term;  // index into vocabulary()
        double weight;
    };

    // Fits the vocabulary and idf on the texts and keeps each text's term counts. Throws
    // std::invalid_argument when a text is not valid UTF-8.
    explicit Tfidf(const std::vector<std::string_view>& texts);

    size_t document_count() const { return document_starts_.size() - 1; }
    // Terms by falling number of occurrences, ties in alphabetical order.
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    double idf(size_t term) const { return idf_[term]; }

    // The document's non-zero weights, by increasing term index; empty for a text without
    // vocabulary terms.
    std::vector<TermWeight> weights(size_t document) const;

    // The term of highest weight in the document, ties to the alphabetically first; nullopt
    // when no term has a weight above zero.
    std::optional<std::string_view> dominant_term(size_t document) const;

    // True for the words of the stop-word list.
    static bool is_stop_word(std::string_view word);

    // The text's terms in order of appearance, stop words included.
    static std::vector<std::string_view> terms(std::string_view text);

  private:
    struct TermCount {
        std::uint32_t term;
        std::uint32_t count;
    };

    std::vector<std::string> vocabulary_;
    std::vector<double> idf_;
    // Each document's vocabulary terms with their counts, by increasing term index.
    std::vector<TermCount> counts_;
    std::vector<size_t> document_starts_;  // document i is counts_[starts[i], starts[i + 1])
};

}  // namespace vextora
