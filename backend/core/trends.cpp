#include "core/trends.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vextora {
namespace {

// Floor division, so that days before 1970 fall in the right period.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The Monday on or before the day; 1970-01-01 was a Thursday, three days after a Monday.
std::int64_t week_start(std::int64_t day) {
    const std::int64_t weekday = (day + 3) - floor_div(day + 3, 7) * 7;  // 0 for a Monday
    return day - weekday;
}

}  // namespace

std::string_view period_name(TrendPeriod period) {
    return period == TrendPeriod::day ? "day" : "week";
}

std::optional<PeriodChoice> parse_period_choice(std::string_view word) {
    if (word == "auto") return PeriodChoice::automatic;
    if (word == "day") return PeriodChoice::day;
    if (word == "week") return PeriodChoice::week;
    return std::nullopt;
}

TrendPeriod chosen_period(PeriodChoice choice, const DaySpan& span) {
    switch (choice) {
        case PeriodChoice::day:
            return TrendPeriod::day;
        case PeriodChoice::week:
            return TrendPeriod::week;
        case PeriodChoice::automatic:
            break;
    }
    return span.days() <= kLongestDailySpan ? TrendPeriod::day : TrendPeriod::week;
}

DaySpan shown_span(const DaySpan& span, TrendPeriod period) {
    const std::int64_t longest = kMostPeriods * (period == TrendPeriod::day ? 1 : 7);
    if (span.days() <= longest) return span;
    // Whole weeks: the first day shown is the first Monday, so the first week is not cut short.
    const std::int64_t first = span.last - longest + 1;
    return DaySpan{period == TrendPeriod::day ? first : week_start(first + 6), span.last};
}

std::vector<std::int64_t> period_starts(const DaySpan& span, TrendPeriod period) {
    std::vector<std::int64_t> starts;
    if (span.last < span.first) return starts;
    const std::int64_t step = period == TrendPeriod::day ? 1 : 7;
    const std::int64_t first = period == TrendPeriod::day ? span.first : week_start(span.first);
    for (std::int64_t day = first; day <= span.last; day += step) starts.push_back(day);
    return starts;
}

size_t period_index(std::int64_t day, const DaySpan& span, TrendPeriod period) {
    if (period == TrendPeriod::day) return static_cast<size_t>(day - span.first);
    return static_cast<size_t>((week_start(day) - week_start(span.first)) / 7);
}

std::int64_t day_of_seconds(std::int64_t seconds) {
    return floor_div(seconds, 86'400);
}

std::string day_text(std::int64_t day) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::optional<std::int64_t> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t lengths[3] = {4, 2, 2};
    for (size_t p = 0; p < 3; ++p) {
        for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                           std::chrono::month{static_cast<unsigned>(parts[1])},
                                           std::chrono::day{static_cast<unsigned>(parts[2])}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

std::string_view trend_state_name(TrendState state) {
    switch (state) {
        case TrendState::steady:
            return "steady";
        case TrendState::rising:
            return "rising";
        case TrendState::new_issue:
            return "new";
        case TrendState::falling:
            return "falling";
    }
    throw std::logic_error("unknown trend state");
}

std::int64_t last_quarter_start(const DaySpan& span) {
    const std::int64_t quarter_days = (span.days() + 3) / 4;
    return span.last - quarter_days + 1;
}

TrendState trend_state(const QuarterCounts& counts, const DaySpan& span) {
    if (span.days() < kShortestTrendSpan) return TrendState::steady;
    const std::int64_t quarter_days = span.last - last_quarter_start(span) + 1;
    const std::int64_t before_days = span.days() - quarter_days;
    if (counts.before == 0 && counts.last_quarter > 0) return TrendState::new_issue;
    // Rates compared without division: last / quarter_days against before / before_days.
    const std::int64_t last_weighted = counts.last_quarter * before_days;
    const std::int64_t before_weighted = counts.before * quarter_days;
    if (counts.last_quarter >= kRisingMentions && last_weighted >= 2 * before_weighted)
        return TrendState::rising;
    if (counts.before >= kRisingMentions && 2 * last_weighted <= before_weighted)
        return TrendState::falling;
    return TrendState::steady;
}

}  // namespace vextora
