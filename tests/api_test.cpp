// The bridge as the page uses it: every operation through the Api object, with a real database
// and real files in a temporary app root and a scripted window at the edge.
#include "app/api.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/analysis.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/file_io.h"
#include "platform/sqlite.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/records.h"
#include "support/storage.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeWindow;
using testing::read_text;
using testing::TempAppRoot;

// Fixture for the tests below. Each test gets its own temporary root, a database with the single
// account "admin", and an Api that has a scripted window but is not signed in yet. Tests that need
// data behind the sign-in call sign_in() themselves, so the signed-out answers can be checked too.
class Bridge : public ::testing::Test {
protected:
    // init_db() comes first because the account is written to the database it prepares. A fatal
    // failure in here makes the test framework skip the test body, so no test runs against a
    // half-made account.
    void SetUp() override {
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        api_ = std::make_unique<Api>();
        api_->set_window(&window_);
    }

    // login() answers with the dashboard's address on success and with false otherwise, so "is a
    // string" is the test for success. ASSERT_TRUE leaves this helper only, not the test that
    // called it: after a failed sign-in the test goes on and reports further failures.
    void sign_in() { ASSERT_TRUE(api_->login("admin", "correct horse").is_string()); }

    // Reads the log file itself, oldest entry first, whereas get_activities() answers newest first
    // and at most a hundred. The file is opened anew at each call, so the result holds what was
    // written up to then. Each line is parsed as JSON as it stands, so tests that append odd lines
    // read them through get_activities() instead.
    std::vector<Json> log_lines() {
        std::vector<Json> lines;
        std::ifstream in(LOG_FILE());
        for (std::string line; std::getline(in, line);) lines.push_back(parse_json_text(line));
        return lines;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // Api goes before the window it points to, and both go before the temporary root that holds
    // their files.
    TempAppRoot root_;
    FakeWindow window_;
    std::unique_ptr<Api> api_;
};

TEST_F(Bridge, EveryPageOperationButTheOpenOnesWaitsForASignIn) {
    const Json not_signed_in = {{"status", "error"}, {"message", "Not signed in."}};
    // Each operation has its own answer for a signed-out caller, in the shape the page expects
    // from it: an empty list, an empty object, zero counts, false, or a status with a message. The
    // answers are kept as JSON text, so the comparison also fixes the order of the members and how
    // numbers are written.
    static const struct {
        const char* operation;
        const char* fallback;
    } kCases[] = {
        {"get_activities", "[]"},
        {"get_files", "[]"},
        {"get_matrix", "[]"},
        {"get_issues", "[]"},
        {"get_suggestions", "[]"},
        {"get_clusters_detail", "[]"},
        {"get_recommendations", "[]"},
        {"get_kpi", "{}"},
        {"get_sentiment", R"({"positive": 0, "neutral": 0, "negative": 0})"},
        {"get_trend", R"({"labels": [], "positive": [], "neutral": [], "negative": []})"},
        {"get_settings", R"({"api_key": "", "username": "admin"})"},
        {"mark_issue_status", "false"},
        {"clear_activities", R"({"status": "error", "message": "Not signed in."})"},
        {"save_settings", R"({"status": "error", "message": "Not signed in."})"},
        {"upload_csv", R"({"status": "error", "message": "Not signed in."})"},
        {"analyze_file", R"({"status": "error", "message": "Not signed in."})"},
        {"delete_file", R"({"status": "error", "message": "Not signed in."})"},
        {"get_analysis_progress", R"({"stage": "idle"})"},
        {"get_dashboard", "{}"},
        {"get_analysis_info", "{}"},
        {"get_file_columns", "[]"},
        {"get_dashboard_view", "{}"},
        {"get_issue_trends",
         R"({"period": "day", "buckets": [], "totals": [], "last_quarter_from": null, "series": []})"},
        {"get_issue_texts", "null"},
        {"set_file_columns", R"({"status": "error", "message": "Not signed in."})"},
        {"get_signed_in_user", "{}"},
        {"get_command_line_analyses", "[]"},
        {"open_export", R"({"status": "error", "message": "Not signed in."})"},
    };
    ::testing::internal::CaptureStdout();
    // The same two texts go to each operation, whether or not they suit it. That is enough because
    // the answer must not depend on the arguments while nobody is signed in.
    for (const auto& c : kCases) {
        EXPECT_EQ(to_json_text(api_->call(c.operation, Json::array({"x", "y"}))), c.fallback) << c.operation;
    }
    // A signed-in get_kpi() given a text prints "Error in get_kpi". Silence here therefore shows
    // that the sign-in is checked before the arguments are looked at, and not that an operation
    // failed and fell back to the same empty answer.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // upload_csv has to refuse before it opens the file dialog, otherwise a signed-out page could
    // still make a dialog appear.
    EXPECT_EQ(window_.open_count(), 0);

    // The open operations work before a sign-in; the log is still not shown.
    EXPECT_EQ(api_->call("log_custom_activity", Json::array({"page loaded"})), true);
    // The entry has been written at this point; only showing it waits for the sign-in. The same
    // entry turns up a few lines further down.
    EXPECT_EQ(api_->get_activities(), Json::array());
    sign_in();
    // With a sign-in but no file chosen, the key figures come with all eleven members, in contrast
    // to the empty object of a signed-out call.
    EXPECT_EQ(api_->get_kpi().size(), 11u);
    // Index 1 and not 0: the list is newest first, and the sign-in added its own entry after "page
    // loaded".
    EXPECT_EQ(api_->get_activities()[1]["message"], "page loaded");
}

// Goes through a wrong password, a name in the wrong case and a name that is a number before the
// right pair. User names are compared with their case, so "Admin" is not "admin".
TEST_F(Bridge, LoginChecksTheAccountAndLogsTheOutcome) {
    EXPECT_EQ(api_->login("admin", "wrong"), false);
    EXPECT_EQ(api_->login("Admin", "correct horse"), false);
    EXPECT_EQ(api_->login(42, "correct horse"), false);  // a name that is not text
    const Json address = api_->login("admin", "correct horse");
    ASSERT_TRUE(address.is_string());
    EXPECT_EQ(address, "file://" + (root_.path() / "frontend" / "index.html").string());

    std::vector<std::string> messages;
    for (const auto& line : log_lines()) messages.push_back(line["message"]);
    // ElementsAre wants exactly these four entries in this order. The two failures with a text
    // name are logged under the name as typed; the attempt with the number 42 adds no entry at
    // all.
    EXPECT_THAT(messages, ::testing::ElementsAre(HasSubstr("System initialized at "),
                                                 "Failed login attempt for user admin.",
                                                 "Failed login attempt for user Admin.",
                                                 "User admin logged in successfully."));
    // The password is kept nowhere.
    EXPECT_THAT(read_text(LOG_FILE()), ::testing::Not(HasSubstr("correct horse")));
}

// Characters that may not stand in an address are written as their UTF-8 bytes in percent form: a
// space becomes %20 and the é, bytes C3 A9, becomes %C3%A9. The slashes between the folders stay
// as they are.
TEST_F(Bridge, TheDashboardAddressIsAValidFileAddressForAnyFolderName) {
    const fs::path unusual = root_.path() / "Mes données" / "app root";
    fs::create_directories(unusual);
    // The variable is set before restart(), which lets the program take up its new home as if it
    // had just been started. Only after that does dashboard_address() point into the new folder.
    TempAppRoot::set_environment_variable("VEXTORA_HOME", unusual.string());
    root_.restart();
    const std::string expected = "file://" + root_.path().string() + "/Mes%20donn%C3%A9es/app%20root/frontend/index.html";
    EXPECT_EQ(dashboard_address(), expected);
}

// An entry may hold line breaks, quotes, letters beyond ASCII and even whole JSON values, yet must
// take one line of the file. The test checks the form on disk first and then that reading gives
// the original back.
TEST_F(Bridge, TheActivityLogIsOneAsciiLinePerEntryAndReadsBackNewestFirst) {
    sign_in();
    api_->log_activity("two\nlines, caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\"");
    api_->log_custom_activity(Json{{"custom", Json::array({1, 2.5})}});
    const std::string content = read_text(LOG_FILE());
    // ASSERT ends the test at the first byte out of range instead of reporting each one. The cast
    // gives the byte's value from 0 to 255 whether char is signed or not, so 0xC3 counts as 195.
    for (const char c : content) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    EXPECT_THAT(content, HasSubstr(R"({"message": "two\nlines, caf\u00e9 \ud83d\ude00 \"quoted\"", "time": ")"));

    const Json activities = api_->get_activities();
    // Four entries: the start of the system, the sign-in, the text and the custom value. Read
    // newest first, the custom value is at 0 and the sign-in at 2.
    ASSERT_EQ(activities.size(), 4u);
    // A message need not be text. The JSON value given to log_custom_activity() comes back as a
    // value, with its list and its numbers, and not as a string that holds JSON.
    EXPECT_EQ(activities[0]["message"], (Json{{"custom", Json::array({1, 2.5})}}));
    EXPECT_EQ(activities[1]["message"], "two\nlines, caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\"");
    EXPECT_EQ(activities[2]["message"], "User admin logged in successfully.");
    EXPECT_THAT(activities[0]["time"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

// Writes more entries than the view shows and then adds lines that the program itself would not
// write. Blank lines must not take up places in the hundred, and a line that is not JSON must
// still be shown.
TEST_F(Bridge, ReadingTheLogKeepsTheNewestHundredAndSurvivesOddLines) {
    sign_in();
    for (int i = 0; i < 150; ++i) api_->log_activity("entry " + std::to_string(i));
    // Adds an empty line, a line of blanks and a line of plain text that ends in blanks and a
    // carriage return. The last one is now the newest line of the file.
    append_to_file(LOG_FILE(), "\n   \nnot json at all  \r\n");
    const Json activities = api_->get_activities();
    ASSERT_EQ(activities.size(), 100u);
    // The plain line is shown as the message, without the blanks and the carriage return around
    // it, and with an empty time because it carries none.
    EXPECT_EQ(activities[0], (Json{{"message", "not json at all"}, {"time", ""}}));
    EXPECT_EQ(activities[1]["message"], "entry 149");
    // One place of the hundred went to the plain line, which leaves 99 for the entries: 149 at
    // index 1 down to 149 - 98 = 51 at index 99.
    EXPECT_EQ(activities[99]["message"], "entry 51");
}

// The program keeps its recent entries in memory as well. When the file cannot be read as a whole,
// the view comes from there, with fifty entries at most, and the reason goes to standard output.
TEST_F(Bridge, AnUnreadableLogFallsBackToTheNewestFiftyInMemory) {
    sign_in();
    for (int i = 0; i < 60; ++i) api_->log_activity("entry " + std::to_string(i));
    // These bytes are not valid UTF-8. One such line makes the whole file unreadable, unlike the
    // line of plain text in the test above, which is only shown differently.
    append_to_file(LOG_FILE(), "\xFF\xFE broken\n");
    ::testing::internal::CaptureStdout();
    const Json activities = api_->get_activities();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Log read error: "));
    ASSERT_EQ(activities.size(), 50u);
    // The broken line was appended behind the program's back, so memory does not know it and the
    // newest entry is the last one logged. Of the sixty entries the view shows 59 down to 10.
    EXPECT_EQ(activities[0]["message"], "entry 59");

    // A missing file is not a read error: the answer is empty and does not fall back to memory,
    // although the entries were shown from there a moment ago.
    fs::remove(LOG_FILE());
    EXPECT_EQ(api_->get_activities(), Json::array());  // a deleted log shows nothing
}

// The entry about the clearing is written after the log has been emptied, so it is the one that
// stays. Both the view and the file are checked, since emptying only one of them would let old
// entries come back.
TEST_F(Bridge, ClearingTheLogLeavesOneEntry) {
    sign_in();
    api_->log_activity("something");
    EXPECT_EQ(api_->clear_activities(), (Json{{"status", "success"}}));
    const Json activities = api_->get_activities();
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0]["message"], "Activity logs cleared.");
    EXPECT_EQ(log_lines().size(), 1u);
}

// The first account can be made without a sign-in, so the operation must close for good once an
// account exists. The test follows it from an empty database to the refused second account.
TEST_F(Bridge, FirstRunCreatesTheFirstAccountOnlyWhileThereIsNone) {
    // This second root takes the place of the fixture's, whose database already holds "admin". It
    // needs its own init_db() and its own Api.
    TempAppRoot fresh;  // no account at all
    init_db();
    Api api;
    EXPECT_TRUE(api.needs_first_account());
    // A name of blanks counts as no name, and an empty password is refused as well. Neither
    // attempt may use up the one chance, which the successful call below relies on.
    EXPECT_EQ(api.create_first_account("  ", "secret"), false);
    EXPECT_EQ(api.create_first_account("maria", ""), false);
    // The blanks around the name are dropped: the account is "maria", as the checks below find it.
    // Like login(), the call answers with the dashboard's address and signs this window in.
    const Json address = api.create_first_account(" maria ", "s3cret pass");
    EXPECT_TRUE(address.is_string());
    EXPECT_FALSE(api.needs_first_account());
    EXPECT_EQ(api.get_files(), Json::array());  // signed in now: the real (empty) list
    EXPECT_TRUE(authenticate("maria", "s3cret pass"));
    // The refusal must also leave the existing account alone, hence the two checks after it: the
    // name is still "maria", and the refused pair does not open anything.
    EXPECT_EQ(api.create_first_account("mallory", "other"), false);
    EXPECT_EQ(get_default_user().username, "maria");
    EXPECT_FALSE(authenticate("mallory", "other"));
}

// A database that cannot be read is not the same as one without accounts. If the failure to read
// counted as "none", anyone at the window could make an account while another program held the
// file.
TEST_F(Bridge, NoFirstAccountWhileTheDatabaseCannotSayThatThereIsNone) {
    Api window;
    std::optional<bool> offered;
    Json created;
    {
        // Another program holds the database for longer than the busy timeout. It takes it once
        // this program has closed its connections, a moment after its last operation.
        sqlite::Connection holder(DB_FILE());
        // The holder may have to wait until this program's connections are closed, so it gets far
        // more time than it should need. Without the wait its first statement could fail at once
        // as busy.
        holder.set_busy_timeout(std::chrono::seconds(30));
        // In SQLite's WAL mode, BEGIN EXCLUSIVE alone still lets others read. The exclusive
        // locking mode shuts out readers too, and the SELECT makes sure that the file has really
        // been read under it.
        holder.execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM users;");
        // Both questions are asked at the same time, so the test waits for the busy timeout once
        // and not twice.
        std::thread asks([&] { offered = window.needs_first_account(); });
        std::thread creates([&] { created = window.create_first_account("evil", "pw"); });
        // Both threads are joined inside this block, so the holder keeps its lock until each has
        // its answer. The joins also make it right to read offered and created afterwards.
        asks.join();
        creates.join();
    }

    // An optional without a value is not equal to false, and neither is the null that created
    // starts with. The two checks therefore also show that each call returned an answer.
    EXPECT_EQ(offered, false);
    EXPECT_EQ(created, false);
    // Asked after the holder has gone, so the database answers again: the old account is unchanged
    // and no second one was written.
    EXPECT_TRUE(authenticate("admin", "correct horse"));
    EXPECT_FALSE(authenticate("evil", "pw"));
    EXPECT_EQ(window.get_activities(), Json::array());  // not signed in
}

// Looking for an account and then making one are two steps, and two windows could both see "none"
// between them. They must act as one, so that exactly one window wins, whichever it is.
TEST_F(Bridge, TwoWindowsRacingForTheFirstAccountMakeOneAccount) {
    TempAppRoot fresh;
    init_db();
    Api first_window;
    Api second_window;
    Json first;
    Json second;
    std::thread one([&] { first = first_window.create_first_account("maria", "first pass"); });
    std::thread two([&] { second = second_window.create_first_account("omar", "second pass"); });
    one.join();
    two.join();

    // For two bool values "not equal" means that exactly one is true: one window got the address,
    // and the other got false.
    EXPECT_NE(first.is_string(), second.is_string()) << first << " " << second;
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM users"), "1");
    // The test does not know the winner beforehand. Each pair must open the account exactly when
    // its own window was told that it had made it.
    EXPECT_EQ(authenticate("maria", "first pass"), first.is_string());
    EXPECT_EQ(authenticate("omar", "second pass"), second.is_string());
}

// Follows the settings from their defaults through saving, the file on disk and the page's form,
// and back again. The keys are the special case: the page sees them masked, and the log never
// holds them.
TEST_F(Bridge, SettingsRoundTripThroughTheSettingsFileWithTheKeyMasked) {
    sign_in();
    // Numbers are given to the page as text, such as "90.0" and "50", ready for its form fields.
    // The one exception in this list is api_key_overrides_environment, which is a real true or
    // false.
    EXPECT_EQ(api_->get_settings(),
              (Json{{"api_key", ""}, {"username", "admin"}, {"duplicate_threshold", "90.0"},
                    {"min_feedback_length", "3"}, {"batch_size", "50"},
                    {"ignored_phrases", "ok,good,fine,nice,yes,no,n/a,-,none"}, {"language_whitelist", "en"},
                    {"analysis_engine", "auto"}, {"openai_base_url", ""}, {"openai_model", ""},
                    {"openai_api_key", ""}, {"api_key_origin", ""}, {"api_key_overrides_environment", false},
                    {"openai_api_key_origin", ""}, {"max_parallel_requests", "1"}, {"requests_per_minute", "30"},
                    {"batch_job_min_file_mb", "20"}, {"analysis_mode", "batches"}}));

    // Numbers and text are both accepted and stored as text: 40 becomes "40" and 85.5 becomes
    // "85.5". Blanks around a text are dropped, which matters for a key pasted with a space at its
    // end.
    EXPECT_EQ(api_->save_settings(Json{{"api_key", "  AIzaSecretKey1234  "}, {"batch_size", 40},
                                       {"duplicate_threshold", 85.5}, {"language_whitelist", " en,fr "}}),
              (Json{{"status", "success"}}));
    // The saved value is in use at once, without a restart. The checks after this one look at the
    // file, which is what the next start reads.
    EXPECT_EQ(config::current_settings()->text(GEMINI_API_KEY), "AIzaSecretKey1234");
    const std::string file = read_text(ENV_FILE());
    EXPECT_THAT(file, HasSubstr("GEMINI_API_KEY=\"AIzaSecretKey1234\"\n"));
    EXPECT_THAT(file, HasSubstr("BATCH_SIZE=\"40\"\n"));
    EXPECT_THAT(file, HasSubstr("DUPLICATE_SIMILARITY_THRESHOLD=\"85.5\"\n"));
    EXPECT_THAT(file, HasSubstr("LANGUAGE_WHITELIST=\"en,fr\"\n"));

    const Json shown = api_->get_settings();
    // The mask is four bullets, each of the bytes E2 80 A2, and the key's last four characters.
    // The literal is split in two because a hexadecimal escape takes in every hex digit that
    // follows it: written together, \xA2 would swallow "1234".
    EXPECT_EQ(shown["api_key"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2" "1234");
    EXPECT_EQ(shown["batch_size"], "40");
    // Saving the page's form as it came back keeps the key.
    EXPECT_EQ(api_->save_settings(shown)["status"], "success");
    // The form carries the bullets in place of the key, so saving has to recognise the mask and
    // leave the stored key alone. It also carries "admin" unchanged, which is no rename and asks
    // for no password.
    EXPECT_EQ(config::current_settings()->text(GEMINI_API_KEY), "AIzaSecretKey1234");
    EXPECT_THAT(read_text(ENV_FILE()), HasSubstr("GEMINI_API_KEY=\"AIzaSecretKey1234\"\n"));
    EXPECT_THAT(read_text(LOG_FILE()), ::testing::Not(HasSubstr("AIzaSecretKey1234")));

    // The engine and a model server of the team's own, its key masked like Gemini's.
    EXPECT_EQ(api_->save_settings(Json{{"analysis_engine", "openai"},
                                       {"openai_base_url", "http://localhost:11434/v1"},
                                       {"openai_model", "llama3.1"},
                                       {"openai_api_key", "sk-local-5678"}})["status"],
              "success");
    const Json engine = api_->get_settings();
    EXPECT_EQ(engine["analysis_engine"], "openai");
    EXPECT_EQ(engine["openai_base_url"], "http://localhost:11434/v1");
    EXPECT_EQ(engine["openai_model"], "llama3.1");
    EXPECT_EQ(engine["openai_api_key"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2" "5678");
    EXPECT_EQ(api_->save_settings(engine)["status"], "success");
    EXPECT_EQ(config::current_settings()->text(OPENAI_API_KEY), "sk-local-5678");
}

// One wrong entry refuses the whole save. Three of the cases pair a good batch_size of 40 with a
// bad entry, so that a save which wrote the good part first would be noticed.
TEST_F(Bridge, SavingSettingsChecksEveryEntryBeforeWritingAnything) {
    sign_in();
    // Values every later analysis would fail on are refused like values of the wrong kind.
    static const struct {
        // An empty message means that only the status is compared. The ignored phrases are built
        // with an explicit length of 7 because the text holds a zero character, at which a plain C
        // string would end after "ok".
        Json settings;
        const char* message;
    } kRefused[] = {
        {Json{{"batch_size", 40}, {"api_key", 12345}}, "api_key must be text, not number"},
        {Json{{"batch_size", 40}, {"analysis_engine", "chatgpt"}}, ""},
        {Json{{"batch_size", -5}}, "batch_size must be 1 or more, not -5"},
        {Json{{"batch_size", "0"}}, "batch_size must be 1 or more, not 0"},
        {Json{{"batch_size", "2.5"}}, "batch_size must be a whole number, not '2.5'"},
        {Json{{"duplicate_threshold", "abc"}}, "duplicate_threshold must be a number, not 'abc'"},
        {Json{{"duplicate_threshold", -1}}, "duplicate_threshold must be from 0 to 100, not -1"},
        {Json{{"duplicate_threshold", "100.5"}}, "duplicate_threshold must be from 0 to 100, not 100.5"},
        {Json{{"min_feedback_length", "-1"}}, "min_feedback_length must be 0 or more, not -1"},
        {Json{{"batch_size", 40}, {"ignored_phrases", std::string("ok\0good", 7)}},
         "ignored_phrases must not hold control characters"},
        {Json{{"openai_model", "llama\x1b[2J"}}, "openai_model must not hold control characters"},
    };
    for (const auto& c : kRefused) {
        ::testing::internal::CaptureStdout();
        const Json result = api_->save_settings(c.settings);
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Settings save error: ")) << c.settings;
        EXPECT_EQ(result["status"], "error") << c.settings;
        if (*c.message) {
            EXPECT_EQ(result["message"], c.message) << c.settings;
        }
        // No save has succeeded yet in this test, so the settings file does not exist. Its absence
        // after each case is the proof that nothing was written.
        EXPECT_FALSE(fs::exists(ENV_FILE())) << c.settings;
    }
    // The smallest and largest values that are still accepted, the neighbours of the refused ones
    // above: a batch size of 1, a threshold of 0 and of 100, and a minimum length of 0. Without
    // them a limit that is one step too strict would go unnoticed.
    for (const Json& accepted : {Json{{"batch_size", "1"}}, Json{{"duplicate_threshold", 0}},
                                 Json{{"duplicate_threshold", "100"}}, Json{{"min_feedback_length", 0}}}) {
        EXPECT_EQ(api_->save_settings(accepted)["status"], "success") << accepted;
    }
    // The accepted saves created the file. It is removed so that the next check can tell whether
    // saving nothing creates one.
    fs::remove(ENV_FILE());

    EXPECT_EQ(api_->save_settings(nullptr), (Json{{"status", "success"}}));
    EXPECT_FALSE(fs::exists(ENV_FILE()));
    EXPECT_EQ(api_->get_activities()[0]["message"], "Platform settings updated.");
}

// A key can come from the environment or from the settings file, and the one in the file wins. The
// page is told which is in use, and whether a saved key hides one from the environment.
TEST_F(Bridge, TheSettingsPageTellsWhereTheKeyInUseComesFrom) {
    TempAppRoot::set_environment_variable("GEMINI_API_KEY", "shell-key-0000");
    // The restart lets the program see the variable, as it would on a start from a shell that has
    // it set.
    root_.restart();
    sign_in();
    Json shown = api_->get_settings();
    EXPECT_EQ(shown["api_key_origin"], "environment");
    EXPECT_EQ(shown["api_key_overrides_environment"], false);

    ASSERT_EQ(api_->save_settings(Json{{"api_key", "saved-key-1111"}})["status"], "success");
    shown = api_->get_settings();
    EXPECT_EQ(shown["api_key"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2" "1111");
    EXPECT_EQ(shown["api_key_origin"], "settings file");
    // Both keys exist now: "shell-key-0000" in the environment and "saved-key-1111" in the file.
    // The mask above ends in 1111, so the saved one is in use.
    EXPECT_EQ(shown["api_key_overrides_environment"], true);
    // A key that is set nowhere has an empty origin.
    EXPECT_EQ(shown["openai_api_key_origin"], "");
}

// The account is changed through the same call as the settings, under stricter rules: a new name
// or a new password needs the current password, and a new password needs ten characters.
TEST_F(Bridge, SavingTheAccountRenamesItAndChangesThePasswordGivenTheCurrentOne) {
    sign_in();
    // Each case also asks for the name "maria", so a refused password must hold back the rename
    // too. "short one" has nine characters, one fewer than needed, and comes with the right
    // current password so that its length is the only reason left.
    static const struct {
        const char* name;
        Json settings;
        const char* message;
    } kRefused[] = {
        {"too short", Json{{"username", "maria"}, {"password", "short one"}, {"current_password", "correct horse"}},
         "A password needs at least 10 characters."},
        {"no current password", Json{{"username", "maria"}, {"password", "a new passphrase"}},
         "The current password is not right."},
        {"wrong current password",
         Json{{"username", "maria"}, {"password", "a new passphrase"}, {"current_password", "incorrect horse"}},
         "The current password is not right."},
    };
    for (const auto& c : kRefused) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(api_->save_settings(c.settings), (Json{{"status", "error"}, {"message", c.message}})) << c.name;
        ::testing::internal::GetCapturedStdout();
        // The old name with the old password still opens the account, which shows that neither
        // half of the refused change was made.
        EXPECT_TRUE(authenticate("admin", "correct horse")) << c.name;
    }

    EXPECT_EQ(api_->save_settings(Json{{"username", "maria"},
                                       {"password", " a new passphrase "},
                                       {"current_password", "correct horse"}})["status"],
              "success");
    EXPECT_FALSE(authenticate("admin", "correct horse"));
    // The password was given with a blank on each side and works without them.
    EXPECT_TRUE(authenticate("maria", "a new passphrase"));
    // Read without a new sign-in: the window stays signed in when its own account is renamed.
    EXPECT_EQ(api_->get_settings()["username"], "maria");
    // A rename needs the password too; the name shown unchanged needs none.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(api_->save_settings(Json{{"username", "maria k"}}),
              (Json{{"status", "error"}, {"message", "The current password is not right."}}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(api_->save_settings(Json{{"username", "maria"}, {"batch_size", 20}})["status"],
              "success");
    EXPECT_EQ(api_->save_settings(Json{{"username", "maria k"},
                                       {"current_password", "a new passphrase"}})["status"],
              "success");
    // This save held a name but no new password, so the password stays as it was.
    EXPECT_TRUE(authenticate("maria k", "a new passphrase"));
    // A new password without a name keeps the name and changes the password.
    EXPECT_EQ(api_->save_settings(Json{{"password", "another passphrase"},
                                       {"current_password", "a new passphrase"}})["status"],
              "success");
    EXPECT_TRUE(authenticate("maria k", "another passphrase"));
    EXPECT_FALSE(authenticate("maria k", "a new passphrase"));
}

// Guessing the current password on the settings page is slowed down as at the sign-in page, and
// the two count together.
TEST_F(Bridge, TheCurrentPasswordCheckSharesTheSignInThrottle) {
    sign_in();
    // The new password is long enough, so the refusal can only come from the wrong current
    // password.
    const Json guess = Json{{"password", "a new passphrase"}, {"current_password", "a guess"}};
    ::testing::internal::CaptureStdout();
    // Five wrong guesses are answered in the normal way. The fifth also starts a pause of one
    // second for this user name.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(api_->save_settings(guess)["message"], "The current password is not right.")
            << attempt;
    }
    // The sixth is not even checked, right or wrong.
    const Json right =
        Json{{"password", "a new passphrase"}, {"current_password", "correct horse"}};
    // This check and the two after it hold only while the one-second pause is still running, so
    // nothing slow may be put between them and the fifth guess.
    EXPECT_EQ(api_->save_settings(right), (Json{{"status", "error"},
                                                {"message",
                                                 "Too many wrong passwords: try "
                                                 "again in 1 s."}}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(api_->get_sign_in_wait("admin"), 1);
    // The guesses were made on the settings page, yet the sign-in is held back too, even with the
    // right password.
    EXPECT_EQ(api_->login("admin", "correct horse"), false);
    // authenticate() is asked directly and does not know the pause. The old password still works,
    // so the save that was refused for waiting changed nothing.
    EXPECT_TRUE(authenticate("admin", "correct horse"));
}

// The sign-in belongs to the Api object, which stands for one window. After signing out it must
// answer as it did before the first sign-in, and it must be possible to sign in again.
TEST_F(Bridge, SigningOutEndsTheSignInOfThisWindow) {
    EXPECT_EQ(api_->get_signed_in_user(), Json::object());
    sign_in();
    EXPECT_EQ(api_->get_signed_in_user(), (Json{{"username", "admin"}}));
    EXPECT_EQ(api_->call("logout", Json::array()), true);
    EXPECT_EQ(api_->get_signed_in_user(), Json::object());
    EXPECT_EQ(api_->get_files(), Json::array());
    EXPECT_EQ(api_->save_settings(Json{{"batch_size", 10}}),
              (Json{{"status", "error"}, {"message", "Not signed in."}}));
    EXPECT_EQ(api_->logout(), true);  // signing out twice does no harm
    sign_in();
    EXPECT_THAT(read_text(LOG_FILE()), HasSubstr("User admin signed out."));
}

// The first four failures cost nothing, so a mistyped password does not slow anyone down. The
// fifth starts the pause, which the page asks about through get_sign_in_wait().
TEST_F(Bridge, RepeatedFailedSignInsMakeTheNextOnesWait) {
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(api_->login("admin", "guess " + std::to_string(attempt)), false);
        EXPECT_EQ(api_->get_sign_in_wait("admin"), 0) << attempt;
    }
    EXPECT_EQ(api_->login("admin", "guess 5"), false);
    EXPECT_EQ(api_->get_sign_in_wait("admin"), 1);
    EXPECT_EQ(api_->get_sign_in_wait("someone else"), 0);  // per user name
    // During the wait even the right password is not checked.
    EXPECT_EQ(api_->login("admin", "correct horse"), false);
    // The refused sign-in must leave the window signed out, not only answer false.
    EXPECT_EQ(api_->get_signed_in_user(), Json::object());
    const std::string log = read_text(LOG_FILE());
    // There are two different entries: one when the fifth failure starts the pause, and one for
    // the attempt that came during it.
    EXPECT_THAT(log, HasSubstr("Sign-ins for user admin paused for 1 s after repeated failed attempts."));
    EXPECT_THAT(log, HasSubstr("Sign-in for user admin refused: 1 s still to wait after repeated failed attempts."));
}

// The same file is uploaded three times. Each upload gets a row and a copy of its own, and each
// copy keeps the time and the permissions of the source.
TEST_F(Bridge, UploadCopiesTheFileWithItsTimesAndNeverOverwritesAnEarlierCopy) {
    sign_in();
    const fs::path source = root_.write_file("outside/feedback.csv", "text\nCrashes on login\n");
    ::chmod(source.c_str(), 0640);
    // Two days back, so that a copy that simply got the current time could not pass for one that
    // kept the source's.
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(48));

    // The scripted window has no answer yet, which stands for a dialog that was closed without a
    // choice. That is "cancelled" and not an error.
    EXPECT_EQ(api_->upload_csv(), (Json{{"status", "cancelled"}}));
    EXPECT_EQ(window_.last_filters(),
              (std::vector<std::string>{"Feedback files (*.csv, *.json)", "CSV files (*.csv)", "All files (*.*)"}));

    window_.answer_open_with(Json::array({source.string()}));
    std::vector<std::string> names;
    // The scripted answer stays in place, so each round picks the same file. The first copy keeps
    // the plain name, and the later ones get a number before the extension, a different one each
    // time even though they follow closely.
    for (int i = 0; i < 3; ++i) {
        const Json result = api_->upload_csv();
        ASSERT_EQ(result["status"], "success") << result;
        names.push_back(result["filename"]);
    }
    EXPECT_EQ(names[0], "feedback.csv");
    EXPECT_THAT(names[1], ::testing::MatchesRegex("feedback_[0-9]+[.]csv"));
    EXPECT_NE(names[2], names[1]);
    for (const auto& name : names) {
        // The path is relative and is resolved against the working directory, which is the app
        // root in this test.
        const fs::path copy = fs::path("data") / "uploads" / name;
        EXPECT_EQ(read_text(copy), "text\nCrashes on login\n");
        EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(source));
        EXPECT_EQ(fs::status(copy).permissions(), fs::status(source).permissions());
    }
    const Json files = api_->get_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["status"], "uploaded");
    EXPECT_THAT(read_text(LOG_FILE()), HasSubstr("Uploaded file 'feedback.csv' (id="));

    api_->set_window(nullptr);
    // This Api was never given a window. It signs in first because otherwise the answer would be
    // "Not signed in." and the missing window would not be reached.
    Api windowless;
    windowless.login("admin", "correct horse");
    EXPECT_EQ(windowless.upload_csv(), (Json{{"status", "error"}, {"message", "No window reference"}}));
}

// If the copy's place depended on the working directory, a program started elsewhere would read or
// delete another folder's file of the same name. The test lays such a file out and starts from
// beside it.
TEST_F(Bridge, TheStoredCopyIsFoundAndRemovedWhicheverFolderTheProgramStartsFrom) {
    // Another folder with a copy of the same name, from which the program is then started.
    const fs::path other = root_.path() / "other-folder";
    const fs::path decoy = root_.write_file(other / "data" / "uploads" / "feedback.csv", "text\nSomeone else's file\n");
    // From here on the relative path data/uploads/feedback.csv leads to the decoy. The restart
    // then starts the program with this folder as its working directory.
    fs::current_path(other);
    root_.restart();
    sign_in();
    window_.answer_open_with(Json::array({root_.write_file("outside/feedback.csv", "text\nCrashes\n").string()}));
    ASSERT_EQ(api_->upload_csv()["status"], "success");

    const fs::path copy = root_.path() / "data" / "uploads" / "feedback.csv";
    const Json files = api_->get_files();
    ASSERT_EQ(files.size(), 1u);
    // The stored path is absolute, so it means the same file wherever a later start happens.
    EXPECT_EQ(files[0]["filepath"], copy.string());
    EXPECT_EQ(read_text(copy), "text\nCrashes\n");

    EXPECT_EQ(api_->delete_file(files[0]["id"])["status"], "success");
    EXPECT_FALSE(fs::exists(copy));
    // Deleting by the relative path would have removed this file and left the real copy behind.
    EXPECT_EQ(read_text(decoy), "text\nSomeone else's file\n");
}

// First come paths that are not a readable regular file, then files that can be read but hold
// nothing to analyse. After all of them neither the list nor the upload folder may hold anything.
TEST_F(Bridge, UploadRefusesAnythingButARegularFileAndLeavesNoPartialCopy) {
    sign_in();
    const fs::path outside = root_.write_file("outside/feedback.csv", "text\nCrashes on login\n").parent_path();
    ASSERT_EQ(::mkfifo((outside / "pipe.csv").c_str(), 0600), 0);
    // The link's target is its own name in the same folder, so following it never reaches a file.
    fs::create_symlink("loop.csv", outside / "loop.csv");
    static const struct {
        const char* name;
        std::string path;
        std::string message;
    } kCases[] = {
        // Opening the pipe would wait for a writer for ever; /dev/zero would copy without end.
        {"named pipe", outside / "pipe.csv", (outside / "pipe.csv").string() + " is a named pipe, not a regular file"},
        {"endless device", "/dev/zero", "/dev/zero is a device, not a regular file"},
        {"folder", outside, outside.string() + " is a folder, not a regular file"},
        {"loop of links", outside / "loop.csv", (outside / "loop.csv").string() + " is a loop of symbolic links"},
        {"missing", outside / "gone.csv", "Cannot open " + (outside / "gone.csv").string() + ": No such file or directory"},
        // A regular file whose reading fails after the copy was begun.
        {"unreadable", "/proc/self/mem", "Cannot read /proc/self/mem: Input/output error"},
    };
    // Each message names the path and the kind of thing found there, so the user can tell a wrong
    // choice from a damaged file. The answer must match the expected text exactly.
    for (const auto& c : kCases) {
        window_.answer_open_with(Json::array({c.path}));
        EXPECT_EQ(api_->upload_csv(), (Json{{"status", "error"}, {"message", c.message}})) << c.name;
    }
    // A file that cannot be read is refused now, not accepted as ready to analyse.
    window_.answer_open_with(Json::array({root_.write_file("outside/latin1.csv", "text\ncaf\xE9\n").string()}));
    const Json refused = api_->upload_csv();
    EXPECT_EQ(refused["status"], "error");
    // "text" and its line break take bytes 0 to 4 and "caf" takes 5 to 7, which puts the stray E9
    // at offset 8, on the second line. In UTF-8 that byte would need two more bytes of its kind
    // after it, and a line break follows instead.
    EXPECT_THAT(refused["message"].get<std::string>(), HasSubstr("invalid byte sequence at byte offset 8 (line 2)"));
    // So is a file that holds nothing to analyse, with the reason.
    static const struct {
        const char* name;
        const char* content;
        const char* message;
    } kNothing[] = {
        {"header.csv", "review,date\n",
         "The file holds only its header (review, date), no rows of feedback."},
        {"blank.json", "[]", "The file is empty: it holds no rows of feedback."},
        {"nulls.json", R"([{"review": null}, {"review": null}])",
         "None of the file's 2 rows hold any text to analyse."},
        {"marks.csv", "review\n...\n!!\n", "None of the file's 2 rows hold any text to analyse."},
    };
    // The reasons differ by what is there: a header without rows, no rows at all, or rows without
    // any text. Rows that are null or hold only punctuation are still counted, so both of those
    // files report 2 rows.
    for (const auto& c : kNothing) {
        window_.answer_open_with(
            Json::array({root_.write_file(std::string("outside/") + c.name, c.content).string()}));
        EXPECT_EQ(api_->upload_csv(), (Json{{"status", "error"}, {"message", c.message}}))
            << c.name;
        EXPECT_THAT(read_text(LOG_FILE()),
                    HasSubstr(std::string("Upload of '") + c.name + "' refused: " + c.message));
    }

    EXPECT_EQ(api_->get_files(), Json::array());
    const fs::path uploads = fs::path("data") / "uploads";
    // The folder may never have been created, which is as good as an empty one. What must not be
    // there is a copy that was begun and then given up.
    EXPECT_TRUE(!fs::exists(uploads) || fs::is_empty(uploads));

    // A link to a regular file is copied under the link's name.
    fs::create_symlink(outside / "feedback.csv", outside / "link.csv");
    window_.answer_open_with(Json::array({(outside / "link.csv").string()}));
    EXPECT_EQ(api_->upload_csv()["filename"], "link.csv");
    EXPECT_EQ(read_text(uploads / "link.csv"), "text\nCrashes on login\n");
}

// Uses a file without an extension, to show that none is needed to upload it. Deleting an unknown
// id is an error and leaves the real file in the list.
TEST_F(Bridge, DeletingAFileRemovesItsCopyAndItsResults) {
    sign_in();
    const fs::path source = root_.write_file("notes", "text\nx\n");
    window_.answer_open_with(source.string());  // one path as text
    const Json uploaded = api_->upload_csv();
    ASSERT_EQ(uploaded["status"], "success");
    EXPECT_EQ(uploaded["filename"], "notes");

    EXPECT_EQ(api_->delete_file("no-such-id"), (Json{{"status", "error"}, {"message", "File not found"}}));
    EXPECT_EQ(api_->delete_file(uploaded["file_id"]), (Json{{"status", "success"}, {"message", "File deleted"}}));
    EXPECT_FALSE(fs::exists(fs::path("data") / "uploads" / "notes"));
    EXPECT_EQ(api_->get_files(), Json::array());
    EXPECT_THAT(read_text(LOG_FILE()), HasSubstr("Deleted analyzed file 'notes'."));
    // After the deletion the id is unknown to the other operations too, so an analysis asked for
    // late ends in a plain answer.
    EXPECT_EQ(api_->analyze_file(uploaded["file_id"]), (Json{{"status", "error"}, {"message", "File not found"}}));
}

// Stands in for the waits of a run: returns at once, and looks at the bridge's progress while
// the run waits after its batch.
class ProgressProbe final : public Sleeper {
public:
    explicit ProgressProbe(Api& api) : api_(api) {}
    // Called while analyze_file() has not returned yet. A get_analysis_progress() that waited for
    // the run to end would therefore hang here. The length of the wait is ignored, which keeps the
    // tests quick.
    void sleep_for_seconds(double) override { seen.push_back(api_.get_analysis_progress()); }
    std::vector<Json> seen;

private:
    // Held by reference, so the Api must outlive the probe. The probe in turn must live as long as
    // the run that was given its address.
    Api& api_;
};

// Runs a whole analysis against a local server that answers for the model. It covers the answer to
// the page, the progress on the way, the stored issues and the log, and then a file that has
// nothing left after filtering.
TEST_F(Bridge, AnalysingAnUploadedFileStoresItsIssuesAndShowsProgress) {
    sign_in();
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key");
    // Sends the requests to the fake server instead of the public service. Together with the key
    // this makes the run use the Gemini engine; without a key it would use the local one.
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    server.answer_by_default(testing::answer_with_clusters(Json::array({testing::sample_cluster("Login crash", {0, 1})})));
    ProgressProbe probe(*api_);
    RunEnvironment environment;
    // The environment holds the address of the probe and not a copy, so the entries collected
    // during the run can be read from the same object afterwards.
    environment.sleeper = &probe;
    api_->set_run_environment(environment);

    window_.answer_open_with(Json::array({root_.write_file("in/feedback.csv",
                                                             "feedback\nThe app crashes when I log in\n"
                                                             "Checkout freezes when I pay\n").string()}));
    const std::string file_id = api_->upload_csv()["file_id"];
    EXPECT_EQ(api_->analyze_file(file_id),
              (Json{{"status", "success"},
                     {"message", "Analysis complete for feedback.csv"},
                     {"failed_batches", 0},
                     {"texts_not_analysed", 0}}));
    // One batch means one wait, so the probe was called once.
    ASSERT_EQ(probe.seen.size(), 1u);
    Json seen = probe.seen[0];
    EXPECT_GE(seen["elapsed_seconds"].get<double>(), 0.0);
    // These members depend on the clock or on how far the requests have got, so they have no fixed
    // value. They are taken out to let the rest be compared exactly; the elapsed time was checked
    // for being zero or more before that.
    for (const char* changing : {"elapsed_seconds", "remaining_seconds", "batches_done", "wait_seconds", "attempt",
                                 "requests_done", "requests"}) {
        seen.erase(changing);
    }
    EXPECT_EQ(seen, (Json{{"file_id", file_id}, {"stage", "analyzing"}, {"batch", 1}, {"batches", 1}, {"percent", 20},
                          {"message", "Asking the model: batch 1 of 1"}}));
    EXPECT_EQ(api_->get_analysis_progress(), (Json{{"stage", "idle"}}));
    EXPECT_EQ(api_->get_files()[0]["status"], "analyzed");
    // The scripted cluster names the texts 0 and 1, so both rows of the file count as its
    // mentions.
    EXPECT_EQ(api_->get_issues(Json{{"file_id", file_id}})[0]["mentions"], 2);

    std::vector<std::string> messages;
    for (const auto& line : log_lines()) messages.push_back(line["message"]);
    // The log may hold more entries than these three, such as the upload, so the test asks only
    // that these are among them.
    EXPECT_THAT(messages, ::testing::IsSupersetOf({"Starting analysis of 'feedback.csv'...",
                                                   "System started analysis on feedback.csv.",
                                                   "Analysis complete for feedback.csv. Optimization saved 0.0% tokens."}));

    // A file with nothing worth analysing ends in the status "error".
    window_.answer_open_with(Json::array({root_.write_file("in/noise.csv", "feedback\nok\n").string()}));
    // The upload is accepted because "ok" is text. The analysis then drops it: it is one of the
    // phrases ignored by default, and its two letters are fewer than the minimum length of 3.
    const std::string noise_id = api_->upload_csv()["file_id"];
    EXPECT_EQ(api_->analyze_file(noise_id), (Json{{"status", "error"},
                                                  {"message", "Analysis pipeline failed. Check console."},
                                                  {"reason", "no text passed the filters"}}));
    EXPECT_EQ(get_file_by_id(noise_id)->status, "error");
}

// Deletes the file, as the page's other window would, in the pause after the first batch.
class DeletesTheFileAfterABatch : public Sleeper {
public:
    DeletesTheFileAfterABatch(Api& api, std::string file_id) : api_(api), file_id_(std::move(file_id)) {}
    // At this moment the model has answered but the run has not ended. The deletion goes through
    // the same Api that is running the analysis, so it must not wait for the run either.
    void sleep_for_seconds(double) override { deleted = api_.delete_file(file_id_); }
    Json deleted;

private:
    Api& api_;
    std::string file_id_;
};

// The run already holds results when its file disappears. It must notice this before storing them,
// otherwise they would stay in the database under an id that no list shows and nobody could
// delete.
TEST_F(Bridge, AFileDeletedDuringItsAnalysisLeavesNothingBehind) {
    sign_in();
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    server.answer_by_default(testing::answer_with_clusters(Json::array({testing::sample_cluster("Login crash", {0})})));
    window_.answer_open_with(Json::array({root_.write_file("in/feedback.csv", "feedback\nThe app crashes when I log in\n").string()}));
    const std::string file_id = api_->upload_csv()["file_id"];
    DeletesTheFileAfterABatch deleter(*api_, file_id);
    RunEnvironment environment;
    environment.sleeper = &deleter;
    api_->set_run_environment(environment);

    // The page gets a reason of its own here, and not the general message of a failed pipeline.
    EXPECT_EQ(api_->analyze_file(file_id),
              (Json{{"status", "error"}, {"message", "The file was deleted during its analysis."}}));
    EXPECT_EQ(deleter.deleted["status"], "success");
    // The four counts cover the issues, the cached texts, the metrics and the file's own row. One
    // row in one table would be enough to fail the test.
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM clusters"), "0");
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM feedback_cache"), "0");
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM metrics"), "0");
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM files"), "0");
    EXPECT_EQ(log_lines().back()["message"], "Analysis of feedback.csv stopped: the file was deleted. Nothing of it was stored.");
}

// The page keeps asking for lists and progress while an analysis runs. The test makes these calls
// from several threads and checks that the run succeeds and no log entry is lost.
TEST_F(Bridge, AnAnalysisOverlapsWithTheCallsOfThePage) {
    sign_in();
    testing::FakeGeminiServer server;
    root_.save_setting(GEMINI_API_KEY, "test-key");
    root_.save_setting(GEMINI_API_BASE_URL, server.base_url());
    testing::ScriptedAnswer slow = testing::answer_with_clusters(Json::array({testing::sample_cluster("Crash", {0})}));
    // The delay keeps the run going for a while, so that the page's calls really fall within it.
    slow.delay = std::chrono::milliseconds(300);
    server.answer_by_default(slow);
    ProgressProbe probe(*api_);
    RunEnvironment environment;
    environment.sleeper = &probe;
    api_->set_run_environment(environment);
    window_.answer_open_with(Json::array({root_.write_file("in/feedback.csv", "feedback\nThe app crashes\n").string()}));
    const std::string file_id = api_->upload_csv()["file_id"];

    std::thread analysis([&] { EXPECT_EQ(api_->analyze_file(file_id)["status"], "success"); });
    std::vector<std::thread> page;
    for (int t = 0; t < 3; ++t) {
        // The number t is captured by value because the loop changes it while the threads run. The
        // rest is used by reference, which holds because all threads are joined before the test
        // ends.
        page.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                api_->get_files();
                api_->get_activities();
                api_->get_analysis_progress();
                api_->log_custom_activity("page " + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    analysis.join();
    for (auto& thread : page) thread.join();
    size_t page_entries = 0;
    for (const auto& line : log_lines()) {
        if (line["message"].get<std::string>().starts_with("page ")) ++page_entries;
    }
    // Three threads with twenty entries each. The run writes its own entries in between, so only
    // those that begin with "page " are counted.
    EXPECT_EQ(page_entries, 60u);
    EXPECT_EQ(api_->get_files()[0]["status"], "analyzed");
}

// The engine setting is left at "auto" and no key is set, so the choice falls on the local engine.
// The user must be able to see this both in the analysis info and in the log.
TEST_F(Bridge, WithoutAKeyTheWindowsAnalysisRunsOnTheLocalEngineAndSaysSo) {
    sign_in();
    window_.answer_open_with(Json::array({root_.write_file("in/feedback.csv",
                                                           "feedback\nThe app crashes when I log in\n"
                                                           "The app crashes at login every time\n"
                                                           "Please add a dark mode\n")
                                              .string()}));
    const std::string file_id = api_->upload_csv()["file_id"];
    // There is nothing to tell before the first analysis, so the answer is an empty object and not
    // an error.
    EXPECT_EQ(api_->get_analysis_info(file_id), Json::object());
    EXPECT_EQ(api_->analyze_file(file_id)["status"], "success");
    const Json info = api_->get_analysis_info(file_id);
    EXPECT_EQ(info["engine"], "local");
    EXPECT_EQ(info["engine_label"], "the local engine");
    EXPECT_FALSE(api_->get_issues(Json{{"file_id", file_id}}).empty());
    bool announced = false;
    for (const auto& line : log_lines()) {
        announced = announced || line["message"] == "No GEMINI_API_KEY set: analysing with the built-in local engine; "
                                                    "no text leaves this computer.";
    }
    EXPECT_TRUE(announced);
}

// The same texts give the same topics whether the window or the command line analyses them:
// an upload read with its detected columns, and `vextora analyze FILE --columns auto`.
TEST_F(Bridge, TheWindowAndTheCommandLineFindTheSameTopics) {
    sign_in();
    const std::string example = std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv";
    window_.answer_open_with(Json::array({example}));
    const std::string file_id = api_->upload_csv()["file_id"];
    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    RunOptions options;
    // An upload is read with its detected columns by itself, but the command line has to be asked
    // for it. Without this the two runs would not be sure to read the same text.
    options.columns = ColumnRequest::from_text("auto");
    ASSERT_TRUE(run_analysis(example, "command-line", nullptr, {}, options));
    // Reduces an analysis to what must agree: each topic with the rows that belong to it. Ids
    // differ between two runs and the order does not matter, so the first are left out and the
    // list is sorted. Topic and rows are read without a check, so each stored issue must have
    // both.
    const auto topics = [](const std::string& id) {
        std::vector<std::pair<std::string, std::vector<std::int64_t>>> found;
        for (const IssueCluster& cluster : load_all_clusters(id)) found.emplace_back(*cluster.topic, *cluster.feedback_indices);
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto from_window = topics(file_id);
    // Two empty lists would be equal as well, so the test first makes sure that there is something
    // to compare.
    EXPECT_GE(from_window.size(), 5u);
    EXPECT_EQ(from_window, topics("command-line"));
}

// The file list tells each file's size, how its last analysis went and what it found; analyses
// run on the command line, which no upload holds, are listed apart.
TEST_F(Bridge, TheFileListSaysWhatEachFileHoldsAndHowItsLastAnalysisWent) {
    sign_in();
    window_.answer_open_with(Json::array({std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv"}));
    const std::string file_id = api_->upload_csv()["file_id"];
    Json listed = api_->get_files()[0];
    EXPECT_EQ(listed["rows"], 200);
    // The row count is known from the upload, but the time of the analysis appears only after one.
    // The page can tell the two states apart by whether the member is there.
    EXPECT_FALSE(listed.contains("analysed_at"));

    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    listed = api_->get_files()[0];
    EXPECT_EQ(listed["engine"], "local");
    EXPECT_EQ(listed["engine_label"], "the local engine");
    // The list and the dashboard show the same figures in two places, so they are compared with
    // each other and not with fixed numbers.
    EXPECT_EQ(listed["texts_analysed"], api_->get_dashboard(Json{{"file_id", file_id}})["funnel"]["texts_analysed"]);
    EXPECT_EQ(listed["issues"], api_->get_clusters_detail(Json{{"file_id", file_id}}).size());
    EXPECT_TRUE(listed["analysed_at"].is_string());

    // A failed analysis leaves its reason with the file until one succeeds.
    window_.answer_open_with(Json::array({root_.write_file("in/noise.csv", "feedback\nok\n").string()}));
    const std::string noise_id = api_->upload_csv()["file_id"];
    ASSERT_EQ(api_->analyze_file(noise_id)["status"], "error");
    for (const Json& file : api_->get_files()) {
        // Only the file whose analysis failed may carry a reason. For the other the member may be
        // missing, which value() reads as an empty text.
        const bool failed = file["id"] == noise_id;
        EXPECT_EQ(file.value("last_failure", ""), failed ? "no text passed the filters" : "") << file;
    }
    // Two analyses were run from the window by now, and neither belongs in this list.
    EXPECT_EQ(api_->get_command_line_analyses(), Json::array());

    ASSERT_TRUE(run_analysis(std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv", "cli-run-1"));
    const Json from_command_line = api_->get_command_line_analyses();
    ASSERT_EQ(from_command_line.size(), 1u);
    EXPECT_EQ(from_command_line[0]["file_id"], "cli-run-1");
    EXPECT_EQ(from_command_line[0]["filename"], "feedback.csv");
    EXPECT_EQ(from_command_line[0]["rows"], 200);
    // Still the two uploads: the run from the command line read the same example file but did not
    // add it to the window's list.
    EXPECT_EQ(api_->get_files().size(), 2u);
}

// A real export: the window detects its columns, the user confirms them, and the analysis reads
// only the feedback column while each row keeps its date, rating, source and reference.
TEST_F(Bridge, AnUploadsColumnsAreDetectedConfirmedAndReadByItsAnalyses) {
    sign_in();
    window_.answer_open_with(Json::array({std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv"}));
    const std::string file_id = api_->upload_csv()["file_id"];
    const Json columns = api_->get_file_columns(file_id);
    std::vector<std::string> roles;
    // Name and detected role of each column, in the order of the file. The names need not match
    // the roles: "channel" is recognised as the source and "feedback" as the text.
    for (const Json& column : columns) roles.push_back(column["name"].get<std::string>() + "=" + column["role"].get<std::string>());
    EXPECT_EQ(roles, (std::vector<std::string>{"review_id=id", "date=date", "channel=source", "rating=rating",
                                               "feedback=text"}));
    EXPECT_EQ(columns[1]["samples"], Json::array({"2026-10-01", "2026-10-02", "2026-10-03"}));
    EXPECT_EQ(columns[0]["confirmed"], false);

    // Analysed before anyone confirmed them: the detected roles, and the log says so.
    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    bool said = false;
    for (const auto& line : log_lines()) {
        said = said || line["message"] == "Reading columns: feedback. Nobody confirmed the columns of feedback.csv, "
                                          "so the detected roles were used.";
    }
    EXPECT_TRUE(said);
    const Json everything = api_->get_dashboard(Json{{"file_id", file_id}});
    for (const Json& issue : everything["issues"]) {
        // The ids in the file begin with "R-1". If the columns had been joined into one text, the
        // issues' texts would start with them.
        for (const Json& text : issue["original_texts"]) EXPECT_FALSE(text.get<std::string>().starts_with("R-1")) << text;
    }
    // Row 3 (R-1004) is the crash on login of 2 October, from the App Store, rated 1.
    EXPECT_EQ(everything["row_facts"]["3"],
              (Json{{"date", "2026-10-02"}, {"rating", 1.0}, {"source", "App Store"}, {"id", "R-1004"}}));
    // The funnel agrees with the key figures: the texts in issues are the issues' mentions.
    EXPECT_EQ(everything["funnel"]["rows"], 200);
    EXPECT_EQ(everything["funnel"]["texts_in_issues"], everything["kpi"]["total_feedback"]);

    // Choices that cannot be: each is refused and nothing changes.
    for (const Json& refused : {Json{{"feedback", "ignore"}}, Json{{"feedbak", "text"}}, Json{{"date", "when"}},
                                Json{{"review_id", "date"}}, Json("text")}) {
        EXPECT_EQ(api_->set_file_columns(file_id, refused)["status"], "error") << refused;
    }
    EXPECT_EQ(api_->get_file_columns(file_id)[0]["confirmed"], false);
    // Only one column is named. The others keep their roles, which the next analysis relies on for
    // its text column.
    EXPECT_EQ(api_->set_file_columns(file_id, Json{{"channel", "ignore"}}), (Json{{"status", "success"}}));
    const Json confirmed = api_->get_file_columns(file_id);
    EXPECT_EQ(confirmed[2]["role"], "ignore");
    // The detected role is kept beside the chosen one, so the page can still show what the program
    // had found.
    EXPECT_EQ(confirmed[2]["detected_role"], "source");
    EXPECT_EQ(confirmed[2]["confirmed"], true);
    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    // The new role takes effect with the next analysis, which replaces the facts stored by the one
    // before.
    EXPECT_FALSE(api_->get_dashboard(Json{{"file_id", file_id}})["row_facts"]["3"].contains("source"));
}

// A stored analysis to query: scores on the band edges, a suggestion, and a record that
// lacks most members.
class Dashboard : public Bridge {
protected:
    // Adds to the fixture above a sign-in and seven stored records, saved straight under a file id
    // without an upload or a model. Their order counts, because the matrix keeps it and equal
    // scores fall back on it.
    void SetUp() override {
        Bridge::SetUp();
        sign_in();
        IssueClusters records;
        // Builds a complete record from the three values that the tests vary. Members in extra
        // replace the common ones, so each call below shows only what is special about its issue.
        const auto issue = [&](const char* topic, int score, int frequency, Json extra = Json::object()) {
            Json record{{"topic", topic},         {"issue_type", "Complaint"}, {"criticality", 7},
                                 {"urgency", 7},           {"impact", 6},               {"users_affected_estimate", 10},
                                 {"confidence", 0.57},     {"reasoning", "Because."},   {"recommended_action", "Fix it."},
                                 {"feedback_indices", {0}}, {"frequency", frequency},   {"original_texts", {"a text"}},
                                 {"priority_score", score}, {"category", "Strategic Improvements"}};
            for (const auto& [key, value] : extra.items()) record[key] = value;
            records.push_back(testing::record(record));
        };
        issue("Checkout crashes on payment", 85, 10, Json{{"category", "Immediate Action Required"}});
        issue("Login", 70, 90);
        issue("Slow reports", 50, 3);
        issue("Typos", 49, 1, Json{{"urgency", 5.666666666666667}, {"issue_type", "Praise"}});
        issue("Second eighty-five", 85, 2);
        issue("Widget please", 60, 4, Json{{"issue_type", "Feature Suggestion"}, {"category", "Community Suggestions"}});
        // This record has a score and nothing else. It shows what each view puts in for a missing
        // name, type, mention count or confidence.
        records.push_back(testing::record(Json{{"priority_score", 40}}));
        save_clusters(records, file_id_);
        filter_ = Json{{"file_id", file_id_}};
    }

    std::string file_id_ = "5d0f3c1e-0000-4000-8000-000000000001";
    Json filter_;
};

TEST_F(Dashboard, WithoutAFileIdEveryQueryShowsNoData) {
    // Null, an empty object, an empty text, zero and false all mean that no file was chosen. The
    // answers then have their normal shape with zeros or empty lists, so the page needs no special
    // case.
    for (const Json& filter : {Json(nullptr), Json::object(), Json(""), Json(0), Json(false)}) {
        EXPECT_EQ(api_->get_kpi(filter)["clusters"], 0) << filter;
        EXPECT_EQ(api_->get_kpi(filter)["total_feedback_change"], 0);
        EXPECT_EQ(api_->get_issues(filter), Json::array());
        EXPECT_EQ(api_->get_trend(filter)["labels"], Json::array({"No Data"}));
        EXPECT_EQ(api_->get_sentiment(filter), (Json{{"positive", 0}, {"neutral", 0}, {"negative", 0}}));
    }
    ::testing::internal::CaptureStdout();
    // A text that is not empty is a different matter: it is a wrong argument, answered with an
    // empty object and a line on standard output.
    EXPECT_EQ(api_->get_kpi("not a map"), Json::object());
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Error in get_kpi: "));
}

TEST_F(Dashboard, KeyFiguresCountWhatIsThereAndInventNothing) {
    // Any of the six issues would do here; what counts is that exactly one is resolved.
    ASSERT_TRUE(api_->mark_issue_status(api_->get_clusters_detail(filter_)[1]["id"], "resolved"));
    const Json kpi = api_->get_kpi(filter_);
    // The suggestion is left out of the issues: 10 + 90 + 3 + 1 + 2 and 1 for the record without a
    // frequency make 107, in 6 issues. Three scores are 70 or more. One resolved of six is 16.67
    // percent, cut to 16. The changes are 0 because there is nothing to compare with.
    EXPECT_EQ(to_json_text(kpi),
              R"({"total_feedback": 107, "total_feedback_change": 0.0, "clusters": 6, "clusters_new": 0, )"
              R"("high_priority": 3, "high_priority_change": 0, "immediate_actions": 1, "immediate_actions_change": 0, )"
              R"("resolution_rate": 16, "resolution_rate_change": 0.0, "suggestions_collected": 1})");
    // The rate is the share of all the file's issues, whatever the status filter.
    EXPECT_EQ(api_->get_kpi(Json{{"file_id", file_id_}, {"status", "resolved"}})["resolution_rate"], 16);
    EXPECT_EQ(api_->get_kpi(Json{{"file_id", file_id_}, {"status", "resolved"}})["clusters"], 1);
}

TEST_F(Dashboard, MatrixPointsCarryBandsAndTruncatedConfidence) {
    const Json points = api_->get_matrix(filter_);
    ASSERT_EQ(points.size(), 6u);
    std::vector<std::string> severities;
    for (const auto& point : points) severities.push_back(point["severity"]);
    // In stored order, with the suggestion left out: 85 is critical, 70 high, 50 medium, 49 low,
    // 85 critical and 40 low. The scores sit on the edges, so a limit that is off by one changes a
    // word here.
    EXPECT_EQ(severities, (std::vector<std::string>{"critical", "high", "medium", "low", "critical", "low"}));
    // In binary floating point 0.57 times 100 is slightly below 57, and the fraction is cut off
    // and not rounded, which gives 56.
    EXPECT_EQ(points[0]["confidence"], 56);
    EXPECT_EQ(points[0]["x"], 0.7);
    // The urgency divided by ten, 5.666666666666667 here, keeps all its digits. Comparing the text
    // shows that nothing rounds it on the way to the page.
    EXPECT_EQ(to_json_text(points[3]["x"]), "0.5666666666666667");
    EXPECT_EQ(points[5]["name"], "Unassigned Issue");
    EXPECT_EQ(points[5]["x"], 0.5);
    EXPECT_EQ(points[5]["confidence"], 95);
}

TEST_F(Dashboard, TopIssuesAndRecommendationsAreStablySortedByScore) {
    const Json issues = api_->get_issues(filter_);
    std::vector<std::string> names;
    for (const auto& issue : issues) names.push_back(issue["name"]);
    // Two issues score 85. The sort is stable, so the one stored first stays first, although three
    // other records lie between them.
    EXPECT_EQ(names, (std::vector<std::string>{"Checkout crashes on payment", "Second eighty-five", "Login",
                                               "Slow reports", "Typos", "Unknown Cluster"}));
    EXPECT_EQ(issues[0]["rank"], 1);
    // What this view calls the category is the record's issue type. The stored category of this
    // issue is "Immediate Action Required".
    EXPECT_EQ(issues[0]["category"], "Complaint");
    EXPECT_EQ(issues[5]["category"], "General feedback");
    EXPECT_EQ(issues[5]["mentions"], 1);
    EXPECT_EQ(issues[5]["status"], "pending");

    const Json recommendations = api_->get_recommendations(filter_);
    ASSERT_EQ(recommendations.size(), 6u);
    EXPECT_EQ(recommendations[0]["title"], "Action Required: Checkout crashes on payment");
    EXPECT_EQ(recommendations[0]["priority"], "critical");
    EXPECT_EQ(recommendations[2]["priority"], "high");
    // The priority word follows a scale of its own: a score of 40 is "medium" here but "low" as a
    // band. A view that needs to agree with the matrix has to use the band.
    EXPECT_EQ(recommendations[5]["priority"], "medium");  // score 40
    EXPECT_EQ(recommendations[5]["text"], "Review this feedback manually.");
    // "band" is the one the matrix and the legends use; praise asks for no action.
    EXPECT_EQ(recommendations[5]["band"], "low");
    EXPECT_EQ(recommendations[2]["band"], "high");
    EXPECT_EQ(recommendations[4]["title"], "Keep doing: Typos");

    const Json suggestions = api_->get_suggestions(filter_);
    // The suggestion appears in this list and in neither of the two above, so no record is shown
    // as both an issue and a suggestion.
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0]["topic"], "Widget please");
}

TEST_F(Dashboard, OneRefreshAnswersEveryViewFromOneLoad) {
    // One resolved issue makes the second filter below give other answers than the first, so that
    // both paths are really compared.
    ASSERT_TRUE(api_->mark_issue_status(api_->get_clusters_detail(filter_)[1]["id"], "resolved"));
    for (const Json& filter : {filter_, Json{{"file_id", file_id_}, {"status", "pending"}}}) {
        // The page draws all its views from this one answer. Each part must equal what the
        // separate operation gives for the same filter, otherwise the figures on one screen could
        // contradict each other.
        const Json everything = api_->get_dashboard(filter);
        EXPECT_EQ(everything["kpi"], api_->get_kpi(filter));
        EXPECT_EQ(everything["matrix"], api_->get_matrix(filter));
        EXPECT_EQ(everything["issues"], api_->get_issues(filter));
        EXPECT_EQ(everything["all_issues"], api_->get_clusters_detail(filter));
        EXPECT_EQ(everything["suggestions"], api_->get_suggestions(filter));
        EXPECT_EQ(everything["sentiment"], api_->get_sentiment(filter));
        EXPECT_EQ(everything["trend"], api_->get_trend(filter));
        EXPECT_EQ(everything["recommendations"], api_->get_recommendations(filter));
    }
    EXPECT_EQ(api_->get_dashboard(filter_)["bands"][1],
              (Json{{"name", "high"}, {"label", "High (70\u201384)"}, {"from", 70.0}}));
}

TEST_F(Dashboard, NineIssuesGiveEightTopIssuesAndNineRecommendations) {
    IssueClusters records;
    for (int i = 0; i < 9; ++i) records.push_back(testing::record(Json{{"topic", "T" + std::to_string(i)}, {"priority_score", 50}}));
    // Stored under an id of its own, so the seven records of the fixture do not mix with these
    // nine.
    save_clusters(records, "nine");
    const Json filter{{"file_id", "nine"}};
    const Json issues = api_->get_issues(filter);
    ASSERT_EQ(issues.size(), 8u);
    EXPECT_EQ(issues[7]["rank"], 8);
    // All scores are equal, so the stored order stays and the eighth place goes to T7. T8 is cut
    // from the top issues but still has its recommendation.
    EXPECT_EQ(issues[7]["name"], "T7");
    EXPECT_EQ(api_->get_recommendations(filter).size(), 9u);
}

// The shares are percentages of 107 mentions, cut to whole numbers: 102 high ones give 95, 3
// middle ones give 2 and 2 low ones give 1. Their sum is 98 and not 100 because the fractions are
// dropped.
TEST_F(Dashboard, WithoutRatingsTheSplitAndTheMixCountMentionsByPriorityBand) {
    // Frequencies: 10 (85), 90 (70) and 2 (85) are high, 3 (50) middle, 1 (49) and 1 (40) low.
    EXPECT_EQ(api_->get_sentiment(filter_), (Json{{"positive", 1}, {"neutral", 2}, {"negative", 95}}));
    // The four highest priorities, each with all its mentions in its own band: nothing estimated.
    const Json trend = api_->get_trend(filter_);
    // Labels are cut to 15 characters. The numbers below follow the same order, and the row of
    // positives is all zero because the two low issues are not among these four.
    EXPECT_EQ(trend["labels"], Json::array({"Checkout crashe", "Second eighty-f", "Login", "Slow reports"}));
    EXPECT_EQ(trend["positive"], Json::array({0, 0, 0, 0}));
    EXPECT_EQ(trend["neutral"], Json::array({0, 0, 0, 3}));
    EXPECT_EQ(trend["negative"], Json::array({10, 2, 90, 0}));
    // No mention has a rating, so the priority decides the split. The page is told this, so it can
    // say what its chart is based on.
    EXPECT_EQ(api_->get_dashboard_view(filter_)["chart_basis"],
              (Json{{"split", "priority"}, {"rating_scale", nullptr}, {"rated_mentions", 0}, {"mentions", 107}}));
}

TEST_F(Dashboard, MarkingAnIssueFeedsTheStatusFilter) {
    // Index 2 in the order by score is "Login" with 70, after the two issues with 85.
    const std::string id = api_->get_issues(filter_)[2]["id"];
    EXPECT_TRUE(api_->mark_issue_status(id, "in_progress"));
    EXPECT_FALSE(api_->mark_issue_status("no-such-id", "resolved"));
    const Json in_progress =
        api_->get_issues(Json{{"file_id", file_id_}, {"status", "in_progress"}});
    ASSERT_EQ(in_progress.size(), 1u);
    EXPECT_EQ(in_progress[0]["name"], "Login");
    EXPECT_EQ(in_progress[0]["status"], "in_progress");
    // The entry names the issue by its id, as it always did, and carries its topic for the page.
    EXPECT_THAT(read_text(LOG_FILE()),
                HasSubstr("\"message\": \"Marked issue " + id + " as in_progress.\""));
    EXPECT_EQ(api_->get_activities()[0]["topic"], "Login");
    // Marking an unknown id answered false, and it must not leave an entry about a change that
    // never happened.
    EXPECT_THAT(read_text(LOG_FILE()), Not(HasSubstr("no-such-id")));
}

// A refresh is made once while nothing changes, for every caller, and a change by any writer
// (another window on the data folder, a change made by hand) shows at the next one.
TEST_F(Dashboard, TheRefreshIsKeptWhileNothingChangesAndMadeAgainAfterAnyChange) {
    const Api::AnswerText first = api_->get_dashboard_view_text(filter_);
    // The kept text must be the same as the one made afresh, down to the order of its members.
    EXPECT_EQ(*first.json, to_json_text(api_->get_dashboard_view(filter_)));
    ASSERT_TRUE(first.gzipped);
    EXPECT_LT(first.gzipped->size(), first.json->size());
    // Compares the pointers and not the texts, since a second text with the same content would
    // hide that the work was done twice.
    EXPECT_EQ(api_->get_dashboard_view_text(filter_).json, first.json);  // the same text, not another

    const std::string login = api_->get_issues(filter_)[2]["id"];
    // Goes past the Api straight to the storage, as another window would. The kept answer can only
    // be renewed if the change is noticed in the database itself.
    ASSERT_TRUE(update_cluster_status(login, "in_progress"));
    const Api::AnswerText marked = api_->get_dashboard_view_text(filter_);
    // The first answer is still read here after a newer one was made, so an answer must stay valid
    // for the caller who holds it.
    EXPECT_NE(*marked.json, *first.json);
    EXPECT_EQ(*marked.json, to_json_text(api_->get_dashboard_view(filter_)));

    Json edited = parse_json_text(testing::query_value("SELECT full_json FROM clusters WHERE id = ?", {login}));
    edited["topic"] = "Sign-in";
    // Written directly with SQL, without any of the program's own functions. The new topic must
    // show at the next refresh all the same.
    testing::execute_sql("UPDATE clusters SET full_json = ?, json_digest = NULL WHERE id = ?",
                         {to_json_text(edited), login});
    EXPECT_THAT(*api_->get_dashboard_view_text(filter_).json, HasSubstr("\"name\": \"Sign-in\""));
    EXPECT_EQ(*api_->get_dashboard_view_text(filter_).json, to_json_text(api_->get_dashboard_view(filter_)));
}

// Only the four status words are stored; any other text leaves the issue as it was and the log
// untouched.
TEST_F(Dashboard, AnIssueTakesOnlyTheKnownStatusWords) {
    const std::string id = api_->get_issues(filter_)[2]["id"];
    const std::string log_before = read_text(LOG_FILE());
    // Near misses of the known words, an empty text, markup and a text of a million characters.
    // "resolved" with a zero character at its end has nine characters and would look right if it
    // were read as a C string. The failure message prints 40 characters at most because of the
    // long one.
    for (const std::string& refused :
         {std::string("in progress"), std::string("Resolved"), std::string("done"), std::string(""),
          std::string("<img src=x onerror=alert(1)>"), std::string("resolved\0", 9),
          std::string(1 << 20, 'x')}) {
        EXPECT_FALSE(api_->mark_issue_status(id, refused)) << refused.substr(0, 40);
    }
    EXPECT_EQ(testing::query_value("SELECT status FROM clusters WHERE id = ?", {id}), "pending");
    EXPECT_EQ(read_text(LOG_FILE()), log_before);
    // The list ends with "pending", so an issue can also be set back to where it began.
    for (const char* word : {"in_progress", "resolved", "dismissed", "pending"}) {
        EXPECT_TRUE(api_->mark_issue_status(id, word)) << word;
        EXPECT_EQ(testing::query_value("SELECT status FROM clusters WHERE id = ?", {id}), word);
    }
}

// Four threads write fifty entries each through one Api. Writes that cut into each other would
// show as a wrong count or as a line that cannot be parsed.
TEST_F(Bridge, OverlappingCallsLoseNoEntry) {
    sign_in();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread needs its own number, so t is captured by value; captured by reference it
        // would change while the threads run.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                api_->log_custom_activity("thread " + std::to_string(t) + " entry " + std::to_string(i));
                // Every tenth round also reads the log and the file list, so that reading falls
                // between the writes of the other threads.
                if (i % 10 == 0) {
                    api_->get_activities();
                    api_->get_files();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The 2 are the entries for the start of the system and for the sign-in, and the 200 are four
    // threads times fifty.
    EXPECT_EQ(log_lines().size(), 2u + 200u);
}

}  // namespace
}  // namespace vextora
