// Topic clustering of the local engine: groups texts whose vectors point the same way, with
// the number of topics found from the data, and keeps the texts that fit no topic apart.
// Pure function of its arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engines/local/cue_lists.h"
#include "core/engines/local/embedding.h"
#include "core/engines/local_engine.h"

namespace vextora::local {

struct TopicGroups {
    static constexpr std::int32_t kOther = -1;
    std::vector<std::int32_t> topic_of;  // per text: its topic, or kOther
    size_t topic_count = 0;              // topics are numbered by total weight, descending
};

// Clusters unit (or all-zero) row vectors, each text weighing `weights[i]`:
// 1. Up to 600 texts with a vector start as one group each; more are first gathered into 300
//    groups by weighted spherical k-means (k-means++ seeds from `options.seed`), which keeps
//    the next step's cost fixed.
// 2. Average-linkage agglomeration: the two groups whose texts have the highest mean cosine
//    similarity merge, as long as it is at least `options.merge_similarity`. With unit vectors
//    that mean is the dot product of the groups' weighted mean vectors, so it costs one dot
//    product per pair of groups whatever their size.
// 3. Every text joins the topic whose centre is nearest, if its cosine similarity is at least
//    `options.member_similarity`; topics too small to stand (see LocalEngineOptions) give
//    their texts to the others or to kOther. Texts with an all-zero vector are kOther.
// 4. A topic of more than 30% of the weight is split in two while its parts differ clearly,
//    and a topic where both praise and problems carry a quarter of the weight or more gives its
//    praise a topic of its own. `polarity` has one entry per text, or none (no praise split).
TopicGroups group_topics(const DenseRows& vectors, const SparseRows& terms,
                         const std::vector<double>& weights, const std::vector<Polarity>& polarity,
                         const LocalEngineOptions& options);

}  // namespace vextora::local
