// Scores of a topic from the signals of its texts: issue type, criticality, urgency, impact
// and the recommended action, each from cues a reader can check in the texts themselves.
// Pure functions of their arguments: safe from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/local/cue_lists.h"
#include "core/engines/local/features.h"

namespace vextora::local {

using ProblemWeights = std::array<double, static_cast<size_t>(Problem::data_loss) + 1>;

struct TopicScore {
    std::string issue_type;  // "Complaint", "Suggestion", "Request" or "Praise"
    int criticality = 1;
    int urgency = 1;
    int impact = 1;
    Problem problem = Problem::none;  // the problem most of its cued texts name
};

// Issue type
//   Each text votes with its weight (rows): a grave severity cue (0.7 or more: crash, data
//   loss, billing, sign-in, freeze) makes a Complaint; else a suggestion cue ("please add",
//   "would be nice", "i wish", "feature request") a Suggestion; else any other severity cue a
//   Complaint; else praise without a request ("love", "great", "thank you") Praise; else a
//   request cue ("please", "can you", "i need") a Request. A text with no cue votes Complaint
//   at half its weight. The topic takes the type with most votes (ties: Complaint, Suggestion,
//   Request, Praise).
// Criticality (1-10)
//   severity = mean severity of the texts that carry a severity cue (each text: its gravest
//   cue, 0.35 "confusing" up to 1.0 "lost my data") x (0.6 + 0.4 x their share of the topic's
//   rows); criticality = 1 + 9 x severity, rounded. Capped at 2 for Praise, 4 for a
//   Suggestion and 6 for a Request: a wish is never an emergency.
// Urgency (1-10)
//   pressure = mean urgency of the texts with a recency or repetition cue (0.4 "today", 0.5
//   "since", 0.75 "still", "again", 0.8 "every time", "since the update", 1.0 "urgent",
//   "asap") x (0.5 + 0.5 x their share of the rows); urgency = 1 + 9 x (0.6 x pressure +
//   0.4 x severity), rounded: a grave problem is pressing even when nobody says so. Capped
//   like criticality.
// Impact (1-10)
//   share = the topic's rows / all rows; impact = 1 + 9 x log10(1 + 100 x share) / log10(26),
//   rounded: 1% of the rows gives 3, 5% gives 6, 10% gives 8, 25% or more 10. Capped at 3
//   for Praise.
//   The problem it is about: the kind of problem cue most typical of its texts against the run.
TopicScore score_topic(const Corpus& corpus, const std::vector<size_t>& members,
                       const std::vector<double>& weights, double total_weight,
                       const ProblemWeights& run_problems);

// The weight of the run's texts whose gravest cue names each kind of problem.
ProblemWeights problem_weights(const Corpus& corpus, const std::vector<double>& weights);

// One sentence saying what to do about the topic, naming it by its label and the words its texts
// use most (`terms`, those the label does not already hold): from its type and the problem it is
// about: fix a crash, refund and fix billing, restore sign-in, consider a suggestion, answer
// requests, keep doing what is praised, read "Other feedback" one by one.
std::string recommended_action(const TopicScore& score, std::string_view topic,
                               const std::vector<std::string>& terms, double rows,
                               bool other_feedback);

}  // namespace vextora::local
