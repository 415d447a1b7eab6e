// History across analyses, through the real bridge and run: a new export is compared with the
// one uploaded before it (or one the user picks), its key figures say what changed, its issues
// say what is new and what moved, and the statuses set before carry over, within a file and to
// the next export, where a resolved issue with later mentions shows as reopened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "core/trends.h"
#include "support/browser_feedback.h"
#include "support/storage.h"

namespace vextora {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::kAdBlocker;
using testing::kBookmarksApril;
using testing::kBookmarksMarch;
using testing::kDownloads;
using testing::kSlowPages;
using testing::kTabsCrash;

class TriageHistory : public testing::BrowserFeedback {
  protected:
    std::string id_of(const std::string& file_id, const std::string& topic) {
        return card(api_->get_dashboard_view(Json{{"file_id", file_id}}), topic).value("id", "");
    }
};

TEST_F(TriageHistory, TheNextExportIsComparedWithTheOneBefore) {
    const std::string march = analyse("browser_feedback_march.csv");
    const Json first = api_->get_dashboard_view(Json{{"file_id", march}});
    // Nothing came before: no comparison, and the change figures stay zero in the bridge.
    EXPECT_EQ(first["comparison"], nullptr);
    EXPECT_EQ(first["kpi"]["clusters_new"], 0);
    EXPECT_EQ(first["kpi"]["total_feedback_change"], 0.0);
    EXPECT_EQ(card(first, kTabsCrash)["new"], false);
    EXPECT_EQ(card(first, kTabsCrash)["previous"], nullptr);

    const std::string april = analyse("browser_feedback_april.csv");
    const Json view = api_->get_dashboard_view(Json{{"file_id", april}});
    EXPECT_EQ(view["comparison"]["filename"], "browser_feedback_march.csv");
    EXPECT_EQ(view["comparison"]["chosen"], false);

    // Each change is the difference between the two analyses' own figures.
    const Json& now = view["kpi"];
    const Json& before = view["comparison"]["kpi"];
    const double feedback_change =
        (now["total_feedback"].get<double>() - before["total_feedback"].get<double>()) /
        before["total_feedback"].get<double>() * 100.0;
    EXPECT_NEAR(now["total_feedback_change"].get<double>(), feedback_change, 0.05);
    EXPECT_LT(now["total_feedback_change"].get<double>(),
              0.0);                     // April has fewer mentions in issues
    EXPECT_EQ(now["clusters_new"], 1);  // the stalled downloads
    EXPECT_EQ(now["high_priority_change"],
              now["high_priority"].get<long long>() - before["high_priority"].get<long long>());
    EXPECT_EQ(now["immediate_actions_change"], now["immediate_actions"].get<long long>() -
                                                   before["immediate_actions"].get<long long>());
    EXPECT_TRUE(now["total_feedback_change"].is_number_float());
    EXPECT_TRUE(now["resolution_rate_change"].is_number_float());
    EXPECT_EQ(api_->get_kpi(Json{{"file_id", april}}), now);

    // The cards: new since March, or where the issue stood in March.
    EXPECT_EQ(card(view, kDownloads)["new"], true);
    EXPECT_EQ(card(view, kTabsCrash)["new"], false);
    EXPECT_EQ(card(view, kTabsCrash)["previous"]["rank"], card(first, kTabsCrash)["rank"]);
    EXPECT_EQ(card(view, kTabsCrash)["previous"]["score"], card(first, kTabsCrash)["score"]);
    // Renamed by the model, with other texts: found by its distinctive terms.
    EXPECT_EQ(card(view, kBookmarksApril)["previous"]["topic"], kBookmarksMarch);

    // Another file picked to compare with, or none.
    EXPECT_EQ(api_->get_dashboard_view(
                  Json{{"file_id", april}, {"compare_file_id", "none"}})["comparison"],
              nullptr);
    EXPECT_EQ(api_->get_dashboard_view(
                  Json{{"file_id", april}, {"compare_file_id", april}})["comparison"],
              nullptr);
    const Json picked =
        api_->get_dashboard_view(Json{{"file_id", march}, {"compare_file_id", april}});
    EXPECT_EQ(picked["comparison"]["chosen"], true);
    EXPECT_EQ(card(picked, kAdBlocker)["new"], true);  // gone in April
}

TEST_F(TriageHistory, StatusesCarryOverAndAResolvedIssueThatCameBackIsReopened) {
    const std::string march = analyse("browser_feedback_march.csv");
    ASSERT_TRUE(api_->mark_issue_status(id_of(march, kBookmarksMarch), "resolved"));
    ASSERT_TRUE(api_->mark_issue_status(id_of(march, kSlowPages), "dismissed"));
    ASSERT_TRUE(api_->mark_issue_status(id_of(march, kAdBlocker), "in_progress"));
    // Resolved on the feedback up to 22 March, the last date of the file.
    const std::string as_of = testing::query_value("SELECT status_as_of FROM clusters WHERE id = ?",
                                                   {id_of(march, kBookmarksMarch)});
    EXPECT_EQ(day_text(day_of_seconds(std::stoll(as_of))), "2026-03-22");

    // Analysing the same file again keeps every status; nothing came back.
    ASSERT_EQ(api_->analyze_file(march)["status"], "success");
    EXPECT_THAT(activity_messages(), Contains("Carried over 3 of 3 issue statuses from the earlier "
                                              "analysis of browser_feedback_march.csv."));
    const Json again = api_->get_dashboard_view(Json{{"file_id", march}});
    EXPECT_EQ(card(again, kBookmarksMarch)["status"], "resolved");
    EXPECT_EQ(card(again, kSlowPages)["status"], "dismissed");
    EXPECT_EQ(card(again, kAdBlocker)["status"], "in_progress");
    EXPECT_EQ(card(again, kBookmarksMarch)["reopened"], false);
    EXPECT_EQ(again["reopened"], 0);

    // The April export takes them over from March; the ad blocker is gone from it.
    const std::string april = analyse("browser_feedback_april.csv");
    EXPECT_THAT(activity_messages(),
                Contains("Carried over 2 of 3 issue statuses from the earlier analysis of "
                         "browser_feedback_march.csv; "
                         "1 issue no longer appears in browser_feedback_april.csv."));
    const Json view = api_->get_dashboard_view(Json{{"file_id", april}});
    EXPECT_EQ(card(view, kSlowPages)["status"], "dismissed");
    EXPECT_EQ(card(view, kSlowPages)["reopened"], false);  // only resolved issues come back
    // Bookmarks were resolved on March's feedback and are mentioned again on 24 March and later.
    EXPECT_EQ(card(view, kBookmarksApril)["status"], "resolved");
    EXPECT_EQ(card(view, kBookmarksApril)["reopened"], true);
    EXPECT_EQ(view["reopened"], 1);
    // A reopened issue is not counted as resolved; the status filter finds it.
    EXPECT_EQ(view["kpi"]["resolution_rate"], 0);
    const Json reopened = api_->get_dashboard_view(
        Json{{"file_id", april}, {"status", "resolved"}, {"reopened", true}});
    ASSERT_EQ(reopened["issue_cards"].size(), 1u);
    EXPECT_EQ(reopened["issue_cards"][0]["name"], kBookmarksApril);
    EXPECT_EQ(reopened["kpi"]["clusters"], 1);

    // Marked resolved again on April's feedback, it stays resolved until newer mentions come.
    ASSERT_TRUE(api_->mark_issue_status(card(view, kBookmarksApril)["id"], "resolved"));
    const Json after = api_->get_dashboard_view(Json{{"file_id", april}});
    EXPECT_EQ(card(after, kBookmarksApril)["reopened"], false);
    EXPECT_EQ(card(after, kBookmarksApril)["status"], "resolved");
    EXPECT_EQ(card(after, kBookmarksApril)["previous"]["topic"], kBookmarksMarch);  // still matched
    EXPECT_EQ(after["kpi"]["resolution_rate"], 16);  // 1 of 6 issues
}

}  // namespace
}  // namespace vextora
