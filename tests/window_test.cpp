// The real desktop window under Xvfb: the program's own pages in WebKitGTK, talking to the real
// bridge, database and analysis run (the model is a fake server on loopback, the dialogs a
// scripted window). A thread of the test plays the user through script in the page. Each test
// runs in a process of its own (see CMakeLists.txt) and saves screenshots for people to look at.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "core/analysis.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/file_address.h"
#include "platform/webview.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/temp_app_root.h"
#include "support/window_user.h"
#include "desktop/window.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using testing::FakeWindow;
using testing::TempAppRoot;
using testing::User;
using testing::install_pages;
using testing::run_window;

// The fixture gives each test a private program folder with pages, database and one account, so a
// test starts from the same state. Tests add settings, files and answers of their own before they
// build the DesktopApp.
class DesktopWindow : public ::testing::Test {
protected:
    // The database is set up before the account's password is changed in it. ASSERT_TRUE is fatal
    // here: if the account can't be set, GoogleTest skips the test body instead of letting every
    // sign-in time out.
    void SetUp() override {
        install_pages(root_.path());
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
    }

    // As a member it is built before SetUp and destroyed after the locals of the test body, so the
    // folder outlives the DesktopApp and the fake server that work with it.
    TempAppRoot root_;
};

TEST_F(DesktopWindow, SigningInOpensTheDashboardWhichListsTheFiles) {
    // Only the database entry is made; no file is written at that path. That is enough here,
    // because the test lists the file and never reads or analyses it.
    ASSERT_TRUE(add_file("reviews.csv", "data/uploads/reviews.csv").has_value());
    DesktopApp app;
    std::string first_address;
    // An ASSERT inside this lambda returns from the lambda alone. The checks after run_window
    // still run then, so a failed step can bring further failures below it.
    run_window(app, [&](User& user) {
        // Taken before signing in, because the address changes once the dashboard opens. It is
        // compared with the sign-in page's address after the window has closed.
        first_address = app.host().current_address();
        user.sign_in("admin", "wrong password");
        ASSERT_TRUE(user.wait_until("document.getElementById('signin-message').textContent.length > 0"));
        user.screenshot("window-sign-in-refused");
        user.sign_in("admin", "correct horse");
        // The path alone is not enough: it changes as soon as the new page loads, while the list
        // is filled later. The path is tested first, so the ready flag of the sign-in page cannot
        // satisfy the wait.
        ASSERT_TRUE(user.wait_until("location.pathname.endsWith('/frontend/index.html') && "
                                    "document.body.dataset.ready === 'true'"));
        // run gives the script's result back as JSON text: a number arrives bare, as 1, while a
        // string arrives with its quotes around it. The expected values in these tests are written
        // accordingly.
        EXPECT_EQ(user.run("return document.querySelectorAll('#file-list li').length;"), "1");
        EXPECT_THAT(user.run("return document.getElementById('file-list').textContent;"), HasSubstr("reviews.csv"));
        // The page cannot leave the program's own pages.
        user.run("location.href = 'https://example.com/';");
        // A refused navigation changes nothing that could be waited for, so the page gets a fixed
        // half second in which it could leave before the address is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_THAT(app.host().current_address(), HasSubstr("/frontend/index.html"));
        user.screenshot("window-dashboard-files");
    });
    EXPECT_EQ(first_address, file_address(root_.path() / "frontend" / "signinlogin.html"));
    // Both sign-ins of the lambda must have left their line: the refused one and the accepted one.
    const std::string log = testing::read_text(LOG_FILE());
    EXPECT_THAT(log, HasSubstr("System initialized at "));
    EXPECT_THAT(log, HasSubstr("Failed login attempt for user admin."));
    EXPECT_THAT(log, HasSubstr("User admin logged in successfully."));
}

// Waits a little in place of the run's real pauses, so the page sees the progress move.
class ShortSleeper final : public Sleeper {
public:
    // The length asked for is ignored: a pause of 2 seconds and one of 60 both take 0.6 seconds.
    // This keeps runs with pauses within the 60 second waits of the tests.
    void sleep_for_seconds(double) override { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }
};

TEST_F(DesktopWindow, AUserAnalysesAFileTriagesItsIssuesAndChangesSettings) {
    // The server comes first because its address is known only once it exists, and the setting
    // below needs that address.
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key-1234");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    root_.save_setting(LANGUAGE_WHITELIST, "all");
    // The numbers are positions of texts, counted from 0: this cluster takes the first two rows of
    // the file below, the next one the row with the markup, and the last one the dark mode
    // request.
    Json crash = testing::sample_cluster("Login crash", {0, 1});
    // The high scores are meant to put this issue at the top. Later steps rely on it: the top
    // issue is resolved, the list is filtered to resolved ones, and the CSV export must then hold
    // this title.
    crash["criticality"] = 9;
    crash["urgency"] = 9;
    Json hostile = testing::sample_cluster("<b>Markup</b> topic", {2});
    // If the page inserted this as markup, the broken image would run the handler and change the
    // title. The title is therefore the trace that is checked after the dashboard is filled.
    hostile["reasoning"] = "<img src=x onerror=\"document.title='pwned'\">";
    Json suggestion = testing::sample_cluster("Dark mode", {3});
    // The type moves this cluster to the suggestions list. Of the three clusters two count as
    // issues, which is why the cluster figure is awaited as 2 and one resolved issue gives 50
    // percent.
    suggestion["issue_type"] = "Suggestion";
    testing::ScriptedAnswer answer = testing::answer_with_clusters(Json::array({crash, hostile, suggestion}));
    // Without the delay the run could end before the page has shown its progress panel with a
    // value above zero, and the wait for it would miss the moment.
    answer.delay = std::chrono::milliseconds(1500);
    server.answer_by_default(answer);

    // The file lies outside the uploads folder because it enters through the open dialog, as a
    // user's would. In the third row the doubled quotes are CSV escapes for single ones, so the
    // text read is a working image tag with a handler.
    const fs::path upload = root_.write_file(
        "downloads/feedback.csv",
        "feedback\n"
        "The app crashes when I log in\n"
        "Every time I log in the app crashes and closes\n"
        "\"<img src=x onerror=\"\"document.title='pwned'\"\"> shows up in my receipts\"\n"
        "Please add a dark mode for the evening\n");

    // The app is given pointers to this window and, through the environment, to the sleeper. Both
    // are declared before the app, so they are destroyed after it.
    FakeWindow window;
    window.answer_open_with(Json::array({upload.string()}));
    ShortSleeper sleeper;
    RunEnvironment environment;
    environment.sleeper = &sleeper;

    DesktopApp app;
    // The scripted window and the environment are set before run_window starts the page, so the
    // first click on upload or analyse already finds them.
    app.api().set_window(&window);
    app.api().set_run_environment(environment);
    run_window(app, [&](User& user) {
        user.screenshot("window-sign-in");
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true'"));

        user.run("document.getElementById('upload-button').click();");
        ASSERT_TRUE(user.wait_until("document.querySelectorAll('#file-list .file-item').length === 1"));
        // The page made the entry, so its id is read from the database, and only after the list
        // shows the file. Before that, at(0) would throw on an empty result.
        const std::string file_id = get_files().at(0).id;
        const Json filter{{"file_id", file_id}};

        user.run("document.getElementById('analyze-button').click();");
        ASSERT_TRUE(user.wait_until("!document.getElementById('progress-panel').hidden && "
                                    "document.getElementById('progress-bar').value > 0"));
        user.screenshot("window-analysis-progress");
        // A hidden panel alone would also be true before a run. The figure 2 shows that the
        // results have reached the dashboard; data attributes are strings, hence the quotes around
        // it.
        ASSERT_TRUE(user.wait_until("document.getElementById('progress-panel').hidden && "
                                    "document.getElementById('kpi-clusters').dataset.value === '2'",
                                    std::chrono::seconds(60)));

        // The charts are drawn (the library comes from the pages' own folder), and what the
        // page shows is what the bridge returns.
        EXPECT_EQ(user.run("return Boolean(window.Chart && Chart.getChart(document.getElementById('matrix-chart')));"),
                  "true");
        // The expected figures come from the bridge with the same filter, not from constants, so
        // the test compares what is shown with what is returned. The added quotes match a string
        // result: a figure of 4 is compared as "4" with its quotes.
        const Json kpi = app.api().get_kpi(filter);
        EXPECT_EQ(user.run("return document.getElementById('kpi-total-feedback').dataset.value;"),
                  "\"" + to_json_text(kpi["total_feedback"]) + "\"");
        EXPECT_EQ(user.run("return document.getElementById('kpi-high-priority').dataset.value;"),
                  "\"" + to_json_text(kpi["high_priority"]) + "\"");
        EXPECT_EQ(user.run("return document.getElementById('matrix-chart').dataset.points;"),
                  "\"" + std::to_string(app.api().get_matrix(filter).size()) + "\"");
        // A length is a number, so here the expected text has no quotes, unlike the data
        // attributes above.
        EXPECT_EQ(user.run("return document.querySelectorAll('#issues-list > li').length;"),
                  std::to_string(app.api().get_issues(filter).size()));
        EXPECT_EQ(user.run("return document.querySelectorAll('#suggestions-list > li').length;"), "1");

        // Texts from the file and the model stay text.
        EXPECT_EQ(user.run("return document.querySelectorAll('#issues-list img, #issues-list b').length;"), "0");
        // The visible tags prove that the title was inserted as text. Parsed as markup, the same
        // title would read "Markup topic" here.
        EXPECT_THAT(user.run("return document.getElementById('issues-list').textContent;"),
                    HasSubstr("<b>Markup</b> topic"));
        EXPECT_NE(user.run("return document.title;"), "\"pwned\"");
        user.screenshot("window-dashboard-with-data");

        // Mark the top issue resolved; the filter and the resolution rate follow.
        const std::string top_id = app.api().get_issues(filter)[0]["id"];
        user.run("document.querySelector('#issues-list > li[data-issue-id=\"" + top_id +
                 "\"] .status-button[data-status=\"resolved\"]').click();");
        // The row's new status is awaited before the bridge is asked for the rate, since a click
        // only starts the change. Asking at once could still give the old figure.
        ASSERT_TRUE(user.wait_until("document.querySelector('#issues-list > li[data-issue-id=\"" + top_id +
                                    "\"]').dataset.status === 'resolved'"));
        // One of the two issues is resolved, which makes 50 percent.
        EXPECT_EQ(app.api().get_kpi(filter)["resolution_rate"], 50);
        ASSERT_TRUE(user.wait_until("document.getElementById('kpi-resolution-rate').textContent.includes('50')"));
        // Setting a select's value from script fires no event, so the change event is sent by
        // hand. Without it the list would not follow the filter.
        user.run("const f = document.getElementById('status-filter'); f.value = 'resolved';"
                 "f.dispatchEvent(new Event('change'));");
        ASSERT_TRUE(user.wait_until("document.querySelectorAll('#issues-list > li').length === 1"));

        // Export what the filter shows as a PDF report and as CSV data; the newest is listed first.
        const fs::path exports = root_.path() / "exports";
        fs::create_directories(exports);
        // The save answer is a list with one path here and a plain string for the CSV export
        // below, so both forms must work. The first export has to be listed before the answer is
        // replaced, or it could receive the second path.
        window.answer_save_with(Json::array({(exports / "report.pdf").string()}));
        user.run("document.getElementById('export-pdf-button').click();");
        ASSERT_TRUE(user.wait_until("document.querySelectorAll('#recent-exports-list li').length === 1"));
        window.answer_save_with((exports / "data.csv").string());
        // A click on a disabled button does nothing, and the wait for the second export would then
        // time out. So the button must be enabled again first.
        ASSERT_TRUE(user.wait_until("!document.getElementById('export-csv-button').disabled"));
        user.run("document.getElementById('export-csv-button').click();");
        ASSERT_TRUE(user.wait_until("document.querySelectorAll('#recent-exports-list li').length === 2"));
        // querySelector returns the first match, so this checks the order: the later export stands
        // at the top.
        EXPECT_THAT(user.run("return document.querySelector('#recent-exports-list li').textContent;"),
                    HasSubstr("data.csv"));
        EXPECT_THAT(user.run("return document.getElementById('recent-exports-list').textContent;"),
                    HasSubstr("report.pdf"));
        EXPECT_EQ(window.save_count(), 2);
        EXPECT_TRUE(fs::is_regular_file(exports / "report.pdf"));
        EXPECT_THAT(testing::read_text(exports / "data.csv"), HasSubstr("Login crash"));
        user.run("document.getElementById('recent-exports-list').scrollIntoView();");
        user.screenshot("window-exports");

        // Settings: the key is never shown in the clear; a change reaches the settings file.
        user.run("document.getElementById('nav-settings').click();");
        // This test never sets the batch size, so 50 is the default. Seeing it in the field also
        // shows that the settings have been loaded before the fields are examined.
        ASSERT_TRUE(user.wait_until("document.getElementById('settings-batch-size').value === '50'"));
        EXPECT_THAT(user.run("return document.getElementById('view-settings').textContent;"),
                    ::testing::Not(HasSubstr("test-key-1234")));
        // The text of a view does not include what its input fields hold, so the field needs a
        // check of its own. The shorter search text also catches a masked value that still begins
        // like the key.
        EXPECT_THAT(user.run("return document.getElementById('settings-api-key').value;"),
                    ::testing::Not(HasSubstr("test-key")));
        user.run("document.getElementById('settings-batch-size').value = '40';"
                 "document.getElementById('settings-save-button').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('settings-message').textContent.length > 0"));
        user.screenshot("window-settings");

        user.run("document.getElementById('nav-activity').click();");
        ASSERT_TRUE(user.wait_until(
            "document.getElementById('activity-list').textContent.includes('Platform settings updated.')"));
        user.screenshot("window-activity");
    });
    const std::string settings = testing::read_text(ENV_FILE());
    EXPECT_THAT(settings, HasSubstr("BATCH_SIZE=\"40\""));
    // The form was saved while it showed something other than the key. This makes sure that what
    // stood in the field did not replace the stored key.
    EXPECT_EQ(config::current_settings()->text(GEMINI_API_KEY), "test-key-1234");
}

TEST_F(DesktopWindow, AnAnalysisThatLeftTextsOutSaysSoOnTheDashboardAndInTheLog) {
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key-1234");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    root_.save_setting(LANGUAGE_WHITELIST, "all");
    // One text per batch turns the two rows into two requests, so one can succeed and the other
    // fail.
    root_.save_setting(BATCH_SIZE, "1");
    // This answer serves the first request; later ones get the default below, the server error. A
    // repeated attempt at the second batch therefore fails too, and exactly one text is left out.
    server.answer_with(testing::answer_with_clusters(Json::array({testing::sample_cluster("Login crash", {0})})));
    server.answer_by_default(testing::service_error(500, "INTERNAL", "The model is down"));
    // write_file is evaluated as an argument, so the file is on disk before it is entered in the
    // database. The id is needed after the window has closed, to read the stored status.
    const std::string file_id = *add_file("feedback.csv", root_.write_file("data/uploads/feedback.csv",
                                                                          "feedback\nThe app crashes when I log in\n"
                                                                          "Please add a dark mode for the evening\n")
                                                              .string());
    ShortSleeper sleeper;
    RunEnvironment environment;
    environment.sleeper = &sleeper;

    DesktopApp app;
    app.api().set_run_environment(environment);
    run_window(app, [&](User& user) {
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true'"));
        // Checked before the run, so that the banner seen later can only come from this analysis.
        EXPECT_EQ(user.run("return document.getElementById('incomplete-banner').hidden;"), "true");
        user.run("document.getElementById('analyze-button').click();");
        ASSERT_TRUE(user.wait_until("!document.getElementById('incomplete-banner').hidden", std::chrono::seconds(60)));
        const std::string banner = user.run("return document.getElementById('incomplete-banner').textContent;");
        EXPECT_THAT(banner, HasSubstr("1 text was not analysed (1 batch failed)"));
        EXPECT_THAT(banner, HasSubstr("The model is down"));
        EXPECT_THAT(user.run("return document.getElementById('toast-region').textContent;"),
                    HasSubstr("The analysis of feedback.csv is incomplete: 1 text was not analysed."));
        user.screenshot("window-incomplete-analysis");

        user.run("document.getElementById('nav-activity').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('activity-list').textContent.includes('The model is down')"));
    });
    // A run that lost one batch of two still counts as analysed: the gap is told by banner, toast
    // and log, not by the stored status.
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");
}

// A product manager's day at the smallest size the window is made for: a failed analysis says
// why, the command line's analyses sit beside the uploads, a report kept from an earlier session
// opens on the desktop, and signing out closes the door again.
TEST_F(DesktopWindow, AtTheSmallestSizeFailuresExportsAndTheCommandLineMeetAndSigningOutLocksTheWindow) {
    // An analysis made earlier with `vextora analyze`, on the built-in engine.
    RunOptions local;
    // The engine is chosen for this run alone and needs neither key nor server, so it can run
    // before the Gemini settings are written below.
    local.engine = "local";
    // The analysis gets its id here directly, without add_file. The page therefore lists it with
    // the command line's files and not among the uploads.
    ASSERT_TRUE(run_analysis(std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv", "cli-analysis-1", nullptr, {}, local));
    // A report exported in an earlier session.
    const fs::path report = root_.write_file("exports/weekly report.pdf", "%PDF-1.4\n");
    remember_export(ExportRecord{"weekly report.pdf", report.string(), "PDF", "2026-12-14 09:30:00", 9}, 50);
    // An upload whose analysis the service refuses.
    testing::FakeGeminiServer server;
    // No ShortSleeper is installed in this test, so a pause in the run would last its real time
    // and has to fit in the 60 seconds the failure is awaited.
    root_.save_setting(ANALYSIS_ENGINE, "gemini");
    root_.save_setting(GEMINI_API_KEY, "wrong-key-5678");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    server.answer_by_default(testing::service_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key."));
    const std::string file_id = *add_file("tickets.csv", root_.write_file("data/uploads/tickets.csv",
                                                                         "feedback\nThe app crashes when I log in\n"
                                                                         "Checkout freezes when I pay\n")
                                                             .string());
    // The count is set by hand because the file did not come through the page's upload. The list
    // is expected to show it as "2 rows".
    set_file_row_count(file_id, 2);

    FakeWindow window;
    DesktopApp app;
    app.api().set_window(&window);
    run_window(app, [&](User& user) {
        app.host().resize(1000, 700);
        user.sign_in("admin", "correct horse");
        // A resize need not take effect at once, so the inner width is awaited with the ready
        // flag. The later checks for cut-off labels and overlaps mean something only at this
        // width.
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true' && window.innerWidth === 1000"));
        EXPECT_EQ(user.run("return document.title;"), "\"Vextora - Dashboard\"");
        EXPECT_EQ(app.host().window_title(), "Vextora - Dashboard");
        ASSERT_TRUE(user.wait_until("document.getElementById('account-name').textContent === 'admin'"));
        EXPECT_THAT(user.run("return document.getElementById('file-list').textContent;"), HasSubstr("2 rows"));
        EXPECT_THAT(user.run("return document.getElementById('cli-file-list').textContent;"), HasSubstr("feedback.csv"));

        // The failed analysis: the page quotes the service, and the log holds the entry.
        user.run("document.querySelector('#file-list .file-item[data-file-id=\"" + file_id + "\"]').click();");
        user.run("document.getElementById('analyze-button').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('dashboard-empty').dataset.state === 'failed'",
                                    std::chrono::seconds(60)));
        EXPECT_THAT(user.run("return document.getElementById('empty-text').textContent;"),
                    HasSubstr("API key not valid"));
        user.screenshot("window-failed-analysis");
        user.run("document.getElementById('nav-activity').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('activity-list').textContent.includes('API key not valid')"));
        EXPECT_EQ(app.host().window_title(), "Vextora - Activity log");
        // The log quotes the service's refusal, but the rejected key must not appear with it.
        EXPECT_THAT(user.run("return document.getElementById('activity-list').textContent;"),
                    ::testing::Not(HasSubstr("wrong-key-5678")));

        // The command line's analysis reads like an upload's, without the actions that need the file.
        user.run("document.getElementById('nav-dashboard').click();"
                 "document.querySelector('#cli-file-list .file-item').click();");
        ASSERT_TRUE(user.wait_until("!document.getElementById('dashboard-content').hidden && "
                                    "document.querySelectorAll('#issues-list > li').length > 0"));
        // The analyse action is hidden for this entry, since there is no upload behind it to run
        // again.
        EXPECT_EQ(user.run("return document.getElementById('analyze-button').hidden;"), "true");
        // No key figure or its label is cut short at this size.
        EXPECT_EQ(user.run("return Array.from(document.querySelectorAll('.kpi-label, .kpi-value, .kpi-note'))"
                           ".filter(e => e.scrollWidth > e.clientWidth + 1).map(e => e.textContent);"),
                  "[]");
        user.screenshot("window-command-line-analysis-1000x700");

        // The kept report opens with the desktop's application, and its folder in the file manager.
        ASSERT_TRUE(user.wait_until("document.getElementById('recent-exports-list').textContent.includes('weekly report.pdf')"));
        // The first button opens the report; the second, at index 1, shows its folder.
        user.run("document.querySelector('#recent-exports-list .export-actions button').click();");
        user.run("document.querySelectorAll('#recent-exports-list .export-actions button')[1].click();");
        // The calls arrive at the window a little after the clicks. The loop allows 100 times 50
        // milliseconds, about 5 seconds; if it runs out, the comparison below fails and prints
        // what did arrive.
        for (int waited = 0; window.opened().size() < 2 && waited < 100; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The two calls run side by side in the program, so either may arrive first.
        EXPECT_THAT(window.opened(), ::testing::UnorderedElementsAre(report.string(), "folder of " + report.string()));

        // A toast never hides the first issue's score.
        user.run("Vx.toast('A notice that stays a while', 'info');");
        // The rectangles are read after scrolling, since scrolling moves the score. Two boxes are
        // apart if one ends before the other begins on either axis: a score ending at 900 and a
        // toast starting at 950 do not overlap, so the script returns false.
        EXPECT_EQ(user.run("const s = document.querySelector('#issues-list > li .score').getBoundingClientRect();"
                           "document.querySelector('#issues-list > li').scrollIntoView({block: 'center'});"
                           "const a = document.querySelector('#issues-list > li .score').getBoundingClientRect();"
                           "const t = document.getElementById('toast-region').getBoundingClientRect();"
                           "return !(a.right < t.left || a.left > t.right || a.bottom < t.top || a.top > t.bottom) && s !== null;"),
                  "false");

        // Signing out: back to the sign-in page, and the bridge refuses again.
        user.run("document.getElementById('account-button').click();");
        ASSERT_TRUE(user.wait_until("!document.getElementById('account-menu').hidden"));
        user.screenshot("window-account-menu");
        user.run("document.getElementById('sign-out-button').click();");
        ASSERT_TRUE(user.wait_until("location.pathname.endsWith('/frontend/signinlogin.html') && "
                                    "document.getElementById('signin-form').dataset.mode === 'signin'"));
        EXPECT_EQ(app.host().window_title(), "Vextora - Login");
        // The upload is still in the database, so the empty list comes from the missing sign-in
        // and not from missing data.
        EXPECT_EQ(app.api().get_files(), Json::array());
    });
    EXPECT_THAT(testing::read_text(LOG_FILE()), HasSubstr("User admin signed out."));
}

TEST_F(DesktopWindow, TheProgressSaysWhatHappensAndCancelStopsTheRun) {
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key-1234");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    root_.save_setting(LANGUAGE_WHITELIST, "all");
    // Three texts with one per batch make three requests. The estimate "3 requests" and the stage
    // "batch 1 of 3" both follow from this.
    root_.save_setting(BATCH_SIZE, "1");
    testing::ScriptedAnswer slow = testing::answer_with_clusters(Json::array({testing::sample_cluster("Login crash", {0})}));
    // Each answer takes 1.5 seconds, which leaves time to see the first batch's stage and cancel
    // while others are still to come.
    slow.delay = std::chrono::milliseconds(1500);
    server.answer_by_default(slow);
    const std::string file_id = *add_file("feedback.csv", root_.write_file("data/uploads/feedback.csv",
                                                                          "feedback\nThe app crashes when I log in\n"
                                                                          "Please add a dark mode for the evening\n"
                                                                          "Exports to PDF cut the last page off\n")
                                                              .string());
    ShortSleeper sleeper;
    RunEnvironment environment;
    environment.sleeper = &sleeper;

    DesktopApp app;
    app.api().set_run_environment(environment);
    run_window(app, [&](User& user) {
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("document.body.dataset.ready === 'true'"));
        // Before the run, what it would take.
        ASSERT_TRUE(user.wait_until("!document.getElementById('estimate-note').hidden"));
        EXPECT_THAT(user.run("return document.getElementById('estimate-note').textContent;"),
                    HasSubstr("3 requests"));
        user.run("document.getElementById('analyze-button').click();");
        ASSERT_TRUE(user.wait_until(
            "document.getElementById('progress-stage').textContent.startsWith('Asking the model: batch 1 of 3')"));
        user.screenshot("window-analysis-asking");
        user.run("document.getElementById('cancel-button').click();");
        // Cancelling need not end the run at once, for a request may be under way. The panel's
        // disappearance marks the end, and the toast is read only after it.
        ASSERT_TRUE(user.wait_until("document.getElementById('progress-panel').hidden", std::chrono::seconds(60)));
        EXPECT_THAT(user.run("return document.getElementById('toast-region').textContent;"),
                    HasSubstr("was cancelled"));
        ASSERT_TRUE(user.wait_until("document.getElementById('file-status').textContent === 'Cancelled'"));
        user.screenshot("window-analysis-cancelled");
    });
    // The stored status keeps a cancelled run apart from a failed one.
    EXPECT_EQ(get_file_by_id(file_id)->status, "cancelled");
}

// With a model engine, the note before the run gives both modes' figures; the mode chosen there
// is the mode of that run.
TEST_F(DesktopWindow, TheUserChoosesTopicsBeforeTheAnalysis) {
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key-1234");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    // Six texts in batches of two make three requests, against one for the topics. The estimate
    // and the request count at the end can thus tell the modes apart.
    root_.save_setting(BATCH_SIZE, "2");
    // As the default, this answer serves however many requests come. A run in the wrong mode would
    // still finish, and only the count at the end would show it.
    server.answer_by_default(testing::answer_with_clusters(
        Json::array({testing::sample_cluster("Crashes at sign-in", {0, 1, 2, 3, 4, 5})})));
    const std::string file_id = *add_file(
        "feedback.csv", root_.write_file("data/uploads/feedback.csv",
                                         "feedback\nThe app crashes when I log in\n"
                                         "Since the update it crashes every time I sign in on my phone\n"
                                         "Crashes right after the login screen on my tablet\n"
                                         "Please add a dark mode for reading in the evening\n"
                                         "A dark theme would be easier on the eyes at night\n"
                                         "Exports to PDF cut the last page off\n")
                            .string());
    ShortSleeper sleeper;
    RunEnvironment environment;
    environment.sleeper = &sleeper;

    DesktopApp app;
    app.api().set_run_environment(environment);
    run_window(app, [&](User& user) {
        user.sign_in("admin", "correct horse");
        ASSERT_TRUE(user.wait_until("!document.getElementById('estimate-modes').hidden"));
        EXPECT_THAT(user.run("return document.getElementById('estimate-batches-text').textContent;"),
                    HasSubstr("Every distinct text in batches: 3 requests"));
        EXPECT_THAT(user.run("return document.getElementById('estimate-topics-text').textContent;"),
                    HasSubstr("1 request,"));
        // Batches are preselected, so the click below is a real change and the single request
        // cannot be explained by the default.
        EXPECT_EQ(user.run("return document.getElementById('mode-batches').checked;"), "true");
        user.screenshot("window-estimate-modes");
        // The mode is chosen before the analysis starts, because it applies to the run that the
        // next click begins.
        user.run("document.getElementById('mode-topics').click();");
        user.run("document.getElementById('analyze-button').click();");
        ASSERT_TRUE(user.wait_until("document.getElementById('file-status').textContent === 'Analyzed'",
                                    std::chrono::seconds(60)));
    });
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");
    // The batch mode would have sent three. The count is read after the window has closed, when
    // the run is over.
    EXPECT_EQ(server.requests().size(), 1u) << "one request of the file's topics";
}

}  // namespace
}  // namespace vextora
