// Topics mode: the requests of a run in which a model reads samples of the local engine's topics
// rather than every text, and how its answers become clusters of the run's texts.
// Pure functions of their arguments: safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/engines/engine.h"
#include "core/engines/local_engine.h"
#include "core/issue_cluster.h"

namespace vextora {

// ANALYSIS_MODE: "batches" (every distinct text in batches) or "topics".
enum class AnalysisMode { batches, topics };
// Throws std::invalid_argument naming the setting for any other text.
AnalysisMode parse_analysis_mode(std::string_view text);
std::string_view analysis_mode_name(AnalysisMode mode);

// One request of topics mode: whole topics' samples, in topic order.
struct TopicRequest {
    std::vector<size_t> topics;  // indices into the run's topics
    std::vector<std::pair<size_t, size_t>>
        texts;  // per prompt line: (topic, index into its samples)
};

// How much one request holds: at most this many texts and tokens, unless one topic alone is more.
struct RequestBudget {
    size_t most_texts = 100;
    size_t most_tokens = 6000;
};

// Packs whole topics, in order, into requests within the budget; a topic that alone exceeds it
// has a request of its own. `tokens` gives each text's estimate, by position in the run.
std::vector<TopicRequest> pack_topic_requests(const std::vector<SampledTopic>& topics,
                                              const std::vector<size_t>& tokens,
                                              const RequestBudget& budget);

// A topic's answer: the clusters the model made of its samples, feedback_indices being indices
// into the topic's samples. More than one cluster: the model split the topic; a sample in none:
// the model says it does not belong.
using TopicAnswer = IssueClusters;

// The request's answer, topic by topic (in the request's order): each cluster with the samples of
// that topic it names, renumbered into the topic's samples; a topic none of whose samples a
// cluster names gets an empty answer. Indices outside the request are ignored; a cluster that
// names samples of two topics is given to both, each with its own.
std::vector<TopicAnswer> answers_by_topic(const TopicRequest& request,
                                          const BatchAnalysisResult& answer);

// The clusters of one topic over the run's texts: each sample in the first cluster that names
// it, every other member with the cluster of its nearest sample; feedback_indices are positions
// in the run's texts. Members whose nearest sample no cluster names are added to `misfits`.
IssueClusters place_members(const SampledTopic& topic, const TopicAnswer& answer,
                            std::vector<size_t>& misfits);

// The key under which a topic's answer is cached: the hash of its samples' text hashes, in order,
// for one engine and model (`engine_key`).
std::string topic_cache_key(const std::vector<std::string>& sample_hashes,
                            std::string_view engine_key);

}  // namespace vextora
