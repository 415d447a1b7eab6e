/*
 * Groups whole topics into model requests and turns the replies back into clusters over the run's
 * texts. Packing records, for every prompt line, the topic and sample it came from;
 * answers_by_topic uses that record to renumber a reply, so it needs the same TopicRequest the
 * reply answers. place_members then widens a topic's answer from its samples to its members.
 */
#include "core/topic_requests.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/crypto.h"

namespace vextora {

AnalysisMode parse_analysis_mode(std::string_view text) {
    if (text == "batches") return AnalysisMode::batches;
    if (text == "topics") return AnalysisMode::topics;
    throw std::invalid_argument("ANALYSIS_MODE must be batches or topics, not '" +
                                std::string(text) + "'");
}

std::string_view analysis_mode_name(AnalysisMode mode) {
    return mode == AnalysisMode::topics ? "topics" : "batches";
}

std::vector<TopicRequest> pack_topic_requests(const std::vector<SampledTopic>& topics,
                                              const std::vector<size_t>& tokens,
                                              const RequestBudget& budget) {
    std::vector<TopicRequest> requests;
    size_t texts = 0;
    size_t spent = 0;
    for (size_t t = 0; t < topics.size(); ++t) {
        // Only the newest request is tried. With room for 100 texts, topics of 60, 30 and 20
        // samples become two requests: 60 + 30, then 20, because 90 + 20 exceeds 100.
        const SampledTopic& topic = topics[t];
        // A topic without samples adds no prompt line and gets no slot, so request.topics can skip
        // positions.
        if (topic.samples.empty()) continue;
        size_t cost = 0;
        for (const size_t sample : topic.samples) cost += tokens[sample];
        const bool fits = !requests.empty() && texts + topic.samples.size() <= budget.most_texts &&
                          spent + cost <= budget.most_tokens;
        // The new request takes the topic without a second check, which is how an oversized topic
        // gets in; the next topic with samples then fails the test and opens another.
        if (!fits) {
            requests.emplace_back();
            texts = 0;
            spent = 0;
        }
        // Taken after emplace_back, which may move the vector's elements.
        TopicRequest& request = requests.back();
        request.topics.push_back(t);
        for (size_t s = 0; s < topic.samples.size(); ++s) request.texts.emplace_back(t, s);
        texts += topic.samples.size();
        spent += cost;
    }
    return requests;
}

std::vector<TopicAnswer> answers_by_topic(const TopicRequest& request,
                                          const BatchAnalysisResult& answer) {
    std::map<size_t, size_t> slot_of_topic;  // topic -> its place in the request
    for (size_t k = 0; k < request.topics.size(); ++k) slot_of_topic.emplace(request.topics[k], k);
    // Answers are indexed by slot, the place in request.topics, not by topic number.
    std::vector<TopicAnswer> answers(request.topics.size());
    for (const IssueCluster& cluster : answer.clusters) {
        std::map<size_t, std::vector<std::int64_t>> samples_by_slot;
        for (const std::int64_t index : required(cluster.feedback_indices, "feedback_indices")) {
            if (index < 0 || static_cast<std::uint64_t>(index) >= request.texts.size()) continue;
            const auto [topic, sample] = request.texts[static_cast<size_t>(index)];
            samples_by_slot[slot_of_topic.at(topic)].push_back(static_cast<std::int64_t>(sample));
        }
        for (auto& [slot, samples] : samples_by_slot) {
            // std::unique drops only adjacent repeats, so the sort must come first.
            std::sort(samples.begin(), samples.end());
            samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
            // Copied because several slots may each need the cluster's other fields.
            IssueCluster part = cluster;
            part.feedback_indices = std::move(samples);
            answers[slot].push_back(std::move(part));
        }
    }
    return answers;
}

IssueClusters place_members(const SampledTopic& topic, const TopicAnswer& answer,
                            std::vector<size_t>& misfits) {
    // Each sample's cluster: the first that names it.
    std::vector<std::int64_t> cluster_of_sample(topic.samples.size(), -1);
    for (size_t c = 0; c < answer.size(); ++c) {
        for (const std::int64_t sample : required(answer[c].feedback_indices, "feedback_indices")) {
            if (sample < 0 || static_cast<std::uint64_t>(sample) >= topic.samples.size()) continue;
            if (cluster_of_sample[static_cast<size_t>(sample)] < 0)
                cluster_of_sample[static_cast<size_t>(sample)] = static_cast<std::int64_t>(c);
        }
    }
    std::vector<std::vector<std::int64_t>> members(answer.size());
    for (size_t k = 0; k < topic.members.size(); ++k) {
        // nearest_sample runs parallel to members and holds positions in topic.samples, not in the
        // run.
        const std::int64_t cluster = cluster_of_sample[topic.nearest_sample[k]];
        if (cluster < 0) {
            misfits.push_back(topic.members[k]);
        } else {
            members[static_cast<size_t>(cluster)].push_back(
                static_cast<std::int64_t>(topic.members[k]));
        }
    }
    IssueClusters placed;
    for (size_t c = 0; c < answer.size(); ++c) {
        // Clusters that gain no member are dropped, so the result can be shorter than the answer.
        if (members[c].empty()) continue;
        IssueCluster cluster = answer[c];
        cluster.feedback_indices = std::move(members[c]);
        placed.push_back(std::move(cluster));
    }
    return placed;
}

std::string topic_cache_key(const std::vector<std::string>& sample_hashes,
                            std::string_view engine_key) {
    // The newlines keep neighbouring parts from running together, and hash order matters: the same
    // samples in another order give another key.
    std::string joined = "topic\n" + std::string(engine_key);
    for (const std::string& hash : sample_hashes) joined += "\n" + hash;
    return "topic:" + crypto::sha256_hex(joined);
}

}  // namespace vextora
