// Topic labels of the local engine: each topic's most distinctive terms, written in the words
// its texts use ("Login · password reset"), distinct between topics.
// Pure function of its arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engines/local/features.h"

namespace vextora::local {

struct TopicTerms {
    std::string label;  // empty when neither a phrase nor two terms name the topic
    std::vector<std::string> phrases;  // the label's terms as written, most distinctive first
    std::vector<size_t> phrase_texts;  // the topic's texts that hold each phrase
};

// One description per topic (members: text positions, ascending). The label is the topic's best
// phrase (local/label_phrases.h; `favoured_cues` holds, per topic, the cue kinds its label should
// name), written in the run's main language where the topic has texts in it. Failing a phrase,
// it is made of two of the topic's terms; failing those too, the topic has no label (a topic
// that only "ugh" or "yesterday" marks is no issue). A term's distinctiveness is
// the square root of its share of the topic's weight times the log of how many times more common it
// is in the topic than in the whole run (a word of every topic, such as "app", names none);
// concepts are no label terms (they are no words of the texts). Each stem is written as its most
// frequent form in the topic, a bigram as its most frequent pair of words. A label that would equal
// an earlier one (or "Other feedback"), compared without case, takes the topic's next term, or else
// a number.
std::vector<TopicTerms> describe_topics(const Corpus& corpus, const TermMatrix& matrix,
                                        const std::vector<std::vector<size_t>>& topics,
                                        const std::vector<double>& weights,
                                        const std::vector<std::uint8_t>& favoured_cues);

}  // namespace vextora::local
