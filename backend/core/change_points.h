// Where a count over days steps: the day from which a file's feedback grows (its volume), or from
// which an issue's share of that feedback changes (a release that breaks add-ons, a fix that ends
// a crash). A step is found by the likelihood ratio of two rates against one, taken at the
// split that fits best, and kept only when it is clear: a file without any change shows one in
// about a thousand. Pure functions of their arguments; safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vextora {

// Running totals of a count per day: before(d) is the sum over the days before day d.
class Cumulative {
  public:
    explicit Cumulative(const std::vector<std::int64_t>& per_day);
    std::int64_t before(size_t day) const { return sums_[day]; }
    std::int64_t total() const { return sums_.back(); }
    size_t days() const { return sums_.size() - 1; }

  private:
    std::vector<std::int64_t> sums_;
};

// The least likelihood-ratio statistic a step found among `candidates` splits must reach: the
// chi-square quantile of one degree of freedom at 0.001 / candidates (a Bonferroni bound over the
// splits tried). About 16.5 for the 20 splits of three weeks, 22 for a year of days.
double clear_step_threshold(size_t candidates);

// The split among `candidates` (each a day index from 1 to days - 1: the first day after the
// split) at which the count per day steps up most clearly, one Poisson rate per side; nullopt
// when no step up is clear.
std::optional<size_t> volume_step(const Cumulative& volume, const std::vector<size_t>& candidates);

// The split among `candidates` at which the share of the volume (its mentions among the
// file's rows, one binomial share per side) changes most clearly, up or down; nullopt when no
// change is clear or the issue has fewer than `least_mentions` mentions.
std::optional<size_t> share_step(const Cumulative& mentions, const Cumulative& volume,
                                 const std::vector<size_t>& candidates,
                                 std::int64_t least_mentions);

}  // namespace vextora
