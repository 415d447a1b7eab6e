// The dashboard's mentions over time, its comparison with the export before and its filters in
// the real window under Xvfb: two browser-feedback exports whose dates differ (March, then three
// weeks from late March to April) analysed through the real bridge with the keyword model, and a
// user who reads the trend chart, resolves an issue, opens the next export and narrows it.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "desktop/window.h"
#include "support/browser_feedback.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/temp_app_root.h"
#include "support/window_user.h"

namespace vextora {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::User;

// The page's state of one issue card, found by its topic; "null" when there is none.
std::string card_of(User& user, const std::string& topic, const std::string& expression) {
    return user.run(
        "const card = [...document.querySelectorAll('#issues-list > li, #suggestions-list > li')]"
        ".find(c => c.vextoraItem && c.vextoraItem.name === " +
        to_json_text(topic) + "); return card ? " + expression + " : null;");
}

std::string select_value(const std::string& id, const std::string& value) {
    return "const s = document.getElementById('" + id + "'); s.value = " + to_json_text(value) +
           "; s.dispatchEvent(new Event('change'));";
}

// Saves a picture with every chart drawn at its final values, not in the middle of its animation.
void picture(User& user, const std::string& name) {
    user.run(
        "document.querySelectorAll('canvas').forEach(c => { const chart = window.Chart && "
        "Chart.getChart(c); if (chart) chart.update('none'); });"
        "window.vextoraPainted = false;"
        "requestAnimationFrame(() => requestAnimationFrame(() => { window.vextoraPainted = true; "
        "}));");
    // The snapshot shows what was last painted: wait for the frames that paint the charts.
    if (user.wait_until("window.vextoraPainted === true")) user.screenshot(name);
}

// The page's figure of total feedback equals the bridge's under the same filter.
std::string shows_total(const Json& kpi) {
    return "document.getElementById('kpi-total-feedback').dataset.value === '" +
           to_json_text(kpi["total_feedback"]) + "'";
}

class TrendWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::install_pages(root_.path());
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        testing::use_keyword_model(root_, server_);
    }

    testing::TempAppRoot root_;
    testing::FakeGeminiServer server_;
    testing::FakeWindow window_;
    testing::NoWaits no_waits_;
};

TEST_F(TrendWindow, TheTrendsTheChangesSinceTheExportBeforeAndTheFiltersOfTwoExports) {
    DesktopApp app;
    app.api().set_window(&window_);
    RunEnvironment environment;
    environment.sleeper = &no_waits_;
    app.api().set_run_environment(environment);
    testing::run_window(app, [&](User& user) {
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true'"));
        testing::analyse_fixture(app.api(), window_, server_, "browser_feedback_march.csv");
        user.run("location.reload();");
        ASSERT_TRUE(
            user.wait_until("document.body.dataset.ready === 'true' && "
                            "document.querySelectorAll('#trend-marks li[data-state]').length > 0"));

        // March: per day, the crash that came with the release and the lost bookmarks new (no
        // mention before their days); the first analysis has nothing to compare with, so no
        // change is shown.
        EXPECT_EQ(user.run("return document.getElementById('trend-period').value;"), "\"auto\"");
        EXPECT_THAT(user.run("return document.getElementById('trends-note').textContent;"),
                    HasSubstr("per day"));
        const std::string new_marks = user.run(
            "return [...document.querySelectorAll('#trend-marks li[data-state=\"new\"]')]"
            ".map(li => li.textContent).join(' | ');");
        EXPECT_THAT(new_marks, AllOf(HasSubstr(testing::kTabsCrash), HasSubstr(testing::kBookmarksMarch)));
        EXPECT_EQ(card_of(user, testing::kTabsCrash, "card.dataset.trend"), "\"new\"");
        EXPECT_EQ(
            user.run("return [...document.querySelectorAll('.kpi-change')].every(c => c.hidden);"),
            "true");
        EXPECT_THAT(user.run("return document.getElementById('comparison-note').textContent;"),
                    HasSubstr("No earlier export"));
        user.run("document.getElementById('trends-panel').scrollIntoView();");
        picture(user, "window-trends-by-day");
        user.run(select_value("trend-period", "week"));
        ASSERT_TRUE(user.wait_until(
            "document.getElementById('trends-note').textContent.includes('per week')"));
        picture(user, "window-trends-by-week");

        // The team resolves the crash.
        user.run(
            "const card = [...document.querySelectorAll('#issues-list > li')].find(c => "
            "c.vextoraItem.name === " +
            to_json_text(testing::kTabsCrash) +
            "); card.querySelector('.status-button[data-status=\"resolved\"]').click();");
        ASSERT_TRUE(user.wait_until(
            "[...document.querySelectorAll('#issues-list > li')].some(c => "
            "c.vextoraItem.name === " +
            to_json_text(testing::kTabsCrash) + " && c.dataset.status === 'resolved')"));

        // April, uploaded after March: every change against March, the downloads new since
        // then, and the crash still resolved but back with new mentions.
        const std::string april =
            testing::analyse_fixture(app.api(), window_, server_, "browser_feedback_april.csv");
        user.run("location.reload();");
        ASSERT_TRUE(
            user.wait_until("document.body.dataset.ready === 'true' && "
                            "document.querySelector('#file-list [data-file-id=\"" +
                            april + "\"]') !== null"));
        user.run("document.querySelector('#file-list [data-file-id=\"" + april + "\"]').click();");
        const Json april_filter{{"file_id", april}};
        const Json kpi = app.api().get_kpi(april_filter);
        ASSERT_TRUE(user.wait_until(
            shows_total(kpi) + " && document.getElementById('issues-list').textContent.includes(" +
            to_json_text(testing::kDownloads) + ")"));
        EXPECT_THAT(user.run("return document.getElementById('comparison-note').textContent;"),
                    HasSubstr("browser_feedback_march.csv"));
        EXPECT_EQ(user.run("return document.querySelector('#kpi-total-feedback ~ "
                           ".kpi-change').dataset.value;"),
                  "\"" + to_json_text(kpi["total_feedback_change"]) + "\"");
        EXPECT_EQ(
            user.run("return document.querySelector('#kpi-clusters ~ .kpi-change').dataset.value;"),
            "\"" + to_json_text(kpi["clusters_new"]) + "\"");
        EXPECT_THAT(card_of(user, testing::kDownloads, "card.textContent"),
                    HasSubstr("New since browser_feedback_march.csv"));
        EXPECT_THAT(card_of(user, testing::kBookmarksApril, "card.textContent"),
                    HasSubstr("Was #"));
        EXPECT_EQ(card_of(user, testing::kTabsCrash, "card.dataset.status"), "\"resolved\"");
        EXPECT_EQ(card_of(user, testing::kTabsCrash, "card.dataset.reopened"), "\"true\"");
        EXPECT_NE(user.run("return document.getElementById('kpi-reopened').dataset.value;"),
                  "\"0\"");
        picture(user, "window-trends-compared");

        // One source: every figure follows, and so does the chart.
        user.run(select_value("filter-source", "Forum"));
        const Json forum = app.api().get_kpi(Json{{"file_id", april}, {"source", "Forum"}});
        ASSERT_NE(forum["total_feedback"], kpi["total_feedback"]);
        ASSERT_TRUE(user.wait_until(shows_total(forum)));
        EXPECT_THAT(user.run("return document.getElementById('filter-note').textContent;"),
                    HasSubstr("Forum"));

        // Then the first week of April only, in place of the source.
        user.run("document.getElementById('filter-clear').click();");
        ASSERT_TRUE(user.wait_until(shows_total(kpi)));
        user.run(
            "const from = document.getElementById('filter-date-from'); from.value = '2026-04-01';"
            "from.dispatchEvent(new Event('change'));"
            "const to = document.getElementById('filter-date-to'); to.value = '2026-04-07';"
            "to.dispatchEvent(new Event('change'));");
        const Json week_filter{
            {"file_id", april}, {"date_from", "2026-04-01"}, {"date_to", "2026-04-07"}};
        ASSERT_TRUE(user.wait_until(shows_total(app.api().get_kpi(week_filter))));
        EXPECT_EQ(app.api().get_issue_trends(april, "auto", week_filter)["buckets"].size(), 7u);
        EXPECT_THAT(user.run("return document.getElementById('trends-note').textContent;"),
                    HasSubstr("per day"));

        // The crash's original texts in that week, searchable.
        card_of(user, testing::kTabsCrash, "card.querySelector('.texts-toggle').click()");
        ASSERT_TRUE(user.wait_until(
            "document.querySelector('.verbatims:not([hidden]) .verbatims-count') !== null"));
        const std::string shown = user.run(
            "return document.querySelector('.verbatims:not([hidden]) "
            ".verbatims-count').dataset.shown;");
        EXPECT_NE(shown, "\"0\"");
        user.run(
            "const s = document.querySelector('.verbatims:not([hidden]) .verbatims-search');"
            "s.value = 'zzzz-no-such-word'; s.dispatchEvent(new Event('input'));");
        ASSERT_TRUE(
            user.wait_until("document.querySelector('.verbatims:not([hidden]) "
                            ".verbatims-count').dataset.shown === '0'"));
        EXPECT_THAT(user.run("return document.querySelector('.verbatims:not([hidden]) "
                             ".verbatims-count').textContent;"),
                    HasSubstr("0 of "));

        // No comparison at all: the changes go rather than show zeros.
        user.run(select_value("filter-compare", "none"));
        ASSERT_TRUE(
            user.wait_until("[...document.querySelectorAll('.kpi-change')].every(c => c.hidden)"));
    });
    EXPECT_THAT(testing::read_text(LOG_FILE()), HasSubstr("Carried over"));
}

}  // namespace
}  // namespace vextora
