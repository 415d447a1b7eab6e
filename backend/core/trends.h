// Mentions of issues over the days of one file: the periods (days or Monday-based weeks) that
// the file's span is cut into, and whether an issue rises, is new, holds steady or falls in the
// last quarter of that span. Days are counted from 1970-01-01 in UTC, as the rows' dates are.
// Pure functions of their arguments; safe from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/change_points.h"

namespace vextora {

enum class TrendPeriod { day, week };

// What the caller asks for: one of the periods, or the one the span calls for.
enum class PeriodChoice { automatic, day, week };

// "day", "week".
std::string_view period_name(TrendPeriod period);

// "auto", "day" or "week"; nullopt for any other word.
std::optional<PeriodChoice> parse_period_choice(std::string_view word);

// The first and last day that hold a dated row; both inclusive.
struct DaySpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t days() const { return last - first + 1; }
};

// A span of up to this many days is shown per day, a longer one per week: six weeks of days
// still fit a chart's width, and a week keeps a busy weekday from looking like a trend.
inline constexpr std::int64_t kLongestDailySpan = 45;

// A chart shows at most this many periods, the span's last ones: a stray date decades away
// would otherwise give every issue thousands of counts. A year of days, seven years of weeks.
inline constexpr std::int64_t kMostPeriods = 366;

// The span's last kMostPeriods periods (all of it when it is shorter).
DaySpan shown_span(const DaySpan& span, TrendPeriod period);

// The period asked for, or under `automatic` the one that suits the span.
TrendPeriod chosen_period(PeriodChoice choice, const DaySpan& span);

// The first day of each period from the one holding span.first to the one holding span.last.
std::vector<std::int64_t> period_starts(const DaySpan& span, TrendPeriod period);

// The position of the day's period among period_starts(span, period); the day must lie in the span.
size_t period_index(std::int64_t day, const DaySpan& span, TrendPeriod period);

// The day of a Unix time (UTC), rounding toward the past.
std::int64_t day_of_seconds(std::int64_t seconds);

// "YYYY-MM-DD" of a day, and back (nullopt for text that is no existing date in that form).
std::string day_text(std::int64_t day);
std::optional<std::int64_t> parse_day(std::string_view text);

enum class TrendState { steady, rising, new_issue, falling };

// "steady", "rising", "new", "falling".
std::string_view trend_state_name(TrendState state);

// The rules, on whole days: the last quarter of a span is its last ceil(days / 4) days, the rest
// comes before it. An issue is
// - new when all its mentions fall in the last quarter;
// - rising when it has at least kRisingMentions there and their rate per day is at least twice
//   the rate before;
// - falling when it had at least kRisingMentions before and the last quarter's rate is at most
//   half of that;
// - steady otherwise, and always in a span shorter than kShortestTrendSpan days, whose quarter
//   would be less than a day.
inline constexpr std::int64_t kRisingMentions = 5;
inline constexpr std::int64_t kShortestTrendSpan = 4;

// The mentions of one issue before and in the last quarter of the span.
struct QuarterCounts {
    std::int64_t before = 0;
    std::int64_t last_quarter = 0;
};

// The first day of the span's last quarter.
std::int64_t last_quarter_start(const DaySpan& span);

// The rules above with the last quarter as the split and raw rates alone.
TrendState trend_state(const QuarterCounts& counts, const DaySpan& span);

// What an issue's state compares: the days from `from` on against the days before. The split is,
// in this order of preference:
// - reference: the day the user named (a release), when it falls after the span's first day;
// - issue_change: the day the issue's share of the file's dated rows changes clearly
//   (change_points.h), for an issue of at least kRisingMentions mentions;
// - volume_change: the day the file's dated rows per day step up clearly;
// - last_quarter: the first day of the span's last quarter.
// A release whose after-math is a spike that ebbs away is caught by the first three, where the
// last quarter alone compares the spike's tail with days that already hold most of it.
enum class SplitBasis { reference, issue_change, volume_change, last_quarter };

// "reference", "issue_change", "volume_change", "last_quarter".
std::string_view split_basis_name(SplitBasis basis);

struct TrendSplit {
    std::int64_t from = 0;  // the first day after the split
    SplitBasis basis = SplitBasis::last_quarter;
};

// Mentions of one issue, and the file's dated rows, before and from a split.
struct SplitCounts {
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t volume_before =
        0;  // both 0: the file's rows are unknown, and rates per day decide alone
    std::int64_t volume_after = 0;
    std::int64_t days_before = 0;
    std::int64_t days_after = 0;
};

// The rules on a split: new when every mention falls from the split on; rising when at least
// kRisingMentions fall there and both the rate per day and the share of the file's rows at least
// doubled; falling when at least kRisingMentions came before and both at most halved; steady
// otherwise. Both measures must agree: more feedback overall (more users after a release) is no
// rise of an issue, and one issue's flood of mentions is no fall of the others.
TrendState trend_state(const SplitCounts& counts);

// The file's mentions over the days of a span, for choosing the splits of its issues. Built once
// per span; the candidates of a change are the starts of the periods shown after the first.
class TrendSplitter {
  public:
    // `volume` holds the file's dated rows per day of `span` (volume[0] is span.first).
    TrendSplitter(const DaySpan& span, TrendPeriod period, const std::vector<std::int64_t>& volume,
                  std::optional<std::int64_t> reference);

    // The split the chart shades: the reference, else the file's change, else the last quarter.
    const TrendSplit& file_split() const { return file_split_; }

    // The split of one issue, given its mentions per day of the span, and its counts either side.
    TrendSplit split_of(const std::vector<std::int64_t>& mentions) const;
    SplitCounts counts_at(const TrendSplit& split, const std::vector<std::int64_t>& mentions) const;

  private:
    DaySpan span_;
    Cumulative volume_;
    std::vector<size_t> candidates_;  // day indices
    bool reference_given_ = false;
    TrendSplit file_split_;
};

}  // namespace vextora
