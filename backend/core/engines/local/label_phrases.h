// Label phrases of the local engine: the runs of two to six words, as the customers wrote them,
// that name a topic best ("charged twice for premium", "verification code never arrives").
// Pure function of its arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engines/local/features.h"

namespace vextora::local {

// A topic's texts to take phrases from, and how distinctive each of its stems is.
struct PhraseSource {
    std::vector<size_t> texts;  // positions in the corpus
    const std::vector<double>* weights = nullptr;
    // Stem id -> how strongly the stem marks this topic (0 or absent: not at all).
    std::unordered_map<std::uint32_t, double> distinctive;
    // The cues a phrase earns a bonus for (cue_marks bits): a complaint's label says what is
    // wrong, praise's what is praised, a suggestion's what is wished for.
    std::uint8_t favoured_cues = 0;
    // The topic's most distinctive stem: a phrase that holds it earns a bonus.
    std::uint32_t top_stem = static_cast<std::uint32_t>(-1);
};

// The topic's best label phrases, best first, at most `count`, each written in its commonest
// form. A phrase is a run of words within one sentence of a text (no punctuation, mark, number,
// code, swear word or boilerplate inside), two to six words long, that neither starts with a
// stop word (a negation may: "not", "cannot", "nicht", "pas") nor ends with one (but "twice",
// "again", "off", "out", "back" and the like, which complete a verb), and holds a
// distinctive stem that is no generic word ("app", "working"). Its score is the share of the
// topic's weight whose texts hold it, times the distinctiveness of its stems, with a small
// bonus for three and four words, which read as a statement rather than a keyword, less for five
// and six, and larger ones for holding a cue of the topic's kind and its most distinctive stem. A
// phrase must be held by two texts or more (by one in a topic of one or two texts).
std::vector<std::string> label_phrases(const Corpus& corpus, const PhraseSource& source,
                                       size_t count);

}  // namespace vextora::local
