// Mentions over time: the rules of periods and trend states, and a three-week browser-feedback
// export with a release in its middle, analysed through the real bridge, whose issues that the
// release brought are the ones marked rising and new.
#include "core/trends.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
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

TEST(TrendRules, RatesAndSharesMustAgreeOnEitherSideOfTheSplit) {
    // Ten days before the split and ten from it; the file's rows per side where known.
    const auto counts = [](std::int64_t before, std::int64_t after, std::int64_t volume_before,
                           std::int64_t volume_after) {
        return SplitCounts{before, after, volume_before, volume_after, 10, 10};
    };
    static const struct {
        const char* name;
        SplitCounts counts;
        TrendState state;
    } kCases[] = {
        {"doubled, of the same volume", counts(5, 10, 200, 200), TrendState::rising},
        {"doubled with the volume: more users, not more of the issue", counts(5, 10, 200, 400),
         TrendState::steady},
        {"the same count while another issue floods the file", counts(40, 40, 200, 600),
         TrendState::steady},
        {"halved in both", counts(20, 10, 200, 200), TrendState::falling},
        {"no mention before", counts(0, 3, 200, 200), TrendState::new_issue},
        {"the rows unknown: rates alone", counts(5, 10, 0, 0), TrendState::rising},
        {"nothing before the split to compare with", SplitCounts{0, 9, 0, 100, 0, 10},
         TrendState::steady},
    };
    for (const auto& c : kCases) EXPECT_EQ(trend_state(c.counts), c.state) << c.name;
}

// A made-up file of four weeks with a known step: a release on day 14 breaks something, its
// complaints spike and ebb away. Judged on the last quarter alone the spike's tail reads as
// steady; the change in the issue's share of the feedback says when it began and that it rose.
TEST(TrendRules, AStepInAnIssuesShareIsFoundAndJudgedFromItsDay) {
    const DaySpan four_weeks{1000, 1027};
    const std::vector<std::int64_t> volume(28, 40);
    std::vector<std::int64_t> spike(28, 2);
    const std::int64_t after_release[] = {30, 25, 20, 16, 13, 10, 8, 7, 6, 5, 5, 4, 4, 4};
    for (size_t d = 0; d < 14; ++d) spike[14 + d] = after_release[d];
    std::vector<std::int64_t> steady(28, 4);

    const TrendSplitter found(four_weeks, TrendPeriod::day, volume, std::nullopt);
    EXPECT_EQ(found.file_split().basis, SplitBasis::last_quarter);  // the feedback did not grow
    const TrendSplit split = found.split_of(spike);
    EXPECT_EQ(split.basis, SplitBasis::issue_change);
    EXPECT_EQ(split.from, 1014);
    EXPECT_EQ(trend_state(found.counts_at(split, spike)), TrendState::rising);
    // The last quarter alone would call it steady.
    EXPECT_EQ(trend_state(found.counts_at(found.file_split(), spike)), TrendState::steady);
    EXPECT_EQ(found.split_of(steady).basis, SplitBasis::last_quarter);
    EXPECT_EQ(trend_state(found.counts_at(found.split_of(steady), steady)), TrendState::steady);

    // A reference date (the release) decides for every issue.
    const TrendSplitter released(four_weeks, TrendPeriod::day, volume, 1014);
    EXPECT_EQ(released.file_split().basis, SplitBasis::reference);
    EXPECT_EQ(released.split_of(steady).from, 1014);
    EXPECT_EQ(trend_state(released.counts_at(released.split_of(spike), spike)), TrendState::rising);
    // One outside the span is no reference.
    EXPECT_EQ(TrendSplitter(four_weeks, TrendPeriod::day, volume, 1000).file_split().basis,
              SplitBasis::last_quarter);

    // Feedback that doubles from day 14 (a release that brought more users) is the chart's split;
    // an issue that merely grows with it is steady.
    std::vector<std::int64_t> doubled(28, 40);
    std::vector<std::int64_t> with_it(28, 4);
    for (size_t d = 14; d < 28; ++d) doubled[d] = 80, with_it[d] = 8;
    const TrendSplitter grown(four_weeks, TrendPeriod::day, doubled, std::nullopt);
    EXPECT_EQ(grown.file_split().basis, SplitBasis::volume_change);
    EXPECT_EQ(grown.file_split().from, 1014);
    EXPECT_EQ(trend_state(grown.counts_at(grown.split_of(with_it), with_it)), TrendState::steady);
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
    // The crash came with the release of the 12th: no mention before it, so it is new from there,
    // where its share of the feedback stepped up.
    const std::map<std::string, std::string> expected = {
        {testing::kTabsCrash, "new"},     {testing::kBookmarksMarch, "new"},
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
    for (const Json& series : trends["series"]) {
        if (series["topic"] == testing::kTabsCrash) {
            EXPECT_EQ(series["from"], "2026-03-13");  // its first mention
            EXPECT_EQ(series["basis"], "issue_change");
            EXPECT_EQ(series["mentions_before"], 0);
        }
    }
    // The feedback did not grow: the chart shades the last quarter.
    EXPECT_EQ(trends["compared_from"], "2026-03-17");
    EXPECT_EQ(trends["compared_from_basis"], "last_quarter");

    // The same mentions by week, Monday to Sunday.
    const Json weeks = api_->get_issue_trends(march, "week");
    EXPECT_EQ(weeks["buckets"], Json::array({"2026-03-02", "2026-03-09", "2026-03-16"}));
    for (const Json& series : weeks["series"]) {
        if (series["topic"] == testing::kTabsCrash) {
            EXPECT_EQ(series["counts"], Json::array({0, 2, 13}));
        }
    }
    // The page's cards carry the same marks.
    EXPECT_EQ(card(view, testing::kTabsCrash)["trend"], "new");
    EXPECT_EQ(card(view, testing::kBookmarksMarch)["trend"], "new");
    EXPECT_EQ(card(view, testing::kVerticalTabs)["trend"], nullptr);  // suggestions have no series

    // Narrowed to the last week, the span is that week: nothing before it, so nothing rises.
    const Json last_week = api_->get_issue_trends(
        march, "auto", Json{{"date_from", "2026-03-16"}, {"date_to", "2026-03-22"}});
    EXPECT_EQ(last_week["buckets"].size(), 7u);
    for (const Json& series : last_week["series"])
        EXPECT_NE(series["state"], "falling") << series["topic"];
}

// The release fixture of the built-in engine: three weeks of browser feedback whose volume grows
// on 12 March, when an update disables add-ons (6 mentions before, 216 after).
class ReleaseTrends : public testing::BrowserFeedback {
  protected:
    void SetUp() override {
        BrowserFeedback::SetUp();
        root_.save_setting(ANALYSIS_ENGINE, "local");
        const std::string fixture =
            testing::read_text(std::string(VEXTORA_FIXTURES_DIR) + "/local_engine/release.csv");
        const size_t header_end = fixture.find('\n') + 1;
        header_ = fixture.substr(0, header_end);
        for (size_t start = header_end; start < fixture.size();) {
            const size_t end = fixture.find('\n', start) + 1;
            rows_.push_back(fixture.substr(start, end - start));
            start = end;
        }
    }

    // The rows dated before the day, or from it on (the date is the fifth column, YYYY-MM-DD).
    std::string rows_where(bool before, const std::string& day) const {
        std::string content = header_;
        for (const std::string& row : rows_) {
            const std::string date = row.substr(row.rfind(",2026-") + 1, 10);
            if ((date < day) == before) content += row;
        }
        return content;
    }

    // Uploads the export, gives its columns their roles and analyses it on the built-in engine.
    std::string analyse_export(const std::string& name, const std::string& content) {
        window_.answer_open_with(
            Json::array({root_.write_file("downloads/" + name, content).string()}));
        const Json uploaded = api_->upload_csv();
        EXPECT_EQ(uploaded["status"], "success") << uploaded;
        const std::string file_id = uploaded.value("file_id", "");
        EXPECT_EQ(api_->set_file_columns(file_id, Json{{"id", "id"},
                                                       {"text", "text"},
                                                       {"label", "ignore"},
                                                       {"language", "ignore"},
                                                       {"date", "date"},
                                                       {"rating", "rating"}}),
                  (Json{{"status", "success"}}));
        EXPECT_EQ(api_->analyze_file(file_id)["status"], "success");
        return file_id;
    }

    // The id of the issue that holds most of the texts about add-ons.
    std::string add_ons_issue(const std::string& file_id) const {
        std::string best;
        size_t most = 0;
        const Json dashboard = api_->get_dashboard(Json{{"file_id", file_id}});
        for (const Json& issue : dashboard["all_issues"]) {
            size_t about = 0;
            for (const Json& text : issue["original_texts"])
                about += text.get<std::string>().find("add-on") != std::string::npos;
            if (about > most) {
                most = about;
                best = issue["id"].get<std::string>();
            }
        }
        return best;
    }

    std::string header_;
    std::vector<std::string> rows_;
};

TEST_F(ReleaseTrends, InTheWholeFileTheAddOnsProblemRisesFromTheRelease) {
    const std::string file_id = analyse_export("browser_release.csv", rows_where(false, "0000"));
    const Json trends = api_->get_issue_trends(file_id, "auto");
    // The feedback grew from the release on: the chart is split there.
    EXPECT_EQ(trends["compared_from"], "2026-03-12");
    EXPECT_EQ(trends["compared_from_basis"], "volume_change");
    const std::string add_ons = add_ons_issue(file_id);
    ASSERT_FALSE(add_ons.empty());
    for (const Json& series : trends["series"]) {
        if (series["id"] != add_ons) continue;
        EXPECT_THAT(series["state"].get<std::string>(), ::testing::AnyOf("rising", "new"))
            << series;
        EXPECT_EQ(series["from"], "2026-03-12") << series;
    }
    // Named by the user, the release date gives the same answer.
    const Json released =
        api_->get_issue_trends(file_id, "auto", Json{{"reference_date", "2026-03-12"}});
    EXPECT_EQ(released["reference_date"], "2026-03-12");
    EXPECT_EQ(released["compared_from_basis"], "reference");
    for (const Json& series : released["series"]) {
        EXPECT_EQ(series["basis"], "reference");
        if (series["id"] == add_ons) {
            EXPECT_THAT(series["state"].get<std::string>(), ::testing::AnyOf("rising", "new"));
        }
    }
}

// The same feedback as two exports split at the release: the add-ons problem of the second is new
// or rising, never falling, though its mentions ebb within the second export.
TEST_F(ReleaseTrends, SplitAtTheReleaseTheSecondExportsNewProblemIsNeverFalling) {
    analyse_export("browser_release_before.csv", rows_where(true, "2026-03-12"));
    const std::string after =
        analyse_export("browser_release_after.csv", rows_where(false, "2026-03-12"));
    const Json view = api_->get_dashboard_view(Json{{"file_id", after}});
    EXPECT_EQ(view["comparison"]["filename"], "browser_release_before.csv");
    const std::string add_ons = add_ons_issue(after);
    bool found = false;
    for (const Json& card : view["issue_cards"]) {
        EXPECT_FALSE(card["new"] == true && card["trend"] == "falling") << card["name"];
        if (card["id"] != add_ons) continue;
        found = true;
        EXPECT_THAT(card["trend"].get<std::string>(), ::testing::AnyOf("rising", "new")) << card;
    }
    EXPECT_TRUE(found);
    // The chart's tags say the same.
    const Json trends = api_->get_issue_trends(after, "auto");
    for (const Json& series : trends["series"]) {
        if (series["id"] == add_ons) {
            EXPECT_THAT(series["state"].get<std::string>(), ::testing::AnyOf("rising", "new"));
        }
    }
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
