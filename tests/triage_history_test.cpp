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

// A payments app's reviews, exported with the same columns as the browser's feedback: another
// product, whose issues share some of the browser's topics.
constexpr const char* kPaymentsReviews =
    "id,submitted_at,rating,channel,version,comment\n"
    "PA-1,2026-05-04T09:00:00Z,1,App Store,7.1.0,My session expired while I was paying and the money left twice.\n"
    "PA-2,2026-05-05T10:00:00Z,1,App Store,7.1.0,The session times out before the card is confirmed.\n"
    "PA-3,2026-05-06T11:00:00Z,2,Google Play,7.1.0,Transfers are so slow since the last update.\n"
    "PA-4,2026-05-07T12:00:00Z,1,Google Play,7.1.0,Slow to open and slow to pay.\n"
    "PA-5,2026-05-08T13:00:00Z,1,App Store,7.1.0,Every session ends with an error at the checkout.\n";

class ProductTriage : public TriageHistory {
  protected:
    // Uploads the text as a file of that name and analyses it with the browser export's roles.
    std::string analyse_text(const std::string& name, const std::string& content) {
        window_.answer_open_with(Json::array({root_.write_file("downloads/" + name, content).string()}));
        const Json uploaded = api_->upload_csv();
        EXPECT_EQ(uploaded["status"], "success") << uploaded;
        const std::string file_id = uploaded.value("file_id", "");
        EXPECT_EQ(api_->set_file_columns(file_id, Json{{"id", "id"},
                                                       {"submitted_at", "date"},
                                                       {"rating", "rating"},
                                                       {"channel", "source"},
                                                       {"version", "ignore"},
                                                       {"comment", "text"}})["status"],
                  "success");
        EXPECT_EQ(api_->analyze_file(file_id)["status"], "success");
        return file_id;
    }

    Json file_entry(const std::string& file_id) {
        for (const Json& file : api_->get_files()) {
            if (file["id"] == file_id) return file;
        }
        return nullptr;
    }
};

TEST_F(ProductTriage, AnotherProductsExportIsNeverComparedWithAndTakesNoStatus) {
    const std::string march = analyse("browser_feedback_march.csv");
    ASSERT_TRUE(api_->mark_issue_status(id_of(march, kTabsCrash), "dismissed"));
    const std::string payments = analyse_text("payments_app_reviews.csv", kPaymentsReviews);
    EXPECT_EQ(file_entry(march)["product"], "Browser feedback");
    EXPECT_EQ(file_entry(payments)["product"], "Payments app reviews");

    // Analysed after the browser's March export, with an issue of the same topic: no comparison,
    // no "new", no "was", no status taken over.
    const Json view = api_->get_dashboard_view(Json{{"file_id", payments}});
    EXPECT_EQ(view["comparison"], nullptr);
    EXPECT_EQ(view["kpi"]["clusters_new"], 0);
    ASSERT_FALSE(card(view, kTabsCrash).is_null());
    EXPECT_EQ(card(view, kTabsCrash)["status"], "pending");
    for (const Json& issue : view["issue_cards"]) {
        EXPECT_EQ(issue["new"], false) << issue["name"];
        EXPECT_EQ(issue["previous"], nullptr) << issue["name"];
    }
    for (const std::string& message : activity_messages()) {
        EXPECT_EQ(message.find("Carried over"), std::string::npos) << message;
    }
    // Not even when asked for.
    EXPECT_EQ(api_->get_dashboard_view(Json{{"file_id", payments}, {"compare_file_id", march}})["comparison"],
              nullptr);

    // Moved into the browser's product, it is that product's next export.
    ASSERT_EQ(api_->move_file_to_product(payments, file_entry(march)["product_id"]), (Json{{"status", "success"}}));
    EXPECT_EQ(api_->get_dashboard_view(Json{{"file_id", payments}})["comparison"]["filename"],
              "browser_feedback_march.csv");
    EXPECT_EQ(api_->get_products().size(), 1u);  // the emptied product went
}

TEST_F(ProductTriage, ANextExportJoinsItsProductAndTakesItsConfirmedColumns) {
    const std::string march = analyse("browser_feedback_march.csv");
    window_.answer_open_with(Json::array({std::string(VEXTORA_FIXTURES_DIR) + "/browser_feedback_april.csv"}));
    const Json april = api_->upload_csv();
    EXPECT_EQ(april["product"], "Browser feedback");
    EXPECT_EQ(april["product_id"], file_entry(march)["product_id"]);
    // The roles confirmed for March, version left out, without asking again.
    const Json columns = api_->get_file_columns(april["file_id"]);
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_EQ(columns[4]["name"], "version");
    EXPECT_EQ(columns[4]["role"], "ignore");
    EXPECT_EQ(columns[0]["confirmed"], true);
    EXPECT_THAT(activity_messages(),
                Contains("'browser_feedback_april.csv' joins the product Browser feedback, after "
                         "browser_feedback_march.csv (the same columns, a like name); its columns take the roles "
                         "set for browser_feedback_march.csv."));

    // Renamed and merged products read so everywhere.
    const std::string product = april["product_id"];
    EXPECT_EQ(api_->rename_product(product, "Browser"), (Json{{"status", "success"}}));
    EXPECT_EQ(file_entry(march)["product"], "Browser");
    const Json other = api_->create_product("Browser beta");
    ASSERT_EQ(other["status"], "success");
    EXPECT_EQ(api_->create_product("browser")["status"], "error");
    EXPECT_EQ(api_->merge_products(other["product"]["id"], product), (Json{{"status", "success"}}));
    EXPECT_EQ(api_->merge_products(product, product)["status"], "error");
    EXPECT_EQ(api_->get_products(), (Json::array({Json{{"id", product},
                                                       {"name", "Browser"},
                                                       {"created_at", api_->get_products()[0]["created_at"]},
                                                       {"files", 2}}})));
}

}  // namespace
}  // namespace vextora
