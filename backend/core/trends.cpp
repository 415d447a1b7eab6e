/*
 * Cuts a span of days into periods and judges how an issue's mentions change across a split of
 * that span. Dates are handled as whole day numbers, which keeps the arithmetic in integers.
 * TrendSplitter fixes a fallback split when it is built; split_of then picks the split for one
 * issue, counts_at sums both sides, and trend_state judges those sums. The overload for quarters
 * fills the same SplitCounts and so shares the rules.
 */
#include "core/trends.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vextora {
namespace {

// Floor division, so that days before 1970 fall in the right period.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // C++ division truncates toward zero: -1 / 7 is 0 with remainder -1, and since the signs
    // differ the result is lowered to -1.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The Monday on or before the day; 1970-01-01 was a Thursday, three days after a Monday.
std::int64_t week_start(std::int64_t day) {
    // Day 0 gives 3, a Thursday, so its week starts on day -3. Day -4 gives -1 + 7 = 6, a Sunday,
    // and its week starts on day -10.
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
    // Only the automatic choice gets here: 45 days are still shown per day, 46 per week.
    return span.days() <= kLongestDailySpan ? TrendPeriod::day : TrendPeriod::week;
}

DaySpan shown_span(const DaySpan& span, TrendPeriod period) {
    // The limit in days: 366 for daily periods, 366 * 7 = 2562 for weekly ones.
    const std::int64_t longest = kMostPeriods * (period == TrendPeriod::day ? 1 : 7);
    if (span.days() <= longest) return span;
    // Whole weeks: the first day shown is the first Monday, so the first week is not cut short.
    const std::int64_t first = span.last - longest + 1;
    // Adding 6 before stepping back to a Monday rounds up: a Monday stays where it is, while a
    // Tuesday moves on to the next Monday. The last day is kept in either case.
    return DaySpan{period == TrendPeriod::day ? first : week_start(first + 6), span.last};
}

std::vector<std::int64_t> period_starts(const DaySpan& span, TrendPeriod period) {
    std::vector<std::int64_t> starts;
    if (span.last < span.first) return starts;
    const std::int64_t step = period == TrendPeriod::day ? 1 : 7;
    // A weekly span that begins midweek gets a first start before span.first.
    const std::int64_t first = period == TrendPeriod::day ? span.first : week_start(span.first);
    for (std::int64_t day = first; day <= span.last; day += step) starts.push_back(day);
    return starts;
}

size_t period_index(std::int64_t day, const DaySpan& span, TrendPeriod period) {
    if (period == TrendPeriod::day) return static_cast<size_t>(day - span.first);
    // Both operands are Mondays, so the division by 7 is exact. A day before the span's first
    // period would give a negative number, which the cast turns into a huge index.
    return static_cast<size_t>((week_start(day) - week_start(span.first)) / 7);
}

std::int64_t day_of_seconds(std::int64_t seconds) {
    // Flooring puts second -1 in day -1; plain division would put it in day 0.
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
    // With the length and both dashes checked, the fixed offsets below stay within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t lengths[3] = {4, 2, 2};
    for (size_t p = 0; p < 3; ++p) {
        for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            // Builds the number digit by digit: "2024" passes through 2, 20 and 202.
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                           std::chrono::month{static_cast<unsigned>(parts[1])},
                                           std::chrono::day{static_cast<unsigned>(parts[2])}};
    // Digits alone do not make a date: this turns away month 13 and 2023-02-29.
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
    // Adding 3 rounds the quarter up: 10 days give 13 / 4 = 3, so the quarter starts two days
    // before the last.
    const std::int64_t quarter_days = (span.days() + 3) / 4;
    return span.last - quarter_days + 1;
}

TrendState trend_state(const QuarterCounts& counts, const DaySpan& span) {
    if (span.days() < kShortestTrendSpan) return TrendState::steady;
    const std::int64_t quarter_days = span.last - last_quarter_start(span) + 1;
    // The volumes keep their default of 0, which makes the shared rules skip the comparison by
    // share.
    SplitCounts split;
    split.before = counts.before;
    split.after = counts.last_quarter;
    split.days_before = span.days() - quarter_days;
    split.days_after = quarter_days;
    return trend_state(split);
}

std::string_view split_basis_name(SplitBasis basis) {
    switch (basis) {
        case SplitBasis::reference:
            return "reference";
        case SplitBasis::issue_change:
            return "issue_change";
        case SplitBasis::volume_change:
            return "volume_change";
        case SplitBasis::last_quarter:
            return "last_quarter";
    }
    throw std::logic_error("unknown split basis");
}

TrendState trend_state(const SplitCounts& counts) {
    if (counts.days_before <= 0 || counts.days_after <= 0) return TrendState::steady;
    // Must precede the rate tests: with nothing before, any count passes as doubled, and five
    // mentions would be called rising. One mention is enough for new.
    if (counts.before == 0 && counts.after > 0) return TrendState::new_issue;
    // Rates compared without division: after / days_after against before / days_before, and
    // after / volume_after against before / volume_before.
    const std::int64_t after_by_days = counts.after * counts.days_before;
    const std::int64_t before_by_days = counts.before * counts.days_after;
    const bool volume_known = counts.volume_before > 0 && counts.volume_after > 0;
    const std::int64_t after_by_volume = counts.after * counts.volume_before;
    const std::int64_t before_by_volume = counts.before * counts.volume_after;
    // Take 6 mentions in 30 days, then 6 in 10: 6 * 30 = 180 is at least 2 * 60, so the daily rate
    // doubled. With 300 rows on each side the share gives 1800 against 2 * 1800, so the issue is
    // not rising.
    const bool doubled = after_by_days >= 2 * before_by_days &&
                         (!volume_known || after_by_volume >= 2 * before_by_volume);
    const bool halved = 2 * after_by_days <= before_by_days &&
                        (!volume_known || 2 * after_by_volume <= before_by_volume);
    // The minimum applies to the busier side: after the split for rising, before it for falling,
    // where the later count may be 0.
    if (counts.after >= kRisingMentions && doubled) return TrendState::rising;
    if (counts.before >= kRisingMentions && halved) return TrendState::falling;
    return TrendState::steady;
}

TrendSplitter::TrendSplitter(const DaySpan& span, TrendPeriod period,
                             const std::vector<std::int64_t>& volume,
                             std::optional<std::int64_t> reference)
    : span_(span), volume_(volume) {
    for (const std::int64_t start : period_starts(span, period)) {
        // Stored as offsets from span.first. A start on or before the first day is left out, since
        // it would leave no days before the split.
        if (start > span.first) candidates_.push_back(static_cast<size_t>(start - span.first));
    }
    file_split_ = TrendSplit{last_quarter_start(span), SplitBasis::last_quarter};
    // A reference on the first day or outside the span is ignored; one on the last day still
    // leaves a day to compare.
    if (reference && *reference > span.first && *reference <= span.last) {
        reference_given_ = true;
        file_split_ = TrendSplit{*reference, SplitBasis::reference};
    } else if (const std::optional<size_t> step = volume_step(volume_, candidates_)) {
        file_split_ =
            TrendSplit{span.first + static_cast<std::int64_t>(*step), SplitBasis::volume_change};
    }
}

TrendSplit TrendSplitter::split_of(const std::vector<std::int64_t>& mentions) const {
    // A reference in use overrides any change in the issue's own share, so every issue is compared
    // at the same day.
    if (reference_given_) return file_split_;
    if (const std::optional<size_t> step =
            share_step(Cumulative(mentions), volume_, candidates_, kRisingMentions)) {
        return TrendSplit{span_.first + static_cast<std::int64_t>(*step), SplitBasis::issue_change};
    }
    return file_split_;
}

SplitCounts TrendSplitter::counts_at(const TrendSplit& split,
                                     const std::vector<std::int64_t>& mentions) const {
    SplitCounts counts;
    // The number of days before the split, held within 0 and the span's length. The split day
    // itself counts as after: for a split at first + 3, indices 0 to 2 are before.
    const auto at =
        static_cast<size_t>(std::clamp<std::int64_t>(split.from - span_.first, 0, span_.days()));
    for (size_t d = 0; d < mentions.size(); ++d)
        (d < at ? counts.before : counts.after) += mentions[d];
    counts.volume_before = volume_.before(at);
    counts.volume_after = volume_.total() - counts.volume_before;
    counts.days_before = static_cast<std::int64_t>(at);
    counts.days_after = span_.days() - counts.days_before;
    // Zero days before trips the first check in trend_state; the mention and volume sums stay as
    // counted.
    if (span_.days() < kShortestTrendSpan) counts.days_before = 0;  // too short to judge: steady
    return counts;
}

}  // namespace vextora
