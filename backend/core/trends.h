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

TrendState trend_state(const QuarterCounts& counts, const DaySpan& span);

}  // namespace vextora
