// The local engine's text features: each text's words (ICU word breaks), stems (Snowball, in
// the text's language), stop words dropped, concepts and cue signals; then the TF-IDF matrix
// of unigrams, bigrams and concepts over the whole run.
// Pure functions of their arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/SparseCore>

#include "core/engines/local/cue_lists.h"
#include "core/engines/local/text_noise.h"
#include "core/engines/local_engine.h"

namespace vextora::local {

// The words of every text of a run, as ids into the run's vocabularies.
struct Corpus {
    // What was read of each text: lower-case, at most 64 KiB, addresses blanked; and the runs
    // of words many texts share (boilerplate), which were not read.
    std::vector<std::string> readable;
    Boilerplate boilerplate;
    std::vector<std::string> stems;     // stem id -> stem ("crash", "passwort")
    std::vector<std::string> surfaces;  // surface id -> word as written, lower-case ("crashes")
    // Text i's content words (no stop words, no numbers) are positions
    // [word_starts[i], word_starts[i + 1]) of word_stems and word_surfaces.
    std::vector<std::uint32_t> word_stems;
    std::vector<std::uint32_t> word_surfaces;
    // 1 where the word came right after the previous content word of its text, with no stop
    // word or number between: only such pairs make bigrams, so that a bigram reads as written.
    std::vector<std::uint8_t> word_follows;
    std::vector<size_t> word_starts{0};
    // Text i's concepts (indices into concept_names()), [concept_starts[i], ...[i + 1]).
    std::vector<std::uint16_t> concepts;
    std::vector<size_t> concept_starts{0};
    // Text i's pivots, when the run mixes languages: the English stems (ids into `stems`) its
    // words translate to, each with its share of a word, [pivot_starts[i], pivot_starts[i + 1]).
    std::vector<std::uint32_t> pivot_stems;
    std::vector<float> pivot_weights;
    std::vector<size_t> pivot_starts{0};
    std::vector<TextSignals> signals;  // one per text
    // Each text's language as an index into `languages` (in order of first appearance).
    std::vector<std::uint8_t> text_languages;
    std::vector<std::string> languages;

    size_t text_count() const { return signals.size(); }
};

// Appends the word as the engine reads it, splitting the apostrophes that ICU keeps inside words:
// the elided article of French and Italian ("l'application", "j'adore", "qu'il") leaves the word
// after it, an English possessive ("customer's") the word before it, and a negation the cleaner
// did not write out (typographic "don’t") becomes the verb and "not".
void add_word(std::string_view word, std::vector<std::string_view>& out);

// Reads every text's words and, when texts of two languages or more each make up a share of the
// run, the English translations of the words of the others (local/translations.h). Throws
// std::invalid_argument when a text is not valid UTF-8.
Corpus read_corpus(const std::vector<LocalTextView>& texts, const LocalEngineOptions& options);

// One column of the TF-IDF matrix.
struct Term {
    // theme: one of the concepts of the cue lists, named in any language
    enum class Kind : std::uint8_t { unigram, bigram, theme };
    Kind kind;
    std::uint32_t first;       // stem id, or concept index
    std::uint32_t second;      // the bigram's second stem id
    std::uint32_t text_count;  // texts holding the term
};

using SparseRows = Eigen::SparseMatrix<float, Eigen::RowMajor, std::int32_t>;

struct TermMatrix {
    std::vector<Term> terms;
    // texts x terms: (1 + ln count) * idf, each row of unit length (all zero for a text with
    // no kept term).
    SparseRows rows;
};

// The TF-IDF matrix of the corpus; a text's pivots count as its English stems would, in their
// shares. Terms held by a single text are dropped once the run has
// 20 texts or more (they cannot bring two texts together); at most 50,000 terms are kept, the
// ones held by the most texts. The idf of a term counts only the texts of the languages it
// occurs in: "pedido" in 7 of 14 Spanish texts is as common as "order" in 100 of 200 English
// ones, rather than a rare word of the whole run that would bind the Spanish texts together
// whatever they are about.
TermMatrix weigh_terms(const Corpus& corpus, const LocalEngineOptions& options);

}  // namespace vextora::local
