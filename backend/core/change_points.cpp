#include "core/change_points.h"

#include <algorithm>
#include <cmath>

namespace vextora {
namespace {

// x * ln(y), with 0 * ln(anything) taken as 0, as the likelihoods need.
double x_log_y(double x, double y) {
    return x == 0.0 ? 0.0 : x * std::log(y);
}

// The log-likelihood of c successes in n trials at the share p (without the binomial term, which
// cancels in the ratio).
double binomial_log_likelihood(double c, double n, double p) {
    if (p <= 0.0 || p >= 1.0) return 0.0;  // the outcome was certain: probability 1
    return x_log_y(c, p) + x_log_y(n - c, 1.0 - p);
}

// Twice the log of the likelihood ratio of two Poisson rates (before and after) against one.
double poisson_step_statistic(double count_before, double days_before, double count_after,
                              double days_after) {
    const double rate_before = count_before / days_before;
    const double rate_after = count_after / days_after;
    const double rate = (count_before + count_after) / (days_before + days_after);
    if (rate == 0.0) return 0.0;
    return 2.0 *
           (x_log_y(count_before, rate_before / rate) + x_log_y(count_after, rate_after / rate));
}

double binomial_step_statistic(double mentions_before, double volume_before, double mentions_after,
                               double volume_after) {
    const double share = (mentions_before + mentions_after) / (volume_before + volume_after);
    const double share_before = mentions_before / volume_before;
    const double share_after = mentions_after / volume_after;
    return 2.0 * (binomial_log_likelihood(mentions_before, volume_before, share_before) +
                  binomial_log_likelihood(mentions_after, volume_after, share_after) -
                  binomial_log_likelihood(mentions_before, volume_before, share) -
                  binomial_log_likelihood(mentions_after, volume_after, share));
}

}  // namespace

Cumulative::Cumulative(const std::vector<std::int64_t>& per_day) : sums_(per_day.size() + 1, 0) {
    for (size_t d = 0; d < per_day.size(); ++d) sums_[d + 1] = sums_[d] + per_day[d];
}

double clear_step_threshold(size_t candidates) {
    const double alpha = 0.001 / static_cast<double>(std::max<size_t>(candidates, 1));
    // The chi-square of one degree of freedom is a squared normal: find z with P(|Z| > z) = alpha.
    double low = 0.0;
    double high = 40.0;
    for (int round = 0; round < 100; ++round) {
        const double middle = (low + high) / 2.0;
        (std::erfc(middle / std::sqrt(2.0)) > alpha ? low : high) = middle;
    }
    return low * low;
}

std::optional<size_t> volume_step(const Cumulative& volume, const std::vector<size_t>& candidates) {
    const double threshold = clear_step_threshold(candidates.size());
    std::optional<size_t> best;
    double strongest = threshold;
    const auto days = static_cast<double>(volume.days());
    for (const size_t split : candidates) {
        if (split == 0 || split >= volume.days()) continue;
        const auto before = static_cast<double>(volume.before(split));
        const auto after = static_cast<double>(volume.total()) - before;
        const auto days_before = static_cast<double>(split);
        // Only a step up: a file whose feedback thins out at its end (an export cut off early)
        // says nothing about its issues.
        if (after / (days - days_before) <= before / days_before) continue;
        const double statistic =
            poisson_step_statistic(before, days_before, after, days - days_before);
        if (statistic >= strongest) {
            strongest = statistic;
            best = split;
        }
    }
    return best;
}

std::optional<size_t> share_step(const Cumulative& mentions, const Cumulative& volume,
                                 const std::vector<size_t>& candidates,
                                 std::int64_t least_mentions) {
    if (mentions.total() < least_mentions) return std::nullopt;
    const double threshold = clear_step_threshold(candidates.size());
    std::optional<size_t> best;
    double strongest = threshold;
    for (const size_t split : candidates) {
        if (split == 0 || split >= volume.days()) continue;
        const auto volume_before = static_cast<double>(volume.before(split));
        const auto volume_after = static_cast<double>(volume.total()) - volume_before;
        if (volume_before <= 0.0 || volume_after <= 0.0) continue;
        // A row counted twice in one issue must not make a share above one.
        const double before = std::min(static_cast<double>(mentions.before(split)), volume_before);
        const double after =
            std::min(static_cast<double>(mentions.total() - mentions.before(split)), volume_after);
        const double statistic =
            binomial_step_statistic(before, volume_before, after, volume_after);
        if (statistic >= strongest) {
            strongest = statistic;
            best = split;
        }
    }
    return best;
}

}  // namespace vextora
