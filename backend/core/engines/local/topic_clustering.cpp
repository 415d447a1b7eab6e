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
// still about half the time of a 100,000-row run (~2 s of ~4.5 s on two cores).
constexpr size_t kMostSingleGroups = 600;
constexpr size_t kMicroGroups = 300;
// k-means++ seeds are drawn from at most this many texts (every k-th), and Lloyd's rounds stop
// after kRounds or once fewer than 0.1% of the texts change group.
constexpr size_t kSeedSample = 20'000;
constexpr int kRounds = 10;
constexpr Eigen::Index kBlock = 2048;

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
        if (!previous.empty() && changed * 1000 < texts.size()) break;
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

}  // namespace

TopicGroups group_topics(const DenseRows& vectors, const std::vector<double>& weights,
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

    // 3. Members by nearest centre, small topics dissolved, twice over so that the centres
    // follow their members.
    double total_weight = 0.0;
    for (size_t i = 0; i < n; ++i) total_weight += weights[i];
    const double least_weight = n >= 10 ? options.least_topic_share * total_weight : 0.0;
    const size_t least_texts = n >= 10 ? 2 : 1;
    std::vector<float> similarity;
    for (int round = 0; round < 3; ++round) {
        const DenseRows centres = centres_of(vectors, texts, weights, group_of, clusters);
        clusters = static_cast<size_t>(centres.rows());
        nearest_centres(vectors, texts, centres, group_of, similarity, options.max_threads);
        std::vector<double> cluster_weight(clusters, 0.0);
        std::vector<size_t> cluster_texts(clusters, 0);
        for (size_t k = 0; k < texts.size(); ++k) {
            if (similarity[k] < options.member_similarity) group_of[k] = TopicGroups::kOther;
            if (group_of[k] < 0) continue;
            cluster_weight[static_cast<size_t>(group_of[k])] += weights[texts[k]];
            ++cluster_texts[static_cast<size_t>(group_of[k])];
        }
        // The texts of a topic too small to stand go to "Other" here; the next round offers
        // them the remaining topics.
        bool dissolved = false;
        for (size_t k = 0; k < texts.size(); ++k) {
            if (group_of[k] < 0) continue;
            const auto c = static_cast<size_t>(group_of[k]);
            if (cluster_weight[c] < least_weight || cluster_texts[c] < least_texts) {
                group_of[k] = TopicGroups::kOther;
                dissolved = true;
            }
        }
        if (!dissolved) break;
    }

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
