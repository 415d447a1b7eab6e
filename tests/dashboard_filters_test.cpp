// The dashboard's filters through the real bridge: dates, ratings, a source and words narrow
// every figure, chart, list and both exports alike; the split and the mix count measured
// ratings; an issue's original texts come with their rows' facts.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "support/browser_feedback.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One original text as get_issue_texts gives it, with the issue it belongs to.
struct Mention {
    std::string issue_id;
    bool suggestion = false;
    Json entry;
};

// Lowers byte by byte. The lambda takes unsigned char because tolower is undefined for most
// negative values, which the bytes of non-ASCII text can be as plain char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Analyses one feedback file per test and collects its unfiltered mentions through the bridge. The
// tests then work out from mentions_ what a filtered view should show, and compare the two.
class DashboardFilters : public testing::BrowserFeedback {
  protected:
    // The base class has to be set up first, as the analysis and the bridge calls below rely on
    // it.
    void SetUp() override {
        BrowserFeedback::SetUp();
        file_id_ = analyse("browser_feedback_march.csv");
        const Json view = api_->get_dashboard_view(Json{{"file_id", file_id_}});
        for (const char* list : {"issue_cards", "suggestion_cards"}) {
            for (const Json& card : view[list]) {
                const Json texts = api_->get_issue_texts(card["id"], Json{{"file_id", file_id_}});
                for (const Json& entry : texts["texts"]) {
                    // The list a card came from is what marks a suggestion here, and the totals
                    // need the mark because they count issues alone. The list name is compared as
                    // a std::string, since == on two char pointers would compare addresses.
                    mentions_.push_back(
                        Mention{card["id"], std::string(list) == "suggestion_cards", entry});
                }
            }
        }
    }

    // Takes its argument by value, so adding the file id leaves the shared case tables unchanged.
    Json filter(Json members) const {
        members["file_id"] = file_id_;
        return members;
    }

    std::string file_id_;
    std::vector<Mention> mentions_;  // every mention of every issue and suggestion, unfiltered
};

// Each case states its filter twice, as the members sent to the bridge and as a predicate over one
// mention. The predicate yields the expected counts from mentions_, and the view, the single
// operations and the exports must agree with them.
TEST_F(DashboardFilters, EveryFigureChartListAndExportFollowsTheRowFilters) {
    // With few mentions the cases could pass with hardly anything to filter.
    ASSERT_GT(mentions_.size(), 50u);
    static const struct {
        const char* name;
        Json members;
        // Dates can be compared as text in these predicates because YYYY-MM-DD puts the largest
        // unit first.
        std::function<bool(const Json&)> passes;
    } kCases[] = {
        {"the last six days", Json{{"date_from", "2026-03-17"}, {"date_to", "2026-03-22"}},
         [](const Json& m) { return m["date"] >= "2026-03-17" && m["date"] <= "2026-03-22"; }},
        {"one and two stars", Json{{"rating_min", 1}, {"rating_max", 2}},
         [](const Json& m) { return m["rating"] <= 2.0; }},
        {"one source", Json{{"source", "Forum"}},
         [](const Json& m) { return m["source"] == "Forum"; }},
        {"a word in any case", Json{{"search", " CRASH "}},
         [](const Json& m) { return lower(m["text"]).find("crash") != std::string::npos; }},
        {"all of them at once",
         Json{{"date_from", "2026-03-13"},
              {"rating_max", 1.5},
              {"source", "Support ticket"},
              {"search", "crash"}},
         [](const Json& m) {
             return m["date"] >= "2026-03-13" && m["rating"] <= 1.5 &&
                    m["source"] == "Support ticket" &&
                    lower(m["text"]).find("crash") != std::string::npos;
         }},
        {"nothing passes", Json{{"search", "no such words"}}, [](const Json&) { return false; }},
    };
    const fs::path folder = root_.path() / "exports";
    fs::create_directories(folder);
    for (const auto& c : kCases) {
        const Json f = filter(c.members);
        std::map<std::string, long long> expected;  // mentions in view per issue or suggestion
        long long issue_mentions = 0;
        for (const Mention& m : mentions_) {
            if (!c.passes(m.entry)) continue;
            ++expected[m.issue_id];
            // The feedback total, the period totals and the detail records leave suggestions out;
            // the cards and the exports include them.
            if (!m.suggestion) ++issue_mentions;
        }
        const Json view = api_->get_dashboard_view(f);
        EXPECT_EQ(view["kpi"]["total_feedback"], issue_mentions) << c.name;
        // This has to come before the loop: expected[...] there adds a zero entry for an id it
        // does not know, which would raise expected.size().
        EXPECT_EQ(view["issue_cards"].size() + view["suggestion_cards"].size(), expected.size())
            << c.name;
        for (const char* list : {"issue_cards", "suggestion_cards"}) {
            for (const Json& card : view[list]) {
                EXPECT_EQ(card["mentions"], expected[card["id"]]) << c.name << " " << card["name"];
                EXPECT_EQ(api_->get_issue_texts(card["id"], f)["texts"].size(),
                          expected[card["id"]])
                    << c.name;
            }
        }
        // A mention that fell outside the periods, or into two of them, would make this sum
        // differ.
        long long in_periods = 0;
        for (const Json& total : view["issue_trends"]["totals"])
            in_periods += total.get<long long>();
        EXPECT_EQ(in_periods, issue_mentions) << c.name;
        EXPECT_EQ(view["matrix"].size(), view["issue_cards"].size()) << c.name;
        EXPECT_EQ(view["recommendations"].size(), view["issue_cards"].size()) << c.name;
        // The single operations read the same filter.
        EXPECT_EQ(api_->get_kpi(f), view["kpi"]) << c.name;
        EXPECT_EQ(api_->get_sentiment(f), view["sentiment"]) << c.name;
        long long detailed = 0;
        for (const Json& record : api_->get_clusters_detail(f))
            detailed += record["frequency"].get<long long>();
        EXPECT_EQ(detailed, issue_mentions) << c.name;

        // Both exports write what the page shows: its records, only the texts that pass.
        const fs::path csv = folder / (std::string(c.name) + ".csv");
        // The save path has to be lined up before the export call that uses it.
        window_.answer_save_with(csv.string());
        const Json exported = api_->export_csv(f);
        // With nothing in view the export is an error and there is no file to read, so the case
        // ends here.
        if (expected.empty()) {
            EXPECT_EQ(exported, (Json{{"status", "error"}, {"message", "No data to export"}}))
                << c.name;
            EXPECT_EQ(view["kpi"]["clusters"], 0) << c.name;
            continue;
        }
        ASSERT_EQ(exported["status"], "success") << c.name << exported;
        // The count is of issues and suggestions, not of their texts.
        EXPECT_EQ(exported["export"]["count"], expected.size()) << c.name;
        const std::string data = testing::read_text(csv);
        for (const Mention& m : mentions_) {
            const std::string text = m.entry["text"];
            if (c.passes(m.entry)) {
                EXPECT_THAT(data, HasSubstr(text)) << c.name;
            }
        }
        window_.answer_save_with((folder / "report.pdf").string());
        EXPECT_EQ(api_->export_dashboard(f)["export"]["count"], expected.size()) << c.name;
    }
}

TEST_F(DashboardFilters,
       TheStatusFilterNarrowsFiguresChartsAndExportsAndTheCsvKeepsTheStoredWords) {
    const Json all = api_->get_dashboard_view(filter(Json::object()));
    const Json crash = card(all, testing::kTabsCrash);
    // With this one issue moved, the filter has a single card to find, and the feedback total
    // falls to that card's mentions.
    ASSERT_TRUE(api_->mark_issue_status(crash["id"], "in_progress"));
    const Json f = filter(Json{{"status", "in_progress"}});
    const Json view = api_->get_dashboard_view(f);
    ASSERT_EQ(view["issue_cards"].size(), 1u);
    EXPECT_EQ(view["kpi"]["total_feedback"], crash["mentions"]);
    // Chart labels are the first 15 characters of the name, so this one stops after "when".
    EXPECT_EQ(view["trend"]["labels"], Json::array({"Tabs crash when"}));
    EXPECT_EQ(view["issue_trends"]["series"].size(), 1u);
    EXPECT_EQ(view["matrix"].size(), 1u);
    // The rate is that of the whole file, whatever status is shown: none resolved.
    EXPECT_EQ(view["kpi"]["resolution_rate"], 0);

    const fs::path csv = root_.path() / "in-progress.csv";
    window_.answer_save_with(csv.string());
    ASSERT_EQ(api_->export_csv(f)["export"]["count"], 1);
    const std::string data = testing::read_text(csv);
    // The commas on both sides show that the stored word fills a whole field.
    EXPECT_THAT(data, HasSubstr(",in_progress,"));
    EXPECT_THAT(data, Not(HasSubstr(testing::kSlowPages)));
}

TEST_F(DashboardFilters, TheSplitAndTheMixCountMeasuredRatings) {
    const Json view = api_->get_dashboard_view(filter(Json::object()));
    EXPECT_EQ(view["chart_basis"]["split"], "rating");
    EXPECT_EQ(view["chart_basis"]["rating_scale"], 5);
    // Every issue mention in this file has a rating, so none is left out of the split.
    EXPECT_EQ(view["chart_basis"]["rated_mentions"], view["kpi"]["total_feedback"]);

    // The split: the issues' mentions by star band, as shares truncated to whole percents.
    double low = 0, middle = 0, high = 0;
    std::map<std::string, std::array<long long, 3>> by_issue;  // positive, neutral, negative
    for (const Mention& m : mentions_) {
        if (m.suggestion) continue;
        const double rating = m.entry["rating"];
        // Bands on the scale of 5: a rating of 2.5 is negative, 3 and 3.5 are neutral, 4 is
        // positive. Each mention goes into the overall split and into its own issue's counts.
        auto& counts = by_issue[m.issue_id];
        if (rating < 3)
            ++low, ++counts[2];
        else if (rating < 4)
            ++middle, ++counts[1];
        else
            ++high, ++counts[0];
    }
    // The sums are doubles so that the division keeps its fraction. Truncation can leave the
    // shares short of 100: one mention in each band gives 33, 33 and 33.
    const double total = low + middle + high;
    EXPECT_EQ(view["sentiment"], (Json{{"positive", static_cast<long long>(high / total * 100)},
                                       {"neutral", static_cast<long long>(middle / total * 100)},
                                       {"negative", static_cast<long long>(low / total * 100)}}));

    // The mix: the four highest priorities, not the first four stored, each by star band.
    const Json& mix = view["trend"];
    ASSERT_EQ(mix["labels"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Relies on issue_cards being ordered by priority.
        const Json& issue = view["issue_cards"][i];
        EXPECT_EQ(mix["labels"][i], issue["name"].get<std::string>().substr(0, 15));
        const auto& counts = by_issue[issue["id"]];
        EXPECT_EQ(mix["positive"][i], counts[0]) << issue["name"];
        EXPECT_EQ(mix["neutral"][i], counts[1]) << issue["name"];
        EXPECT_EQ(mix["negative"][i], counts[2]) << issue["name"];
    }
    EXPECT_EQ(api_->get_trend(filter(Json::object())), mix);
}

TEST_F(DashboardFilters, AnIssuesOriginalTextsComeWithTheirRowsFacts) {
    const Json crash = card(api_->get_dashboard_view(filter(Json::object())), testing::kTabsCrash);
    const Json texts = api_->get_issue_texts(crash["id"], filter(Json::object()));
    EXPECT_EQ(texts["topic"], testing::kTabsCrash);
    EXPECT_EQ(texts["total"], 15);
    ASSERT_EQ(texts["texts"].size(), 15u);
    const Json& first = texts["texts"][0];
    for (const char* member : {"row", "text", "date", "rating", "source", "id"})
        EXPECT_TRUE(first.contains(member)) << member;
    EXPECT_THAT(first["id"].get<std::string>(), ::testing::StartsWith("NB-1"));

    // The search narrows the list of texts but not the total, which stays at the issue's 15
    // mentions.
    const Json searched = api_->get_issue_texts(crash["id"], filter(Json{{"search", "morning"}}));
    EXPECT_EQ(searched["total"], 15);
    // Without this, an empty list would pass the loop below unchecked.
    ASSERT_FALSE(searched["texts"].empty());
    for (const Json& entry : searched["texts"])
        EXPECT_THAT(lower(entry["text"]), HasSubstr("morning"));

    EXPECT_EQ(api_->get_issue_texts("no-such-issue", filter(Json::object())), nullptr);
    ::testing::internal::CaptureStdout();
    // An unknown id gives null, and so does an id of the wrong type, but the latter also prints
    // its reason to stdout.
    EXPECT_EQ(api_->get_issue_texts(7, filter(Json::object())), nullptr);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("Error in get_issue_texts: issue_id must be text"));
}

TEST_F(DashboardFilters, AFilterThatCannotBeReadIsRefusedWithItsReason) {
    static const struct {
        Json members;
        // There is one bad member per case, so the reason can come from that member alone.
        const char* reason;
    } kCases[] = {
        {Json{{"date_from", "17/03/2026"}},
         "date_from must be a date written YYYY-MM-DD, not '17/03/2026'"},
        {Json{{"rating_min", "two"}}, "rating_min must be a number, not string"},
        {Json{{"source", 3}}, "source must be text, not number"},
        {Json{{"reopened", "yes"}}, "reopened must be true or false, not string"},
        {Json{{"period", "month"}}, "period must be auto, day or week, not 'month'"},
    };
    for (const auto& c : kCases) {
        ::testing::internal::CaptureStdout();
        // The call does not throw: it gives an empty object, and the reason goes to stdout as a
        // single line.
        EXPECT_EQ(api_->get_kpi(filter(c.members)), Json::object()) << c.reason;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("Error in get_kpi: ") + c.reason + "\n");
    }
    // Empty inputs of the page mean "not set".
    EXPECT_EQ(api_->get_kpi(filter(
                  Json{{"date_from", ""}, {"rating_min", ""}, {"search", "  "}, {"source", ""}})),
              api_->get_kpi(filter(Json::object())));
}

}  // namespace
}  // namespace vextora
