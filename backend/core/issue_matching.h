// Which issue of an earlier analysis each issue of a later one continues, so that the dashboard
// can say what is new and what moved, and a new analysis can keep the statuses set before.
// Pure: the records are only read; safe from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/issue_cluster.h"

namespace vextora {

enum class MatchReason { none, topic, texts, terms };

struct IssueMatch {
    std::optional<size_t> earlier;  // position in the earlier analysis, or nullopt for a new issue
    MatchReason reason = MatchReason::none;
};

// Thresholds of a clear overlap. Member texts: the Dice coefficient of the two sets of distinct
// texts (2 shared / (a + b)) at least one half, or at least three shared texts that make up 60%
// of the smaller set (a later export that repeats an earlier one and adds more). Terms: the
// cosine of the two issues' most distinctive terms (TF-IDF over both analyses' unmatched
// issues) at least 0.5; on the browser and app feedback the tests use, the same issue reworded
// by the model scores 0.6 to 0.9 and two different issues of one product below 0.3.
inline constexpr double kTextDice = 0.5;
inline constexpr size_t kTextShared = 3;
inline constexpr double kTextShareOfSmaller = 0.6;
inline constexpr double kTermCosine = 0.5;
inline constexpr size_t kDistinctiveTerms = 12;
// The texts of an issue that its terms are taken from, at most: the first ones say what the
// issue is as well as all would, and a big issue would otherwise cost as much as all the rest.
inline constexpr size_t kTermTexts = 40;

// One match per later record, in their order; each earlier record is matched at most once, and a
// suggestion only with a suggestion, an issue only with an issue. In three rounds, each among the
// records still unmatched: the same topic key (trimmed and lower-cased; the earlier record first
// stored wins), then a clear overlap of member texts (trimmed and lower-cased), then of
// distinctive terms from the topic and the texts; within a round, the pairs of closest overlap
// are taken first.
std::vector<IssueMatch> match_issues(const std::vector<const IssueCluster*>& later,
                                     const std::vector<const IssueCluster*>& earlier);

}  // namespace vextora
