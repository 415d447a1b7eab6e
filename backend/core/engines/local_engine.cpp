/*
 * Turns feedback texts into scored, labelled clusters, or into small samples of each topic for a
 * model to read. Both routes start in group_texts, which weighs the texts, places them as vectors,
 * and splits their positions into topics and a list of those that fit none. From there
 * analyze_locally labels, scores and explains each topic, while sample_topics only picks texts.
 * Texts are referred to by input position throughout, so the weights, vectors and member lists
 * must keep the input's order. LocalEngine wraps the same analysis in the interface the other
 * engines use.
 */
#include "core/engines/local_engine.h"

#include <algorithm>
#include <cmath>

#include "core/engines/local/embedding.h"
#include "core/engines/local/features.h"
#include "core/engines/local/labels.h"
#include "core/engines/local/signals.h"
#include "core/engines/local/topic_clustering.h"
#include "core/engines/local/topic_samples.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

using local::DenseRows;

// A quote for the reasoning: white space collapsed, at most kQuoteLength code points.
constexpr size_t kQuoteLength = 140;
// The floor for small runs, though options.dimensions still wins when it is lower. With the
// default of 100, 50 texts get 16 dimensions (50 / 10 = 5 is raised), 500 get 50, and 5,000 get
// 100.
constexpr size_t kLeastDimensions = 16;
// The highest criticality, urgency and impact of "Other feedback".
constexpr int kOtherHighest = 3;

std::string short_quote(std::string_view text) {
    std::string out;
    size_t length = 0;
    bool space = false;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = unicode::next_code_point(text, i);
        if (unicode::is_white_space(cp)) {
            // White space is only remembered here and written before the next visible character.
            // Leading white space is dropped because out is still empty, and trailing white space
            // because nothing follows to write it.
            space = !out.empty();
            continue;
        }
        if (length == kQuoteLength) {
            out += "\u2026";
            break;
        }
        if (space) {
            out += ' ';
            ++length;
            space = false;
        }
        unicode::append_utf8(out, cp);
        ++length;
    }
    return out;
}

std::string count_of(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The member nearest the topic's centre, preferring texts short enough to quote whole.
size_t representative(const std::vector<size_t>& members, const DenseRows& vectors,
                      const Eigen::VectorXf& centre, const std::vector<LocalTextView>& texts) {
    // Needs at least one member: front() of an empty list is undefined.
    size_t best = members.front();
    // Below any cosine, so the first member always replaces this starting value, even when it is
    // long.
    float best_similarity = -2.0f;
    bool best_short = false;
    for (const size_t i : members) {
        // The length is in bytes, so a text in a script of three bytes a letter stops counting as
        // short after 100 letters.
        const bool is_short = texts[i].text.size() <= 300;
        const float similarity =
            vectors.cols() > 0 ? vectors.row(static_cast<Eigen::Index>(i)).dot(centre) : 0.0f;
        // Shortness comes before nearness: a short text at 0.2 replaces a long one at 0.9, and a
        // long one never replaces a short one. Equal similarities keep the earlier member, so the
        // choice does not depend on anything but the input order.
        if ((is_short && !best_short) || (is_short == best_short && similarity > best_similarity)) {
            best = i;
            best_similarity = similarity;
            best_short = is_short;
        }
    }
    return best;
}

}  // namespace

std::vector<LocalCluster> analyze_locally(const std::vector<LocalText>& texts) {
    return analyze_locally(texts, LocalEngineOptions{});
}

std::vector<LocalCluster> analyze_locally(const std::vector<LocalText>& texts,
                                          const LocalEngineOptions& options) {
    std::vector<LocalTextView> views;
    views.reserve(texts.size());
    // The views borrow the strings of texts, which the caller holds until the analysis returns;
    // the clusters own their strings and keep no view.
    for (const LocalText& text : texts)
        views.push_back({text.text, text.cleaned, text.language, text.frequency});
    return analyze_locally(views, options);
}

namespace {

// The texts read, weighed, placed in the latent space and grouped into topics (members by
// position, ascending; the texts that fit no topic apart).
struct Grouping {
    local::Corpus corpus;
    local::TermMatrix matrix;
    // Row i belongs to text i, as weights[i] does. It may have no columns, which is why later code
    // checks cols() before reading a row.
    DenseRows vectors;
    std::vector<double> weights;
    double total_weight = 0.0;
    std::vector<std::vector<size_t>> topics;
    std::vector<size_t> other;
};

Grouping group_texts(const std::vector<LocalTextView>& texts, const LocalEngineOptions& options) {
    Grouping grouping;
    std::vector<double>& weights = grouping.weights;
    weights.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // A frequency of 0 counts as one row. Each weight is therefore at least 1, and the rows of
        // a non-empty cluster can be divided by.
        weights[i] = static_cast<double>(std::max<size_t>(texts[i].frequency, 1));
        grouping.total_weight += weights[i];
    }
    grouping.corpus = local::read_corpus(texts, options);
    grouping.matrix = local::weigh_terms(grouping.corpus, options);
    // At most one latent dimension per ten texts: with more, a small run's space has a
    // dimension for nearly every text and no longer draws related wordings together.
    const size_t dimensions =
        std::min(options.dimensions, std::max<size_t>(kLeastDimensions, texts.size() / 10));
    // Without the latent space, the topics are grouped on a dense copy of the term weights
    // themselves.
    grouping.vectors = options.latent_space
                           ? local::latent_vectors(grouping.matrix.rows, weights, dimensions,
                                                   options.seed, options.max_threads)
                           : DenseRows(grouping.matrix.rows);
    // Polarity comes from the signals read_corpus found, so the corpus has to be read before the
    // grouping can take it into account.
    std::vector<local::Polarity> polarity(texts.size(), local::Polarity::neither);
    for (size_t i = 0; i < texts.size(); ++i)
        polarity[i] = local::polarity_of(grouping.corpus.signals[i]);
    const local::TopicGroups groups =
        local::group_topics(grouping.vectors, grouping.matrix.rows, weights, polarity, options);
    grouping.topics.resize(groups.topic_count);
    // Walking the positions upwards leaves each member list ascending without a sort. A negative
    // topic number marks a text that fits no topic.
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::int32_t topic = groups.topic_of[i];
        (topic < 0 ? grouping.other : grouping.topics[static_cast<size_t>(topic)]).push_back(i);
    }
    return grouping;
}

}  // namespace

std::vector<SampledTopic> sample_topics(const std::vector<LocalTextView>& texts,
                                        const SampleBudget& budget,
                                        const LocalEngineOptions& options) {
    if (texts.empty()) return {};
    const Grouping grouping = group_texts(texts, options);
    // Estimated at four code points to a token and never zero: 10 characters count as 2 tokens, 3
    // characters as 1.
    std::vector<size_t> tokens(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        tokens[i] = std::max<size_t>(1, unicode::length(texts[i].text) / 4);
    std::vector<SampledTopic> sampled;
    // No labels are made here, so a topic stays on its own even if analyze_locally would find no
    // name for it and add its texts to the unplaced ones.
    for (const auto& members : grouping.topics) {
        sampled.push_back(
            local::sample_topic(members, grouping.vectors, grouping.weights, tokens, budget));
    }
    if (!grouping.other.empty()) {
        sampled.push_back(local::sample_topic(grouping.other, grouping.vectors, grouping.weights,
                                              tokens, budget));
        sampled.back().other_feedback = true;
    }
    return sampled;
}

std::vector<LocalCluster> analyze_locally(const std::vector<LocalTextView>& texts,
                                          const LocalEngineOptions& options) {
    if (texts.empty()) return {};
    Grouping grouping = group_texts(texts, options);
    const local::Corpus& corpus = grouping.corpus;
    const local::TermMatrix& matrix = grouping.matrix;
    const DenseRows& vectors = grouping.vectors;
    const std::vector<double>& weights = grouping.weights;
    const double total_weight = grouping.total_weight;
    // Not const, because the member lists are moved into the clusters at the end.
    std::vector<std::vector<size_t>>& topics = grouping.topics;
    std::vector<size_t>& other = grouping.other;
    // Worked out once over the whole run, so that each topic is scored against the same
    // background.
    const local::ProblemWeights run_problems = local::problem_weights(corpus, weights);
    std::vector<local::TopicScore> scores;
    // One entry per topic, in the order of topics, since describe_topics receives the two side by
    // side. A type without a cue of its own, such as "Request", gets 0.
    std::vector<std::uint8_t> favoured_cues;
    for (const auto& members : topics) {
        scores.push_back(local::score_topic(corpus, members, weights, total_weight, run_problems));
        const std::string& type = scores.back().issue_type;
        favoured_cues.push_back(type == "Praise"       ? local::kPraiseCue
                                : type == "Suggestion" ? local::kWishCue
                                : type == "Complaint"  ? local::kProblemCue
                                                       : 0);
    }
    // Has to run before any cluster is made, as make_cluster empties the topics it takes.
    const std::vector<local::TopicTerms> descriptions =
        local::describe_topics(corpus, matrix, topics, weights, favoured_cues);

    std::vector<LocalCluster> clusters;
    // A null terms marks the cluster of unplaced texts; it has no label or phrases, so each use of
    // terms below is guarded by other_feedback.
    const auto make_cluster = [&](std::vector<size_t> members, const local::TopicTerms* terms) {
        const bool other_feedback = terms == nullptr;
        LocalCluster cluster;
        double rows = 0.0;
        Eigen::VectorXf sum = Eigen::VectorXf::Zero(vectors.cols());
        for (const size_t i : members) {
            rows += weights[i];
            if (vectors.cols() > 0)
                sum += static_cast<float>(weights[i]) *
                       vectors.row(static_cast<Eigen::Index>(i)).transpose();
        }
        // Cohesion: the length of the members' weighted mean vector, which is the square root
        // of their mean pairwise cosine similarity; shrunk for small topics, whose cohesion
        // says little, and halved (at most 0.3) for the texts that fit no topic.
        const double cohesion = std::clamp(static_cast<double>(sum.norm()) / rows, 0.0, 1.0);
        // Four members with a cohesion of 0.8 give 0.8 * 4 / 5 = 0.64; a single text reaches at
        // most 0.5. As unplaced texts the same four would get 0.32, cut to 0.3.
        const double size = static_cast<double>(members.size());
        double confidence = cohesion * size / (size + 1.0);
        if (other_feedback) confidence = std::min(0.3, confidence * 0.5);
        cluster.confidence = std::round(confidence * 100.0) / 100.0;

        // Scored from the members as they finally stand: the unplaced texts may have gained those
        // of unnamed topics since the first scoring.
        const local::TopicScore score =
            local::score_topic(corpus, members, weights, total_weight, run_problems);
        cluster.topic = other_feedback ? kOtherFeedbackTopic : terms->label;
        cluster.issue_type = score.issue_type;
        cluster.criticality = score.criticality;
        cluster.urgency = score.urgency;
        cluster.impact = score.impact;
        if (other_feedback) {
            // Texts that share no topic are no issue to act on first, however many: the scores
            // stay low enough that every topic of some weight ranks above them.
            cluster.criticality = std::min(cluster.criticality, kOtherHighest);
            cluster.urgency = std::min(cluster.urgency, kOtherHighest);
            cluster.impact = std::min(cluster.impact, kOtherHighest);
        }
        cluster.users_affected_estimate = static_cast<std::int64_t>(std::llround(rows));
        cluster.recommended_action = local::recommended_action(
            score, cluster.topic, other_feedback ? std::vector<std::string>{} : terms->phrases,
            rows, other_feedback);

        // A zero sum is left as it is, since dividing by its norm would give NaN. All similarities
        // are then 0, and the first short member becomes the example.
        const Eigen::VectorXf centre = sum.norm() > 0.0f ? Eigen::VectorXf(sum / sum.norm()) : sum;
        const size_t example = representative(members, vectors, centre, texts);
        std::string reasoning = count_of(members.size(), "text", "texts") + " (" +
                                count_of(static_cast<size_t>(std::llround(rows)), "row", "rows") +
                                ")";
        if (other_feedback) {
            reasoning += " fit no common topic";
        } else {
            // Only the first phrase carries the verb. Counts of 5 and 1 read: 12 texts (30 rows):
            // 5 mention "alarm", 1 "clock". phrase_texts must run parallel to phrases.
            for (size_t k = 0; k < terms->phrases.size(); ++k) {
                reasoning +=
                    k == 0 ? ": " + std::to_string(terms->phrase_texts[k]) +
                                 (terms->phrase_texts[k] == 1 ? " mentions \"" : " mention \"")
                           : ", " + std::to_string(terms->phrase_texts[k]) + " \"";
                reasoning += terms->phrases[k] + "\"";
            }
        }
        reasoning += "; for example: \"" + short_quote(texts[example].text) + "\"";
        cluster.reasoning = std::move(reasoning);
        // Moved only now, because the scoring, the example and the text count above still read
        // members.
        cluster.members = std::move(members);
        clusters.push_back(std::move(cluster));
    };
    for (size_t t = 0; t < topics.size(); ++t) {
        if (!descriptions[t].label.empty()) {
            make_cluster(std::move(topics[t]), &descriptions[t]);
        } else {
            // Nothing names it: a grab-bag, whose texts join those that fit no topic.
            other.insert(other.end(), topics[t].begin(), topics[t].end());
        }
    }
    // Appending whole topics breaks the ascending order: 2, 9 followed by 4, 5 becomes 2, 4, 5, 9
    // again. Making this cluster after the loop also keeps it last.
    std::sort(other.begin(), other.end());
    if (!other.empty()) make_cluster(std::move(other), nullptr);
    return clusters;
}

BatchAnalysisResult LocalEngine::analyze_feedback_batch(const std::vector<EngineText>& batch) {
    std::vector<LocalTextView> texts;
    texts.reserve(batch.size());
    // One view per batch entry, in order, so a member position is also a position in the batch and
    // can be passed on as a feedback index unchanged.
    for (const EngineText& text : batch)
        texts.push_back({text.text, text.cleaned, text.language, text.frequency});
    BatchAnalysisResult result;
    for (LocalCluster& local : analyze_locally(texts, options_)) {
        IssueCluster cluster;
        cluster.topic = std::move(local.topic);
        cluster.issue_type = std::move(local.issue_type);
        cluster.criticality = Number(local.criticality);
        cluster.urgency = Number(local.urgency);
        cluster.impact = Number(local.impact);
        cluster.users_affected_estimate = Number(local.users_affected_estimate);
        cluster.confidence = local.confidence;
        cluster.reasoning = std::move(local.reasoning);
        cluster.recommended_action = std::move(local.recommended_action);
        cluster.feedback_indices.emplace(local.members.begin(), local.members.end());
        result.clusters.push_back(std::move(cluster));
    }
    return result;
}

}  // namespace vextora
