// Mentions over time: the rules of periods and trend states, and a three-week browser-feedback
// export with a release in its middle, analysed through the real bridge, whose issues that the
// release brought are the ones marked rising and new.
#include "core/trends.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "support/browser_feedback.h"
#include "support/records.h"

namespace vextora {
namespace {

using ::testing::ElementsAre;

TEST(TrendRules, StatesFollowTheLastQuarterOfTheSpan) {
    // 21 days: the last quarter is the last 6 days, the 15 before come first. Rates per day
    // compare as last / 6 against before / 15.
    const DaySpan three_weeks{100, 120};
    static const struct {
        const char* name;
        DaySpan span;
        QuarterCounts counts;
        TrendState state;
    } kCases[] = {
        {"every mention in the last quarter", three_weeks, {0, 1}, TrendState::new_issue},
        {"exactly twice the rate", three_weeks, {10, 8}, TrendState::rising},
        {"just under twice the rate", three_weeks, {11, 8}, TrendState::steady},
        {"twice the rate but four mentions", three_weeks, {1, 4}, TrendState::steady},
        {"exactly half the rate after ten before", three_weeks, {10, 2}, TrendState::falling},
        {"just over half the rate", three_weeks, {10, 3}, TrendState::steady},
        {"falling needs five before", three_weeks, {4, 0}, TrendState::steady},
        {"no mentions at all", three_weeks, {0, 0}, TrendState::steady},
        {"a span of three days has no quarter", DaySpan{10, 12}, {0, 9}, TrendState::steady},
        {"four days: the last day is the quarter", DaySpan{10, 13}, {0, 2}, TrendState::new_issue},
    };
    for (const auto& c : kCases) EXPECT_EQ(trend_state(c.counts, c.span), c.state) << c.name;
    EXPECT_EQ(day_text(last_quarter_start(three_weeks)), day_text(115));
}

TEST(TrendRules, PeriodsAreDaysOrMondayWeeksChosenFromTheSpan) {
    const std::int64_t march_2 = *parse_day("2026-03-02");  // a Monday
    static const struct {
        const char* name;
        const char* first;
        const char* last;
        PeriodChoice choice;
        TrendPeriod period;
        std::vector<std::string> starts;  // first and last period, and how many
        size_t count;
    } kCases[] = {
        {"three weeks are shown by day",
         "2026-03-02",
         "2026-03-22",
         PeriodChoice::automatic,
         TrendPeriod::day,
         {"2026-03-02", "2026-03-22"},
         21},
        {"45 days still by day",
         "2026-03-01",
         "2026-04-14",
         PeriodChoice::automatic,
         TrendPeriod::day,
         {"2026-03-01", "2026-04-14"},
         45},
        {"46 days by week, from a Monday",
         "2026-03-01",
         "2026-04-15",
         PeriodChoice::automatic,
         TrendPeriod::week,
         {"2026-02-23", "2026-04-13"},
         8},
        {"weeks asked for across a new year",
         "2025-12-31",
         "2026-01-05",
         PeriodChoice::week,
         TrendPeriod::week,
         {"2025-12-29", "2026-01-05"},
         2},
        {"days asked for over a long span",
         "2026-01-01",
         "2026-03-01",
         PeriodChoice::day,
         TrendPeriod::day,
         {"2026-01-01", "2026-03-01"},
         60},
    };
    for (const auto& c : kCases) {
        const DaySpan span{*parse_day(c.first), *parse_day(c.last)};
        const TrendPeriod period = chosen_period(c.choice, span);
        EXPECT_EQ(period, c.period) << c.name;
        const std::vector<std::int64_t> starts = period_starts(span, period);
        ASSERT_EQ(starts.size(), c.count) << c.name;
        EXPECT_EQ(day_text(starts.front()), c.starts[0]) << c.name;
        EXPECT_EQ(day_text(starts.back()), c.starts[1]) << c.name;
        EXPECT_EQ(period_index(span.last, span, period), c.count - 1) << c.name;
    }
    EXPECT_EQ(day_of_seconds(-1), -1);  // 31 December 1969
    EXPECT_EQ(day_text(march_2 + 7), "2026-03-09");
    for (const char* bad : {"2026-02-30", "2026-3-02", "02/03/2026", ""})
        EXPECT_FALSE(parse_day(bad)) << bad;
    EXPECT_EQ(parse_period_choice("auto"), PeriodChoice::automatic);
    EXPECT_FALSE(parse_period_choice("month"));
}

class IssueTrends : public testing::BrowserFeedback {};

TEST_F(IssueTrends, TheIssuesAReleaseBroughtAreTheOnesMarkedRisingAndNew) {
    const std::string march = analyse("browser_feedback_march.csv");
    const Json trends = api_->get_issue_trends(march, "auto");
    EXPECT_EQ(trends["period"], "day");
    ASSERT_EQ(trends["buckets"].size(), 21u);
    EXPECT_EQ(trends["buckets"].front(), "2026-03-02");
    EXPECT_EQ(trends["buckets"].back(), "2026-03-22");
    EXPECT_EQ(trends["last_quarter_from"], "2026-03-17");

    std::map<std::string, std::string> states;
    std::map<std::string, long long> mentions;
    for (const Json& series : trends["series"]) {
        states[series["topic"]] = series["state"];
        for (const Json& count : series["counts"])
            mentions[series["topic"]] += count.get<long long>();
    }
    const std::map<std::string, std::string> expected = {
        {testing::kTabsCrash, "rising"},  {testing::kBookmarksMarch, "new"},
        {testing::kAdBlocker, "falling"}, {testing::kSlowPages, "steady"},
        {testing::kAutofill, "steady"},   {testing::kPraise, "steady"},
    };
    EXPECT_EQ(states, expected);
    // Every dated mention is counted once; the totals are the context of the chart.
    const Json view = api_->get_dashboard_view(Json{{"file_id", march}});
    long long all = 0;
    for (const Json& total : trends["totals"]) all += total.get<long long>();
    EXPECT_EQ(all, view["kpi"]["total_feedback"]);
    EXPECT_EQ(mentions[testing::kTabsCrash], 15);
    EXPECT_EQ(mentions[testing::kBookmarksMarch], 7);

    // The same mentions by week, Monday to Sunday.
    const Json weeks = api_->get_issue_trends(march, "week");
    EXPECT_EQ(weeks["buckets"], Json::array({"2026-03-02", "2026-03-09", "2026-03-16"}));
    for (const Json& series : weeks["series"]) {
        if (series["topic"] == testing::kTabsCrash) {
            EXPECT_EQ(series["counts"], Json::array({0, 2, 13}));
        }
    }
    // The page's cards carry the same marks.
    EXPECT_EQ(card(view, testing::kTabsCrash)["trend"], "rising");
    EXPECT_EQ(card(view, testing::kBookmarksMarch)["trend"], "new");
    EXPECT_EQ(card(view, testing::kVerticalTabs)["trend"], nullptr);  // suggestions have no series

    // Narrowed to the last week, the span is that week: nothing before it, so nothing rises.
    const Json last_week = api_->get_issue_trends(
        march, "auto", Json{{"date_from", "2026-03-16"}, {"date_to", "2026-03-22"}});
    EXPECT_EQ(last_week["buckets"].size(), 7u);
    for (const Json& series : last_week["series"])
        EXPECT_NE(series["state"], "falling") << series["topic"];
}

TEST_F(IssueTrends, WrongArgumentsAndFilesWithoutDatesGiveEmptyTrends) {
    const Json empty{{"period", "day"},
                     {"buckets", Json::array()},
                     {"totals", Json::array()},
                     {"last_quarter_from", nullptr},
                     {"series", Json::array()}};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(api_->get_issue_trends("some-file", "month"), empty);
    EXPECT_EQ(api_->get_issue_trends(42, "day"), empty);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed,
                ::testing::HasSubstr(
                    "Error in get_issue_trends: period must be auto, day or week, not 'month'"));
    EXPECT_THAT(printed, ::testing::HasSubstr(
                             "Error in get_issue_trends: file_id must be text, not number"));

    // Issues without dated rows: no periods, by the period asked for.
    IssueClusters undated{testing::record(Json{{"topic", "Login"}, {"feedback_indices", {0}}})};
    save_clusters(undated, "undated");
    EXPECT_EQ(api_->get_issue_trends("undated", nullptr), empty);
    EXPECT_EQ(api_->call("get_issue_trends", Json::array({"undated", "week"}))["period"], "week");
}

TEST_F(IssueTrends, AStrayDateDecadesAwayLeavesTheChartItsRecentPeriods) {
    IssueClusters clusters{
        testing::record(Json{{"topic", "Login"}, {"feedback_indices", {0, 1, 2}}})};
    std::vector<RowFacts> facts;
    for (const char* date : {"1971-01-04", "2026-03-02", "2026-03-10"}) {  // one a year off zero
        RowFacts fact;
        fact.date = date;
        fact.date_seconds = *parse_day(date) * 86'400;
        facts.push_back(fact);
    }
    RunMetrics metrics;
    metrics.file_id = "stray";
    ASSERT_TRUE(save_analysis_results("stray", clusters, metrics, facts));

    static const struct {
        const char* period;
        size_t buckets;
        const char* first;
    } kCases[] = {
        {"auto", 366, "2019-03-11"},  // per week, from the first whole week
        {"day", 366, "2025-03-10"},
    };
    for (const auto& c : kCases) {
        const Json trends = api_->get_issue_trends("stray", c.period);
        ASSERT_EQ(trends["buckets"].size(), c.buckets) << c.period;
        EXPECT_EQ(trends["buckets"].front(), c.first) << c.period;
        EXPECT_EQ(trends["series"][0]["counts"].size(), c.buckets) << c.period;
        long long shown = 0;
        for (const Json& total : trends["totals"]) shown += total.get<long long>();
        EXPECT_EQ(shown, 2) << c.period;  // the stray mention is left out
    }
}

}  // namespace
}  // namespace vextora
