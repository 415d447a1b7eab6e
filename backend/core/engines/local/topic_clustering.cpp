#include "core/engines/local/topic_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/parallel.h"

namespace vextora::local {
namespace {

// Beyond this many texts, k-means first gathers them into kMicroGroups groups: the
// agglomeration keeps a similarity per pair of groups (600 x 600 doubles, under 3 MB), and 300
// groups stay far above the number of topics a reader can take in. The k-means rounds are
// still the largest part of a 100,000-row run's grouping (about 3 s of 5 on two cores).
constexpr size_t kMostSingleGroups = 600;
constexpr size_t kMicroGroups = 300;
// k-means++ seeds are drawn from at most this many texts (every k-th), and Lloyd's rounds stop
// after kRounds or once fewer than 0.5% of the texts change group: the groups only feed the
// agglomeration, and ten rounds instead of five cost 100,000 rows 5 s for no better topics.
constexpr size_t kSeedSample = 20'000;
constexpr int kRounds = 5;
constexpr Eigen::Index kBlock = 2048;
constexpr int kRefinementRounds = 5;
constexpr int kLatentRounds = 5;
// Oversized topics: see split_large_topics.
constexpr double kLargestShare = 0.3;
constexpr double kLeastPartShare = 0.15;
constexpr float kSameTopic = 0.6f;
constexpr int kMostSplitRounds = 8;
constexpr size_t kLeastTextsToSplit = 50;
// Praise beside problems: see split_praise.
constexpr double kLeastPolarShare = 0.25;

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  private:
    std::uint64_t state_;
};

// For each listed text, the nearest of the centres (unit rows) and its cosine similarity;
// ties go to the lower centre.
void nearest_centres(const DenseRows& vectors, const std::vector<size_t>& texts,
                     const DenseRows& centres, std::vector<std::int32_t>& nearest,
                     std::vector<float>& similarity, size_t max_threads) {
    nearest.assign(texts.size(), TopicGroups::kOther);
    similarity.assign(texts.size(), -2.0f);
    if (centres.rows() == 0) return;
    const auto count = static_cast<Eigen::Index>(texts.size());
    const auto blocks = static_cast<size_t>((count + kBlock - 1) / kBlock);
    const size_t threads =
        worker_threads(texts.size() * static_cast<size_t>(centres.rows()), 200'000, max_threads);
    share_indices(blocks, 1, threads, [&](size_t, size_t b) {
        const Eigen::Index start = static_cast<Eigen::Index>(b) * kBlock;
        const Eigen::Index length = std::min(kBlock, count - start);
        DenseRows part(length, vectors.cols());
        for (Eigen::Index r = 0; r < length; ++r)
            part.row(r) =
                vectors.row(static_cast<Eigen::Index>(texts[static_cast<size_t>(start + r)]));
        const Eigen::MatrixXf sims = part * centres.transpose();
        for (Eigen::Index r = 0; r < length; ++r) {
            Eigen::Index best = 0;
            const float top = sims.row(r).maxCoeff(&best);
            nearest[static_cast<size_t>(start + r)] = static_cast<std::int32_t>(best);
            similarity[static_cast<size_t>(start + r)] = top;
        }
    });
}

// Unit centres from the weighted sums of each group's texts; groups left empty are dropped
// and the group numbers in `group_of` follow.
DenseRows centres_of(const DenseRows& vectors, const std::vector<size_t>& texts,
                     const std::vector<double>& weights, std::vector<std::int32_t>& group_of,
                     size_t groups) {
    Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(groups), vectors.cols());
    for (size_t k = 0; k < texts.size(); ++k) {
        if (group_of[k] < 0) continue;
        sums.row(group_of[k]) +=
            weights[texts[k]] * vectors.row(static_cast<Eigen::Index>(texts[k])).cast<double>();
    }
    std::vector<std::int32_t> renumber(groups, TopicGroups::kOther);
    std::int32_t kept = 0;
    for (size_t g = 0; g < groups; ++g) {
        if (sums.row(static_cast<Eigen::Index>(g)).norm() > 0.0) renumber[g] = kept++;
    }
    DenseRows centres(kept, vectors.cols());
    for (size_t g = 0; g < groups; ++g) {
        if (renumber[g] < 0) continue;
        const auto row = sums.row(static_cast<Eigen::Index>(g));
        centres.row(renumber[g]) = (row / row.norm()).cast<float>();
    }
    for (auto& group : group_of) {
        if (group >= 0) group = renumber[static_cast<size_t>(group)];
    }
    return centres;
}

// Weighted spherical k-means: `groups` groups of the texts, as a group number per text.
std::vector<std::int32_t> micro_groups(const DenseRows& vectors, const std::vector<size_t>& texts,
                                       const std::vector<double>& weights, size_t groups,
                                       const LocalEngineOptions& options) {
    // k-means++ seeds on an evenly spaced sample.
    const size_t stride = std::max<size_t>(1, texts.size() / kSeedSample);
    std::vector<size_t> sample;
    for (size_t k = 0; k < texts.size(); k += stride) sample.push_back(texts[k]);
    Random random(options.seed);
    DenseRows centres(static_cast<Eigen::Index>(groups), vectors.cols());
    std::vector<double> distance(sample.size(), std::numeric_limits<double>::max());
    size_t chosen = 0;
    size_t next = sample.size() / 2;
    while (chosen < groups) {
        centres.row(static_cast<Eigen::Index>(chosen)) =
            vectors.row(static_cast<Eigen::Index>(sample[next]));
        ++chosen;
        double total = 0.0;
        for (size_t s = 0; s < sample.size(); ++s) {
            const double d =
                1.0 -
                static_cast<double>(vectors.row(static_cast<Eigen::Index>(sample[s]))
                                        .dot(centres.row(static_cast<Eigen::Index>(chosen - 1))));
            distance[s] = std::min(distance[s], std::max(d, 0.0));
            total += distance[s] * weights[sample[s]];
        }
        if (total <= 0.0) break;  // every sampled text sits on a seed already
        double target = random.unit() * total;
        next = sample.size() - 1;
        for (size_t s = 0; s < sample.size(); ++s) {
            target -= distance[s] * weights[sample[s]];
            if (target < 0.0 && distance[s] > 0.0) {
                next = s;
                break;
            }
        }
    }
    centres.conservativeResize(static_cast<Eigen::Index>(chosen), Eigen::NoChange);

    std::vector<std::int32_t> group_of;
    std::vector<float> similarity;
    std::vector<std::int32_t> previous;
    for (int round = 0; round < kRounds; ++round) {
        nearest_centres(vectors, texts, centres, group_of, similarity, options.max_threads);
        size_t changed = 0;
        if (!previous.empty()) {
            for (size_t k = 0; k < texts.size(); ++k) changed += group_of[k] != previous[k] ? 1 : 0;
        }
        centres =
            centres_of(vectors, texts, weights, group_of, static_cast<size_t>(centres.rows()));
        if (!previous.empty() && changed * 200 < texts.size()) break;
        previous = group_of;
    }
    return group_of;
}

// Average-linkage agglomeration of groups given by their weighted vector sums and weights.
// Returns, for each group, the number of the cluster it ends in (0, 1, ... by first group).
std::vector<std::int32_t> agglomerate(std::vector<Eigen::VectorXd> sums, std::vector<double> weight,
                                      double threshold) {
    const size_t m = sums.size();
    std::vector<size_t> parent(m);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<bool> alive(m, true);
    std::vector<double> sim(m * m, 0.0);
    const auto link = [&](size_t a, size_t b) {
        return sums[a].dot(sums[b]) / (weight[a] * weight[b]);
    };
    for (size_t a = 0; a < m; ++a) {
        for (size_t b = a + 1; b < m; ++b) sim[a * m + b] = sim[b * m + a] = link(a, b);
    }
    // Each group's most similar partner, ties to the lower number.
    std::vector<size_t> best(m, m);
    const auto refresh = [&](size_t a) {
        best[a] = m;
        for (size_t b = 0; b < m; ++b) {
            if (b == a || !alive[b]) continue;
            if (best[a] == m || sim[a * m + b] > sim[a * m + best[a]]) best[a] = b;
        }
    };
    for (size_t a = 0; a < m; ++a) refresh(a);
    for (;;) {
        size_t a = m;
        for (size_t g = 0; g < m; ++g) {
            if (!alive[g] || best[g] == m) continue;
            if (a == m || sim[g * m + best[g]] > sim[a * m + best[a]]) a = g;
        }
        if (a == m || sim[a * m + best[a]] < threshold) break;
        size_t b = best[a];
        if (b < a) std::swap(a, b);
        // b joins a.
        sums[a] += sums[b];
        weight[a] += weight[b];
        alive[b] = false;
        parent[b] = a;
        for (size_t g = 0; g < m; ++g) {
            if (!alive[g] || g == a) continue;
            sim[a * m + g] = sim[g * m + a] = link(a, g);
        }
        for (size_t g = 0; g < m; ++g) {
            if (!alive[g]) continue;
            if (g == a || best[g] == a || best[g] == b) {
                refresh(g);
            } else if (sim[g * m + a] > sim[g * m + best[g]] ||
                       (sim[g * m + a] == sim[g * m + best[g]] && a < best[g])) {
                best[g] = a;
            }
        }
    }
    std::vector<std::int32_t> cluster(m, -1);
    std::int32_t next = 0;
    for (size_t g = 0; g < m; ++g) {
        size_t root = g;
        while (parent[root] != root) root = parent[root];
        if (cluster[root] < 0) cluster[root] = next++;
        cluster[g] = cluster[root];
    }
    return cluster;
}

// Lexical refinement of a grouping: complement naive Bayes fitted on the groups' texts, each
// text then moved to the group whose complement least explains its terms, a few rounds over.
// The latent space draws related wordings together but also blurs the one word that tells two
// close topics apart ("pending" from "declined"); the terms themselves keep it. Groups left
// empty keep their number. Texts with no term keep their group.
void refine_lexically(const SparseRows& terms, const std::vector<size_t>& texts,
                      const std::vector<double>& weights, std::vector<std::int32_t>& group_of,
                      size_t groups, size_t max_threads) {
    if (groups < 2) return;
    const auto term_count = static_cast<size_t>(terms.cols());
    constexpr double kSmoothing = 0.3;
    for (int round = 0; round < kRefinementRounds; ++round) {
        // Term mass per group and overall, weighing each text by 1 + ln(rows): a text voiced by
        // many counts more, but not so much that one text is the whole profile of its group.
        Eigen::MatrixXd mass = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(groups),
                                                     static_cast<Eigen::Index>(term_count));
        Eigen::VectorXd total = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(term_count));
        for (size_t k = 0; k < texts.size(); ++k) {
            if (group_of[k] < 0) continue;
            const double w = 1.0 + std::log(std::max(weights[texts[k]], 1.0));
            for (SparseRows::InnerIterator it(terms, static_cast<Eigen::Index>(texts[k])); it;
                 ++it) {
                mass(group_of[k], it.col()) += w * it.value();
                total(it.col()) += w * it.value();
            }
        }
        // Minus the log of each group's complement distribution: large for terms the other
        // groups rarely use.
        Eigen::MatrixXf score(static_cast<Eigen::Index>(term_count),
                              static_cast<Eigen::Index>(groups));
        const double all = total.sum();
        for (size_t g = 0; g < groups; ++g) {
            const double complement_all = all - mass.row(static_cast<Eigen::Index>(g)).sum() +
                                          kSmoothing * static_cast<double>(term_count);
            for (size_t t = 0; t < term_count; ++t) {
                const double complement =
                    total(static_cast<Eigen::Index>(t)) -
                    mass(static_cast<Eigen::Index>(g), static_cast<Eigen::Index>(t)) + kSmoothing;
                score(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(g)) =
                    static_cast<float>(-std::log(complement / complement_all));
            }
        }
        std::vector<std::int32_t> next(group_of);
        size_t changed = 0;
        const size_t threads = worker_threads(texts.size() * groups, 200'000, max_threads);
        std::vector<size_t> changed_by(threads, 0);
        share_indices(texts.size(), 256, threads, [&](size_t worker, size_t k) {
            if (group_of[k] < 0) return;
            const auto row = static_cast<Eigen::Index>(texts[k]);
            if (terms.row(row).nonZeros() == 0) return;
            Eigen::VectorXf sum = Eigen::VectorXf::Zero(static_cast<Eigen::Index>(groups));
            for (SparseRows::InnerIterator it(terms, row); it; ++it)
                sum += it.value() * score.row(it.col()).transpose();
            Eigen::Index best = 0;
            sum.maxCoeff(&best);
            if (best != group_of[k]) {
                next[k] = static_cast<std::int32_t>(best);
                ++changed_by[worker];
            }
        });
        for (const size_t c : changed_by) changed += c;
        group_of = std::move(next);
        if (changed * 200 < texts.size()) break;
    }
}

// Splits each topic that holds more than kLargestShare of the weight in two, by spherical
// k-means on its texts, while the two parts differ: each holds at least kLeastPartShare of the
// topic, and their centres are less alike than kSameTopic (a topic whose texts all say one thing
// stays whole however large). The parts are split again while one stays too large. Returns the
// new number of topics.
size_t split_large_topics(const DenseRows& vectors, const std::vector<size_t>& texts,
                          const std::vector<double>& weights, std::vector<std::int32_t>& group_of,
                          size_t clusters, const LocalEngineOptions& options) {
    double total = 0.0;
    for (size_t k = 0; k < texts.size(); ++k) total += weights[texts[k]];
    std::vector<bool> whole(clusters, false);  // tried, and found to say one thing
    for (int round = 0; round < kMostSplitRounds; ++round) {
        std::vector<double> weight(clusters, 0.0);
        for (size_t k = 0; k < texts.size(); ++k) {
            if (group_of[k] >= 0) weight[static_cast<size_t>(group_of[k])] += weights[texts[k]];
        }
        size_t largest = clusters;
        for (size_t c = 0; c < clusters; ++c) {
            if (!whole[c] && weight[c] > kLargestShare * total &&
                (largest == clusters || weight[c] > weight[largest]))
                largest = c;
        }
        if (largest == clusters) break;
        std::vector<size_t> members, positions;
        for (size_t k = 0; k < texts.size(); ++k) {
            if (group_of[k] == static_cast<std::int32_t>(largest)) {
                members.push_back(texts[k]);
                positions.push_back(k);
            }
        }
        std::vector<std::int32_t> part = micro_groups(vectors, members, weights, 2, options);
        const DenseRows centres = centres_of(vectors, members, weights, part, 2);
        double part_weight[2] = {0.0, 0.0};
        for (size_t m = 0; m < members.size(); ++m) {
            if (part[m] >= 0) part_weight[part[m]] += weights[members[m]];
        }
        const bool differ =
            centres.rows() == 2 && centres.row(0).dot(centres.row(1)) < kSameTopic &&
            std::min(part_weight[0], part_weight[1]) >= kLeastPartShare * weight[largest];
        if (!differ) {
            whole[largest] = true;
            continue;
        }
        for (size_t m = 0; m < members.size(); ++m) {
            if (part[m] == 1) group_of[positions[m]] = static_cast<std::int32_t>(clusters);
        }
        ++clusters;
        whole.push_back(false);
    }
    return clusters;
}

// Splits the praise out of each topic where both praise and problems make up at least
// kLeastPolarShare of its weight: "love the dark mode" and "dark mode is unreadable" are two
// issues for a product team. Texts that neither praise nor name a problem stay. Returns the new
// number of topics.
size_t split_praise(const std::vector<size_t>& texts, const std::vector<double>& weights,
                    const std::vector<Polarity>& polarity, std::vector<std::int32_t>& group_of,
                    size_t clusters, double least_weight) {
    std::vector<double> weight(clusters, 0.0), praise(clusters, 0.0), problem(clusters, 0.0);
    std::vector<size_t> praise_texts(clusters, 0);
    for (size_t k = 0; k < texts.size(); ++k) {
        if (group_of[k] < 0) continue;
        const auto c = static_cast<size_t>(group_of[k]);
        const double w = weights[texts[k]];
        weight[c] += w;
        if (polarity[texts[k]] == Polarity::praise) {
            praise[c] += w;
            ++praise_texts[c];
        }
        if (polarity[texts[k]] == Polarity::problem) problem[c] += w;
    }
    std::vector<std::int32_t> praise_topic(clusters, TopicGroups::kOther);
    const size_t before = clusters;
    for (size_t c = 0; c < before; ++c) {
        if (praise[c] >= kLeastPolarShare * weight[c] &&
            problem[c] >= kLeastPolarShare * weight[c] && praise[c] >= least_weight &&
            praise_texts[c] >= 2)
            praise_topic[c] = static_cast<std::int32_t>(clusters++);
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        if (group_of[k] >= 0 && polarity[texts[k]] == Polarity::praise &&
            praise_topic[static_cast<size_t>(group_of[k])] >= 0)
            group_of[k] = praise_topic[static_cast<size_t>(group_of[k])];
    }
    return clusters;
}

}  // namespace

TopicGroups group_topics(const DenseRows& vectors, const SparseRows& terms,
                         const std::vector<double>& weights, const std::vector<Polarity>& polarity,
                         const LocalEngineOptions& options) {
    const size_t n = static_cast<size_t>(vectors.rows());
    TopicGroups result;
    result.topic_of.assign(n, TopicGroups::kOther);
    std::vector<size_t> texts;  // those with a vector
    for (size_t i = 0; i < n; ++i) {
        if (vectors.cols() > 0 && vectors.row(static_cast<Eigen::Index>(i)).squaredNorm() > 0.5f)
            texts.push_back(i);
    }
    if (texts.empty()) return result;

    // 1. Starting groups.
    std::vector<std::int32_t> group_of(texts.size());
    size_t groups = texts.size();
    if (texts.size() <= kMostSingleGroups) {
        std::iota(group_of.begin(), group_of.end(), 0);
    } else {
        group_of = micro_groups(vectors, texts, weights, kMicroGroups, options);
        groups = 0;
        for (const auto g : group_of) groups = std::max(groups, static_cast<size_t>(g) + 1);
    }

    // 2. Agglomeration.
    std::vector<Eigen::VectorXd> sums(groups, Eigen::VectorXd::Zero(vectors.cols()));
    std::vector<double> group_weight(groups, 0.0);
    for (size_t k = 0; k < texts.size(); ++k) {
        const auto g = static_cast<size_t>(group_of[k]);
        sums[g] += weights[texts[k]] *
                   vectors.row(static_cast<Eigen::Index>(texts[k])).transpose().cast<double>();
        group_weight[g] += weights[texts[k]];
    }
    const std::vector<std::int32_t> cluster_of_group =
        agglomerate(sums, group_weight, options.merge_similarity);
    size_t clusters = 0;
    for (auto& g : group_of) {
        g = cluster_of_group[static_cast<size_t>(g)];
        clusters = std::max(clusters, static_cast<size_t>(g) + 1);
    }

    // 3. Topics too small to stand give their texts to the nearest topic that stands; then the
    // terms have their say; then texts far from their topic's centre go to "Other".
    double total_weight = 0.0;
    for (size_t i = 0; i < n; ++i) total_weight += weights[i];
    const double least_weight = n >= 10 ? options.least_topic_share * total_weight : 0.0;
    const size_t least_texts = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    const auto too_small = [&](std::vector<std::int32_t>& assignment, size_t count) {
        std::vector<double> cluster_weight(count, 0.0);
        std::vector<size_t> cluster_texts(count, 0);
        for (size_t k = 0; k < texts.size(); ++k) {
            if (assignment[k] < 0) continue;
            cluster_weight[static_cast<size_t>(assignment[k])] += weights[texts[k]];
            ++cluster_texts[static_cast<size_t>(assignment[k])];
        }
        std::vector<bool> small(count, false);
        for (size_t c = 0; c < count; ++c)
            small[c] = cluster_weight[c] < least_weight || cluster_texts[c] < least_texts;
        return small;
    };
    {
        const std::vector<bool> small = too_small(group_of, clusters);
        std::vector<std::int32_t> standing(group_of);
        bool any_small = false;
        for (auto& g : standing) {
            if (g >= 0 && small[static_cast<size_t>(g)]) {
                g = TopicGroups::kOther;
                any_small = true;
            }
        }
        if (any_small) {
            const DenseRows centres = centres_of(vectors, texts, weights, standing, clusters);
            clusters = static_cast<size_t>(centres.rows());
            std::vector<std::int32_t> nearest;
            std::vector<float> similarity;
            nearest_centres(vectors, texts, centres, nearest, similarity, options.max_threads);
            for (size_t k = 0; k < texts.size(); ++k) {
                if (standing[k] < 0) standing[k] = nearest[k];
            }
            group_of = std::move(standing);
        }
    }
    // Lloyd's rounds from the agglomeration's topics: a cut of the tree leaves texts with the
    // group they joined early even when another topic's centre has come nearer since.
    for (int round = 0; round < kLatentRounds; ++round) {
        const DenseRows centres = centres_of(vectors, texts, weights, group_of, clusters);
        clusters = static_cast<size_t>(centres.rows());
        std::vector<float> similarity;
        std::vector<std::int32_t> nearest;
        nearest_centres(vectors, texts, centres, nearest, similarity, options.max_threads);
        size_t changed = 0;
        for (size_t k = 0; k < texts.size(); ++k) changed += nearest[k] != group_of[k] ? 1 : 0;
        group_of = std::move(nearest);
        if (changed * 200 < texts.size()) break;
    }
    if (options.lexical_refinement)
        refine_lexically(terms, texts, weights, group_of, clusters, options.max_threads);
    {
        const DenseRows centres = centres_of(vectors, texts, weights, group_of, clusters);
        clusters = static_cast<size_t>(centres.rows());
        for (size_t k = 0; k < texts.size(); ++k) {
            if (group_of[k] < 0) continue;
            const float similarity =
                vectors.row(static_cast<Eigen::Index>(texts[k])).dot(centres.row(group_of[k]));
            if (similarity < options.member_similarity) group_of[k] = TopicGroups::kOther;
        }
        const std::vector<bool> small = too_small(group_of, clusters);
        for (auto& g : group_of) {
            if (g >= 0 && small[static_cast<size_t>(g)]) g = TopicGroups::kOther;
        }
    }

    // 4. Topics too large to read as one issue, and praise beside problems, split.
    // In a run of a few dozen texts a third is a handful, and a handful is one issue.
    if (texts.size() >= kLeastTextsToSplit)
        clusters = split_large_topics(vectors, texts, weights, group_of, clusters, options);
    if (!polarity.empty())
        clusters = split_praise(texts, weights, polarity, group_of, clusters, least_weight);

    // Topics numbered by total weight, descending, then by first member.
    std::vector<double> cluster_weight(clusters, 0.0);
    std::vector<size_t> first_member(clusters, n);
    for (size_t k = 0; k < texts.size(); ++k) {
        if (group_of[k] < 0) continue;
        const auto c = static_cast<size_t>(group_of[k]);
        cluster_weight[c] += weights[texts[k]];
        first_member[c] = std::min(first_member[c], texts[k]);
    }
    std::vector<size_t> order;
    for (size_t c = 0; c < clusters; ++c) {
        if (first_member[c] < n) order.push_back(c);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (cluster_weight[a] != cluster_weight[b]) return cluster_weight[a] > cluster_weight[b];
        return first_member[a] < first_member[b];
    });
    std::vector<std::int32_t> rank(clusters, TopicGroups::kOther);
    for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<std::int32_t>(r);
    for (size_t k = 0; k < texts.size(); ++k) {
        if (group_of[k] >= 0) result.topic_of[texts[k]] = rank[static_cast<size_t>(group_of[k])];
    }
    result.topic_count = order.size();
    return result;
}

}  // namespace vextora::local
