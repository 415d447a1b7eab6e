/*
 * Picks a few texts to stand for a topic and records which of them each member is closest to.
 * Candidates pass through two stages that share one token budget and one set of chosen flags:
 * first the texts nearest the weighted centre, then those least like anything taken so far. The
 * first stage must finish before the second, which measures distance from its picks. A last pass
 * assigns members to samples and adds up the weight behind each sample.
 */
#include "core/engines/local/topic_samples.h"

#include <algorithm>
#include <limits>

namespace vextora::local {
namespace {

// Two members this alike in the latent space say the same thing: a sample holds one of them, and
// a topic whose every member is this close to a sample needs no more of its budget.
constexpr double kSaysTheSame = 0.9;

}  // namespace

// Entries of `members` index `vectors`, `weights` and `tokens` alike. An empty topic returns with
// no samples; otherwise at least one is chosen.
SampledTopic sample_topic(const std::vector<size_t>& members, const DenseRows& vectors,
                          const std::vector<double>& weights, const std::vector<size_t>& tokens,
                          const SampleBudget& budget) {
    SampledTopic topic;
    topic.members = members;
    if (members.empty()) return topic;
    const Eigen::Index dimensions = vectors.cols();
    const auto vector_of = [&](size_t i) { return vectors.row(static_cast<Eigen::Index>(i)); };
    Eigen::VectorXf centre = Eigen::VectorXf::Zero(dimensions);
    for (const size_t i : members)
        centre += static_cast<float>(weights[i]) * vector_of(i).transpose();
    if (centre.norm() > 0.0f) centre.normalize();
    // A plain dot product, so kSaysTheSame acts as a cosine limit only for unit rows. Without
    // dimensions, no two texts count as alike.
    const auto similarity = [&](size_t a, size_t b) {
        return dimensions > 0 ? static_cast<double>(vector_of(a).dot(vector_of(b))) : 0.0;
    };

    // Rounds up: 45 members at 10 per text give 5. The result is raised to fewest_texts, then
    // capped by most_texts, which wins if the two conflict.
    const size_t by_size = (members.size() + budget.members_per_text - 1) /
                           std::max<size_t>(budget.members_per_text, 1);
    const size_t most_texts =
        std::max<size_t>(std::min(budget.most_texts, std::max(budget.fewest_texts, by_size)), 1);
    // Two thirds rounded up: 5 texts leave 4 for the centre and 1 for the outliers.
    const size_t central_texts = std::max<size_t>(1, (2 * most_texts + 2) / 3);
    size_t spent = 0;
    std::vector<bool> chosen(members.size(), false);
    const auto take = [&](size_t k) {
        const size_t cost = tokens[members[k]];
        // The first text is accepted whatever it costs, so one long text cannot leave the topic
        // without a sample.
        if (!topic.samples.empty() && spent + cost > budget.most_tokens) return false;
        topic.samples.push_back(members[k]);
        chosen[k] = true;
        spent += cost;
        return true;
    };

    std::vector<size_t> by_centrality(members.size());
    for (size_t k = 0; k < members.size(); ++k) by_centrality[k] = k;
    std::vector<double> to_centre(members.size(), -2.0);
    for (size_t k = 0; k < members.size(); ++k) {
        if (dimensions > 0) to_centre[k] = static_cast<double>(vector_of(members[k]).dot(centre));
    }
    std::stable_sort(by_centrality.begin(), by_centrality.end(), [&](size_t a, size_t b) {
        if (to_centre[a] != to_centre[b]) return to_centre[a] > to_centre[b];
        return weights[members[a]] > weights[members[b]];
    });
    for (const size_t k : by_centrality) {
        if (topic.samples.size() == central_texts) break;
        const bool said = std::any_of(topic.samples.begin(), topic.samples.end(), [&](size_t sample) {
            return similarity(members[k], sample) >= kSaysTheSame;
        });
        // A refusal for cost does not end the loop, as a shorter text further out may still fit.
        if (!said) take(k);
    }
    // Farthest first: each member's greatest similarity to a chosen one, kept up to date.
    std::vector<double> closest(members.size(), -std::numeric_limits<double>::infinity());
    const auto update = [&](size_t sample) {
        for (size_t k = 0; k < members.size(); ++k)
            if (!chosen[k]) closest[k] = std::max(closest[k], similarity(members[k], sample));
    };
    for (const size_t sample : topic.samples) update(sample);
    std::vector<bool> passed_over(members.size(), false);
    size_t passed = 0;  // a budget nearly spent is not searched to the end for a short text
    while (topic.samples.size() < most_texts && passed < most_texts) {
        size_t farthest = members.size();
        for (size_t k = 0; k < members.size(); ++k) {
            if (chosen[k] || passed_over[k]) continue;
            if (farthest == members.size() || closest[k] < closest[farthest]) farthest = k;
        }
        // If the least similar candidate is already this close to a sample, so are the other
        // candidates.
        if (farthest == members.size() || closest[farthest] >= kSaysTheSame) break;
        if (take(farthest)) {
            update(members[farthest]);
        } else {
            passed_over[farthest] = true;
            ++passed;
        }
    }

    // Each member follows the sample most like it (a sample follows itself).
    topic.represented.assign(topic.samples.size(), 0);
    topic.nearest_sample.assign(members.size(), 0);
    for (size_t k = 0; k < members.size(); ++k) {
        size_t best = 0;
        double best_similarity = -std::numeric_limits<double>::infinity();
        for (size_t s = 0; s < topic.samples.size(); ++s) {
            // Infinity keeps a sample with itself even if its vector is all zero and its own dot
            // product is 0.
            const double value = topic.samples[s] == members[k]
                                     ? std::numeric_limits<double>::infinity()
                                     : similarity(members[k], topic.samples[s]);
            if (value > best_similarity) {
                best_similarity = value;
                best = s;
            }
        }
        // This is a position in topic.samples, not a text index.
        topic.nearest_sample[k] = best;
        // Weights are truncated one by one: two members of 1.5 add 2, not 3.
        topic.represented[best] += static_cast<size_t>(weights[members[k]]);
    }
    return topic;
}

}  // namespace vextora::local
