// The texts that stand for a topic before a model: its most central members, then its most
// different ones, within a budget of texts and tokens; and which of them each member is nearest.
// Pure function of its arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <vector>

#include "core/engines/local/embedding.h"
#include "core/engines/local_engine.h"

namespace vextora::local {

// The sample of one topic (members: positions, ascending; tokens: per position), of as many
// texts as the budget gives a topic of its size. Two thirds of them go to the members nearest the
// topic's weighted centre (ties: the heavier, then the earlier), the rest, one at a time, to the
// member farthest from every one chosen so far (members alike in the latent space are one voice;
// the different ones show what else the topic holds); a text that would break the token budget is
// passed over, but the first is always taken.
// A member nearly the same as one chosen (cosine 0.9 or more) is never chosen beside it: the
// sample of a topic of near-copies is smaller than the budget.
// Members without a vector count as far from everything.
SampledTopic sample_topic(const std::vector<size_t>& members, const DenseRows& vectors,
                          const std::vector<double>& weights, const std::vector<size_t>& tokens,
                          const SampleBudget& budget);

}  // namespace vextora::local
