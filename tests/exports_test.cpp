// The exports as the page uses them: the bridge with a real database in a temporary app root,
// a scripted save dialog at the edge, and the files it writes read back as a user would see
// them (the PDF through poppler's tools, the CSV and text files byte for byte).
#include <filesystem>
#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "app/csv_exports.h"
#include "app/exports.h"
#include "core/config.h"
#include "core/data_loader.h"
#include "core/storage/database.h"
#include "platform/pdf.h"
#include "platform/unicode.h"
#include "support/fake_window.h"
#include "support/pdf_tools.h"
#include "support/records.h"
#include "support/storage.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;

// The id SetUp saves the fixture records under, without registering a file for it. Tests that need
// a registered file take their id from store_analysed_file instead.
const char* const kFileId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Three issues and a suggestion: a score shared by an issue and the suggestion, a confidence
// of 0.57, reasoning missing and empty, non-ASCII text, markup and formulas in the texts.
IssueClusters fixture_records() {
    // Saved out of rank order (90, 60, 75, 60), so a correct ranking can't come from the storing
    // order alone. The frequencies add up to 12 + 3 + 2 + 4 = 21 feedback items, and 90 and 75 are
    // the two high priorities. The confidence of 0.57 is expected as 56%: as a double, 0.57 * 100
    // falls just below 57 and the fraction is dropped. "Slow search" leaves out most keys to show
    // the defaults, among them a confidence of 95%.
    return testing::records({
        Json{{"topic", "Checkout fails with <b>card</b> errors"},
                      {"issue_type", "Bug"},
                      {"category", "Immediate Action Required"},
                      {"criticality", 9},
                      {"urgency", 9},
                      {"impact", 8.5},
                      {"confidence", 0.57},
                      {"reasoning", "Payments are lost."},
                      {"recommended_action", "Fix the card form."},
                      {"feedback_indices", {0, 3, 7}},
                      {"frequency", 12},
                      {"original_texts",
                       {"=HYPERLINK(\"http://evil\")", "Card, declined \"again\"", "line\nbreak"}},
                      {"priority_score", 90}},
        Json{{"topic", "Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e"},
                      {"issue_type", "Bug"},
                      {"category", "Strategic Improvements"},
                      {"criticality", 5},
                      {"urgency", 6},
                      {"impact", 4},
                      {"confidence", 0.95},
                      {"reasoning", ""},
                      {"recommended_action", "Look into it."},
                      {"feedback_indices", {1}},
                      {"frequency", 3},
                      {"original_texts", {"-5 stars, awful"}},
                      {"priority_score", 60}},
        Json{{"topic", "Slow search"},
                      {"feedback_indices", Json::array()},
                      {"frequency", 2},
                      {"priority_score", 75}},
        Json{{"topic", "Dark mode"},
                      {"issue_type", "Feature Suggestion"},
                      {"category", "Community Suggestions"},
                      {"criticality", 3},
                      {"urgency", 4},
                      {"impact", 5},
                      {"confidence", 0.8},
                      {"reasoning", "Users ask for it."},
                      {"recommended_action", "Add a dark theme."},
                      {"feedback_indices", {2}},
                      {"frequency", 4},
                      {"original_texts", {"@night please"}},
                      {"priority_score", 60}},
    });
}

// A review too long to quote whole: 30 words of ten characters with their blanks.
std::string long_review() {
    // The 30 words fill characters 0 to 299 and TAILEND follows at 300, well past the 240
    // characters a report quotes. Finding TAILEND in an export therefore proves that the text was
    // not cut there.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "declined" + std::to_string(i % 10) + " ";
    return text + "TAILEND";
}

// An analysed file as a run leaves it: three issues (the second dismissed, the third in progress)
// and a suggestion, the facts of their rows, and the local engine's metrics with the funnel.
IssueClusters analysed_records() {
    // The frequencies add up to 12 + 2 + 5 + 4 = 23. The feedback indices 0 to 8 are each used
    // once and pick the entry of the facts that store_analysed_file saves beside these records.
    // Statuses are not set here; they are changed after saving. Each issue has another score band
    // and another quadrant of urgency and impact, so the chart test can tell them apart by colour
    // and place.
    return testing::records({
        Json{{"topic", "Checkout fails with card errors"},
             {"issue_type", "Bug"},
             {"category", "Immediate Action Required"},
             {"urgency", 9},
             {"impact", 8.5},
             {"confidence", 0.9},
             {"reasoning", "Payments are lost."},
             {"recommended_action", "Fix the card form."},
             {"feedback_indices", {0, 1, 2, 3, 4}},
             {"frequency", 12},
             {"original_texts",
              {long_review(), "Card declined again", "Line\nbreak  in\ttext", "Fourth text",
               "Fifth text"}},
             {"priority_score", 90}},
        Json{{"topic", "Slow search"},
             {"issue_type", "Bug"},
             {"category", "Strategic Improvements"},
             {"urgency", 2},
             {"impact", 7},
             {"confidence", 0.8},
             {"reasoning", "Search takes ten seconds."},
             {"recommended_action", "Index the catalogue."},
             {"feedback_indices", {5}},
             {"frequency", 2},
             {"original_texts", {"Search is so slow"}},
             {"priority_score", 75}},
        Json{{"topic", "Login emails arrive late"},
             {"issue_type", "Bug"},
             {"category", "Quick Wins"},
             {"urgency", 8},
             {"impact", 2},
             {"confidence", 0.7},
             {"feedback_indices", {6, 7}},
             {"frequency", 5},
             {"original_texts", {"The login email took an hour", "Still waiting for the code"}},
             {"priority_score", 55}},
        Json{{"topic", "Dark mode"},
             {"issue_type", "Feature Suggestion"},
             {"category", "Community Suggestions"},
             {"urgency", 3},
             {"impact", 4},
             {"confidence", 0.8},
             {"feedback_indices", {8}},
             {"frequency", 4},
             {"original_texts", {"@night please"}},
             {"priority_score", 40}},
    });
}

// The numbers agree with each other and with analysed_records: 12 rows less 3 empty or short ones
// leave 9 texts, of which 8 belong to issues (5 + 1 + 2) and 1 to the suggestion.
Funnel analysed_funnel() {
    Funnel funnel;
    funnel.rows = 12;
    funnel.empty_or_short = 3;
    funnel.texts_analysed = 9;
    funnel.texts_in_issues = 8;
    funnel.texts_in_suggestions = 1;
    return funnel;
}

// Gives each test a signed-in bridge over a fresh database that already holds the fixture records.
// The tests script the save dialog through window_, call an export on api_ and then read the
// written file, the list of recent exports and the activity log. The exports folder is not made in
// advance: a test that writes there calls make_exports_folder first, and the cancelled-dialog test
// relies on its absence.
class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the tables must exist before a user and clusters can be written, and
        // the login at the end uses the password set here. root_ is a member, so the temporary
        // root is already in place when this runs.
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        IssueClusters records = fixture_records();
        save_clusters(records, kFileId);
        api_ = std::make_unique<Api>();
        api_->set_window(&window_);
        ASSERT_TRUE(api_->login("admin", "correct horse").is_string());
    }

    // Builds the path and creates nothing.
    fs::path out(const std::string& name) const { return root_.path() / "exports" / name; }

    // The messages of the activity log file, oldest first.
    std::vector<std::string> logged() const {
        // The log holds one JSON object per line, so each line is parsed by itself and its
        // "message" taken. Tests look at back() for the entry their last call added.
        std::vector<std::string> messages;
        for (const auto& line : lines_of(read_text(LOG_FILE())))
            messages.push_back(parse_json_text(line)["message"]);
        return messages;
    }

    // Splits at line feeds. Text after the last one counts as a line, but a final line feed adds
    // no empty line: "a\nb\n" and "a\nb" both give two. A carriage return stays at the end of its
    // line, and a line break inside a quoted CSV field splits that field.
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

    void make_exports_folder() const { fs::create_directories(root_.path() / "exports"); }

    // Registers "reviews.csv", stores its analysis (analysed_records) as a run does and marks
    // the second issue dismissed and the third in progress through the bridge. Returns its id.
    std::string store_analysed_file() {
        // Registration stores the name and path; no reviews.csv is written to the disk by this
        // helper. The file name returns in the report's data source part.
        const std::string file_id =
            add_file("reviews.csv", (root_.path() / "reviews.csv").string()).value();
        IssueClusters records = analysed_records();
        // One entry for each row 0 to 8, found by the row number in feedback_indices. Entries 2, 4
        // and 7 stay empty, so their texts must appear without a date, rating or source.
        std::vector<RowFacts> facts(9);
        // Takes date, rating and source in that order, with {} for an absent one. No row reference
        // is set, which is why the Reference column of the texts CSV stays empty for this file.
        const auto fact = [](std::optional<std::string> date, std::optional<double> rating,
                             std::optional<std::string> source) {
            RowFacts one;
            one.date = std::move(date);
            one.rating = rating;
            one.source = std::move(source);
            return one;
        };
        // Whole ratings are expected without decimals, as "1" and "2", while the 4.5 further down
        // keeps its fraction.
        facts[0] = fact("2026-09-03", 1.0, "App Store");
        facts[1] = fact("2026-10-02", 2.0, "Google Play");
        facts[3] = fact("2026-08-15", {}, {});  // the earliest, of a text not quoted
        facts[5] = fact({}, {}, "Support email");
        facts[6] = fact("2026-09-20", 4.5, {});
        facts[8] = fact("2026-10-05", {}, {});  // the latest, of the suggestion
        RunMetrics metrics;
        metrics.file_id = file_id;
        metrics.engine = "local";
        metrics.funnel = analysed_funnel();
        save_analysis_results(file_id, records, metrics, facts);
        // The ids are read from the same records object that was just saved, since the records as
        // built above name none. Passing a copy to the save and reading the original here would
        // dereference an empty id.
        EXPECT_TRUE(api_->mark_issue_status(*records[1].id, "dismissed"));
        EXPECT_TRUE(api_->mark_issue_status(*records[2].id, "in_progress"));
        return file_id;
    }

    // The PDF's text with every run of white space (no-break spaces too) as one blank, so that
    // a wrapped line still reads.
    static std::string flat_text(const fs::path& pdf) {
        // The no-break space is two bytes in UTF-8 and std::regex works on single chars, so it
        // stands as an alternative in a group. Inside a bracket expression each of its bytes would
        // match alone and could tear other characters apart.
        return std::regex_replace(testing::pdf_text(pdf), std::regex("(\\s|\u00a0)+"), " ");
    }

    // The order of these members counts, as they are destroyed in reverse. api_ holds a pointer to
    // window_ and goes before it, and the temporary root, where the database and exports lie, goes
    // last.
    testing::TempAppRoot root_;
    FakeWindow window_;
    std::unique_ptr<Api> api_;
    const Json filter_ = Json{{"file_id", kFileId}};
};

// Being signed in belongs to the Api object: api_ is signed in already, yet a second one on the
// same database is refused. The two exports answer with an error, while the list of recent exports
// answers with an empty list. The shared window shows that no dialog was opened on the way.
TEST_F(Exports, NeedASignInFirst) {
    Api fresh;
    fresh.set_window(&window_);
    const Json not_signed_in = {{"status", "error"}, {"message", "Not signed in."}};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fresh.call("export_dashboard", Json::array({filter_})), not_signed_in);
    EXPECT_EQ(fresh.call("export_csv", Json::array({filter_})), not_signed_in);
    EXPECT_EQ(fresh.call("get_recent_exports", Json::array()), Json::array());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(window_.save_count(), 0);
}

TEST_F(Exports, WithoutDataThereIsNothingToExportAndNoDialog) {
    // The first three filters name no file and find nothing even though records are stored, so an
    // export needs a file id. The fourth names an unknown file. The last names the right file with
    // a status that none of its records has.
    for (const Json& filter :
         {Json(nullptr), Json::object(), Json{{"status", "pending"}},
          Json{{"file_id", "no-such-file"}}, Json{{"file_id", kFileId}, {"status", "resolved"}}}) {
        for (const char* operation : {"export_dashboard", "export_csv"}) {
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(api_->call(operation, Json::array({filter})),
                      (Json{{"status", "error"}, {"message", "No data to export"}}))
                << operation << " " << filter;
            // Having no data is an ordinary answer and prints nothing, unlike a failed export,
            // which writes its reason to the console.
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << operation;
        }
    }
    EXPECT_EQ(window_.save_count(), 0);
}

TEST_F(Exports, ACancelledDialogOrNoWindowWritesNothingAndListsNothing) {
    // The forms in which a dialog can say that nothing was chosen: no value, an empty list, an
    // empty text, and a list that holds an empty text. Each must end as cancelled and not as an
    // attempt to write to an empty path.
    static const struct {
        const char* name;
        Json answer;
    } kCases[] = {
        {"no answer", nullptr},
        {"empty list", Json::array()},
        {"empty text", ""},
        {"list of empty text", Json::array({""})},
    };
    for (const auto& c : kCases) {
        window_.answer_save_with(c.answer);
        EXPECT_EQ(api_->export_dashboard(filter_), (Json{{"status", "cancelled"}})) << c.name;
        // The suggested name and the filters are recorded by the fake window when it is asked, so
        // these checks also prove that the dialog was opened before the export was cancelled.
        EXPECT_EQ(window_.last_suggested_name(), "Vextora_Report.pdf");
        EXPECT_THAT(window_.last_filters(), ElementsAre("PDF Files (*.pdf)", "All Files (*.*)"));
        EXPECT_EQ(api_->export_csv(filter_), (Json{{"status", "cancelled"}})) << c.name;
        EXPECT_EQ(window_.last_suggested_name(), "Vextora_Data.csv");
        EXPECT_THAT(window_.last_filters(), ElementsAre("CSV Files (*.csv)", "All Files (*.*)"));
    }
    // This Api never gets a window. It must sign in first, or the answer would be the sign-in
    // error and not the cancelled status.
    Api windowless;
    ASSERT_TRUE(windowless.login("admin", "correct horse").is_string());
    EXPECT_EQ(windowless.export_csv(filter_), (Json{{"status", "cancelled"}}));

    EXPECT_EQ(api_->get_recent_exports(), Json::array());
    std::vector<std::string> in_root;
    for (const auto& entry : fs::directory_iterator(root_.path()))
        in_root.push_back(entry.path().filename());
    // "data" is what the setup leaves in the root. A stray report, or an exports folder made too
    // early, would show up as a second entry.
    EXPECT_THAT(in_root, ElementsAre("data"));
    EXPECT_THAT(read_text(LOG_FILE()), Not(HasSubstr("Exported")));
}

TEST_F(Exports, ThePdfReportShowsIssuesAndSuggestionsRankedWithTheirDetails) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    make_exports_folder();
    // The dialog's answer comes as a list with one path here; other tests give the bare text, and
    // both forms must work.
    window_.answer_save_with(Json::array({out("report.pdf").string()}));
    const Json result = api_->call("export_dashboard", Json::array({filter_}));

    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["filename"], "report.pdf");
    EXPECT_EQ(result["message"], "PDF report generated successfully!");
    const Json& entry = result["export"];
    EXPECT_EQ(entry["filename"], "report.pdf");
    EXPECT_EQ(entry["path"], out("report.pdf").string());
    EXPECT_EQ(entry["type"], "PDF");
    // Counts records, three issues and one suggestion, and not the 21 feedback items.
    EXPECT_EQ(entry["count"], 4);
    EXPECT_THAT(entry["time"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    // The entry in the export's answer has no "exists" key; the list adds it. Everything else must
    // be the same in both places.
    Json listed = entry;
    listed["exists"] = true;
    EXPECT_EQ(api_->get_recent_exports(), Json::array({listed}));
    EXPECT_EQ(logged().back(), "Exported PDF report to " + out("report.pdf").string());

    // The first page as a picture, for people to look at.
    fs::create_directories(VEXTORA_PICTURE_DIR);
    testing::render_pdf_page(out("report.pdf"), 1,
                             fs::path(VEXTORA_PICTURE_DIR) / "export-report-page-1.png");

    // The text with every run of white space as one blank, so that a wrapped line still reads.
    const std::string text =
        std::regex_replace(testing::pdf_text(out("report.pdf")), std::regex("\\s+"), " ");
    // The lines are looked up in this order but may have others between them, so a line missing
    // from this array is not checked. "Generated on " stands without its time, which changes with
    // each run. The two records with a score of 60 fix how a tie is settled: the issue goes before
    // the suggestion.
    const std::string in_order[] = {
        "Vextora \u2014 AI Feedback Analysis Report",
        "Generated on ",
        "Executive Summary",
        "Total feedback items analyzed: 21",
        "Clusters identified: 4",
        "High priority issues: 2",
        "Priority Issues",
        "1. Checkout fails with <b>card</b> errors (Score: 90/100)",
        "Category: Immediate Action Required | Frequency: 12 | AI Confidence: 56%",
        "Why this matters: Payments are lost.",
        "Recommended action: Fix the card form.",
        "2. Slow search (Score: 75/100)",
        "Category: N/A | Frequency: 2 | AI Confidence: 95%",
        "3. Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e (Score: 60/100)",  // the issue before
                                                                               // the suggestion
        "Recommended action: Look into it.",
        "4. Dark mode (Score: 60/100)",
        "Why this matters: Users ask for it.",
    };
    size_t from = 0;
    for (const auto& expected : in_order) {
        // Searching from the end of the last match keeps repeated texts such as "Recommended
        // action:" from being matched twice and makes a wrong order fail.
        const size_t at = text.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << expected << "\n" << text;
        from = at + expected.size();
    }
    // Only the two records with a reasoning have the line.
    size_t reasons = 0;
    // "Slow search" has no reasoning and the app crash has an empty one; both must leave out the
    // whole line and not print a label with nothing behind it.
    for (size_t at = text.find("Why this matters:"); at != std::string::npos;
         at = text.find("Why this matters:", at + 1)) {
        ++reasons;
    }
    EXPECT_EQ(reasons, 2u);
    const std::string fonts = testing::pdf_fonts(out("report.pdf"));
    // The blank at the end belongs to the check: it ends the font's name, so a BoldItalic font
    // would not pass for Bold.
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Bold "));    // the rank lines
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Italic "));  // the labels
}

// Each expected text found after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& expected) {
    size_t from = 0;
    for (const auto& one : expected) {
        const size_t at = text.find(one, from);
        // A fatal assertion in a helper leaves the helper alone. The calling test goes on with its
        // later checks after a failure here.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << one << "\n" << text;
        from = at + one.size();
    }
}

// The cut form of long_review(): its whole words within the first 240 characters.
std::string cut_review() {
    // At ten characters a word, 24 words fill the first 240 characters and the last of these is a
    // blank. Dropping it leaves 239 characters, and the ellipsis follows the word directly.
    return long_review().substr(0, 239) + "\u2026";
}

TEST_F(Exports, ThePdfReportTellsWhereTheFeedbackCameFromAndQuotesTheCustomers) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    // A registered file with stored metrics and row facts is needed here; the fixture records
    // under kFileId have none of these.
    const std::string file_id = store_analysed_file();
    make_exports_folder();
    window_.answer_save_with(out("sourced.pdf").string());
    ASSERT_EQ(api_->export_dashboard(Json{{"file_id", file_id}})["status"], "success");

    fs::create_directories(VEXTORA_PICTURE_DIR);
    for (const int page : {1, 2}) {
        testing::render_pdf_page(out("sourced.pdf"), page,
                                 fs::path(VEXTORA_PICTURE_DIR) / ("export-report-sourced-page-" +
                                                                  std::to_string(page) + ".png"));
    }
    const std::string text = flat_text(out("sourced.pdf"));
    // The period runs from row 3, whose text is not quoted, to row 8, which belongs to the
    // suggestion, so the dates come from the file's rows and not from the quotes. describe_funnel
    // supplies its own line to keep its wording out of this test. flat_text has already folded
    // white space, so "Line break in text" proves nothing about the report's own folding; the text
    // report's exact comparison does that.
    expect_in_order(
        text,
        {
            "Executive Summary",
            "Total feedback items analyzed: 23",
            "Clusters identified: 4",
            "High priority issues: 2",
            "Data Source",
            "File: reviews.csv",
            "Feedback from 2026-08-15 to 2026-10-05",
            "Analysed with the local engine",
            describe_funnel(analysed_funnel()),
            "Priority Overview",
            "Priority Issues",
            "1. Checkout fails with card errors (Score: 90/100)",
            "Status: Open | Category: Immediate Action Required | Frequency: 12 | AI Confidence: "
            "90%",
            "Why this matters: Payments are lost.",
            "Recommended action: Fix the card form.",
            "Original texts (3 of 5):",
            "\u201c" + cut_review() + "\u201d \u2014 2026-09-03 \u00b7 \u2605 1 \u00b7 App Store",
            "\u201c"
            "Card declined again\u201d \u2014 2026-10-02 \u00b7 \u2605 2 \u00b7 Google Play",
            "\u201cLine break in text\u201d",
            // A dismissed issue says so beside its category.
            "2. Slow search (Score: 75/100)",
            "Status: Dismissed | Category: Strategic Improvements | Frequency: 2 | AI Confidence: "
            "80%",
            "\u201cSearch is so slow\u201d \u2014 Support email",
            "3. Login emails arrive late (Score: 55/100)",
            "Status: In progress | Category: Quick Wins | Frequency: 5 | AI Confidence: 70%",
            "Original texts:",
            "\u201cThe login email took an hour\u201d \u2014 2026-09-20 \u00b7 \u2605 4.5",
            "\u201cStill waiting for the code\u201d",
            "4. Dark mode (Score: 40/100)",
            "Status: Open | Category: Community Suggestions",
            "\u201c@night please\u201d \u2014 2026-10-05",
        });
    // Three of the first issue's five texts, and none of them past its cut.
    const size_t first = text.find("1. Checkout fails with card errors (Score");
    // The search for the heading includes "(Score" because the chart on the earlier part of the
    // report also prints "1. Checkout fails with card errors". The entry then reaches up to the
    // next heading.
    const std::string first_entry =
        text.substr(first, text.find("2. Slow search (Score", first) - first);
    // Each quotation has one opening curly mark, so counting the marks counts the quoted texts.
    size_t quotes = 0;
    for (size_t at = first_entry.find("\u201c"); at != std::string::npos;
         at = first_entry.find("\u201c", at + 1))
        ++quotes;
    EXPECT_EQ(quotes, 3u);
    EXPECT_THAT(text, Not(HasSubstr("Fourth text")));
    // TAILEND begins at character 300 of the long review and would appear if the quote were not
    // cut at 240.
    EXPECT_THAT(text, Not(HasSubstr("TAILEND")));

    // The charts' words: their titles, the quadrants, the issues (not the suggestion) and the
    // bands.
    const size_t overview = text.find("Priority Overview");
    // The part between the two headings holds the charts' words. Without this cut the suggestion's
    // own entry further down would make the "Dark mode" check below fail.
    const std::string charts = text.substr(overview, text.find("Priority Issues") - overview);
    // The scores 90, 75 and 55 fill three bands, yet the fourth, "Low (under 50)", is expected
    // too: the legend names a band even when no issue falls into it.
    for (const char* expected :
         {"Priority matrix", "Mentions per issue", "Plan", "Act now", "Watch", "Quick fixes",
          "Urgency", "1. Checkout fails with card errors", "2. Slow search",
          "3. Login emails arrive late", "Critical (85+)", "High (70\u201384)",
          "Medium (50\u201369)", "Low (under 50)"}) {
        EXPECT_THAT(charts, HasSubstr(expected));
    }
    EXPECT_THAT(charts, Not(HasSubstr("Dark mode")));
}

// A word's box on the page, in points, from pdftotext's word boxes.
struct WordBox {
    // y grows downwards from the top of the page, as the rows of an image do, so y_min is the
    // upper edge and a smaller y lies higher.
    double x_min = 0;
    double y_min = 0;
    double x_max = 0;
    double y_max = 0;
};

// Returns the first box whose whole text is the word. The word becomes part of the pattern as it
// is, so it must hold no characters with a meaning in a regular expression. It must also be a
// single word, since each box holds one: "Act now" has to be looked up by "Act" or "now".
WordBox word_box(const std::string& boxes, const std::string& word) {
    const std::regex pattern(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">" +
        word + "</word>");
    std::smatch match;
    // Throwing ends the test with the boxes in its message. An empty box would instead send the
    // later checks to the page's corner.
    if (!std::regex_search(boxes, match, pattern))
        throw std::runtime_error("no word " + word + " in\n" + boxes);
    return WordBox{std::stod(match[1].str()), std::stod(match[2].str()), std::stod(match[3].str()),
                   std::stod(match[4].str())};
}

// Where the pixels of one colour lie in a part of the page: how many, their middle and their
// extent across, in points.
struct ColourSpread {
    // With no pixel found all four stay 0, which looks like a place at the top left corner. Check
    // pixels before trusting the others.
    int pixels = 0;
    double mean_x = 0;
    double mean_y = 0;
    double width = 0;
};

// Walks over the pixels of the area and gathers those the test function accepts. The area is in
// points and must lie within the page, since its bounds are turned into pixel positions without
// being clipped to the image.
ColourSpread spread(const testing::PageImage& image, const WordBox& area,
                    const std::function<bool(int, int, int)>& is_colour) {
    // A point is 1/72 inch. At a resolution of 100 this gives about 1.39 pixels per point, so x =
    // 72 points is pixel column 100; dividing by the scale leads back.
    const double scale = image.resolution / 72.0;
    ColourSpread found;
    // Start values beyond any page, so the first matching pixel replaces both.
    double left = 1e9;
    double right = -1e9;
    for (int y = static_cast<int>(area.y_min * scale); y < static_cast<int>(area.y_max * scale);
         ++y) {
        for (int x = static_cast<int>(area.x_min * scale); x < static_cast<int>(area.x_max * scale);
             ++x) {
            const auto [r, g, b] = image.at(x, y);
            if (!is_colour(r, g, b)) continue;
            ++found.pixels;
            // Holds a sum until the loops end and becomes the mean below.
            found.mean_x += x / scale;
            found.mean_y += y / scale;
            left = std::min(left, x / scale);
            right = std::max(right, x / scale);
        }
    }
    // Skipping this for an empty result avoids a division by zero and keeps the start values of
    // left and right from turning into a width of minus two billion.
    if (found.pixels > 0) {
        found.mean_x /= found.pixels;
        found.mean_y /= found.pixels;
        found.width = right - left;
    }
    return found;
}

// The band colours, also where a dot lets some white through; the page's text is none of them.
bool reddish(int r, int g, int b) {
    // Black text fails on red and white paper fails on green and blue. Green and blue must be
    // within 30 of each other, while orange asks for green to exceed blue by more than 40, so no
    // pixel counts as both.
    return r > 190 && g < 110 && b < 110 && std::abs(g - b) < 30;
}
bool orange(int r, int g, int b) {
    // The difference between green and blue sets it apart from red, and the upper limit on green
    // from a bright yellow.
    return r > 200 && g >= 100 && g <= 170 && b < 100 && g - b > 40;
}
bool yellow(int r, int g, int b) {
    // Needs strong red and green with weak blue. White and light grey have all three strong and
    // fail on blue.
    return r > 190 && g > 150 && b < 110 && r - b > 100;
}

TEST_F(Exports, TheChartsPlaceEachIssueByUrgencyAndImpactAndMeasureItsMentions) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    const std::string file_id = store_analysed_file();
    make_exports_folder();
    window_.answer_save_with(out("charts.pdf").string());
    ASSERT_EQ(api_->export_dashboard(Json{{"file_id", file_id}})["status"], "success");

    // The matrix's square from its quadrant names, the bars beside it at the same height.
    const std::string boxes = testing::pdf_word_boxes(out("charts.pdf"));
    // The quadrant names mark the corners: Plan at the top left, the end of "Act now" at the top
    // right and Watch at the bottom left. The square is measured from these words, so the test
    // keeps working when the charts move on the page, but renaming a quadrant breaks it.
    const WordBox plan = word_box(boxes, "Plan");
    const WordBox act_now = word_box(boxes, "now");
    const WordBox watch = word_box(boxes, "Watch");
    const WordBox matrix{plan.x_min - 4, plan.y_min - 8, act_now.x_max + 4, watch.y_max + 4};
    // Begins 12 points right of the last word, clear of the square, and ends 30 points before the
    // page's right edge. Dots and bars share their colours, so the two areas must not overlap.
    const WordBox bars{act_now.x_max + 12, matrix.y_min, pdf::kA4Width - 30, matrix.y_max};
    const double middle_x = (matrix.x_min + matrix.x_max) / 2;
    const double middle_y = (matrix.y_min + matrix.y_max) / 2;
    // The words may come from any page but the pixels come from page 1, so the charts have to stay
    // on the first page for the two to fit.
    const testing::PageImage image = testing::pdf_page_image(out("charts.pdf"), 1, 100);

    // Checkout (critical; urgency 9, impact 8.5) acts now, search (high; 2, 7) is planned and the
    // login emails (medium; 8, 2) are a quick fix.
    const ColourSpread critical = spread(image, matrix, reddish);
    const ColourSpread high = spread(image, matrix, orange);
    const ColourSpread medium = spread(image, matrix, yellow);
    // Must come before the comparisons. A colour that was not found has its mean at 0, and "left
    // of the middle" or "above the middle" would then hold for a dot that was never drawn.
    for (const ColourSpread* dot : {&critical, &high, &medium}) ASSERT_GT(dot->pixels, 10);
    // Urgency grows to the right and impact upwards. As y counts from the top, a high impact means
    // a mean_y below middle_y.
    EXPECT_GT(critical.mean_x, middle_x);
    EXPECT_LT(critical.mean_y, middle_y);
    EXPECT_LT(high.mean_x, middle_x);
    EXPECT_LT(high.mean_y, middle_y);
    EXPECT_GT(medium.mean_x, middle_x);
    EXPECT_GT(medium.mean_y, middle_y);

    // One bar per issue in its band's colour, as long as its mentions: 12, 2 and 5.
    const ColourSpread checkout = spread(image, bars, reddish);
    const ColourSpread search = spread(image, bars, orange);
    const ColourSpread login = spread(image, bars, yellow);
    for (const ColourSpread* bar : {&checkout, &search, &login}) ASSERT_GT(bar->pixels, 10);
    // Comparing widths with each other makes the test independent of the chart's scale, but it
    // holds only for bars that start at zero. The search bar should be about 0.17 and the login
    // bar about 0.42 of the checkout bar; 0.05 allows for whole pixels.
    EXPECT_NEAR(search.width / checkout.width, 2.0 / 12.0, 0.05);
    EXPECT_NEAR(login.width / checkout.width, 5.0 / 12.0, 0.05);
    EXPECT_LT(checkout.mean_y, search.mean_y);  // highest priority first
    EXPECT_LT(search.mean_y, login.mean_y);
}

TEST_F(Exports, ALongReportFlowsOverPagesAndKeepsEveryRecord) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    IssueClusters many;
    // The scores fall from 100 to 41, each used once, so record i must get rank i + 1 with no ties
    // to settle.
    for (int i = 0; i < 60; ++i) {
        many.push_back(testing::record(
            Json{{"topic", "Issue number " + std::to_string(i)},
                          {"reasoning", "Because customers keep telling us so in many words."},
                          {"recommended_action", "Do the obvious thing."},
                          {"priority_score", 100 - i}}));
    }
    // A file id of its own keeps the fixture records out of this report.
    save_clusters(many, "many");
    make_exports_folder();
    window_.answer_save_with(out("long.pdf").string());
    ASSERT_EQ(api_->export_dashboard(Json{{"file_id", "many"}})["status"], "success");
    EXPECT_GT(testing::pdf_page_count(out("long.pdf")), 1);
    fs::create_directories(VEXTORA_PICTURE_DIR);
    testing::render_pdf_page(out("long.pdf"), 2,
                             fs::path(VEXTORA_PICTURE_DIR) / "export-report-page-2.png");
    const std::string text = testing::pdf_text(out("long.pdf"));
    EXPECT_THAT(text, HasSubstr("1. Issue number 0 (Score: 100/100)"));
    // The last record proves that nothing was lost at a page break: i = 59 gives rank 60 and a
    // score of 100 - 59 = 41.
    EXPECT_THAT(text, HasSubstr("60. Issue number 59 (Score: 41/100)"));
}

TEST_F(Exports, TheTextReportHasExactlyItsLines) {
    // Starts after the line with the time, the one part that changes between runs, and is compared
    // to the end, so the missing line feed after the last rule is part of the format. Markup and
    // formulas stay as they are in plain text. A text's line break becomes a blank, and "Original
    // texts:" has no count when none is left out. The records come without a source, so there is
    // no file part and no facts behind the quotes.
    const std::string expected_after_time =
        "============================================================\n"
        "\n"
        "Total Feedback Items: 21\n"
        "Clusters Identified: 4\n"
        "High Priority Issues: 2\n"
        "\n"
        "------------------------------------------------------------\n"
        "PRIORITY ISSUES\n"
        "------------------------------------------------------------\n"
        "\n"
        "1. Checkout fails with <b>card</b> errors (Score: 90/100)\n"
        "   Status: Open\n"
        "   Category: Immediate Action Required | Frequency: 12 | AI Confidence: 56%\n"
        "   Why this matters: Payments are lost.\n"
        "   Recommended action: Fix the card form.\n"
        "   Original texts:\n"
        "     \u201c=HYPERLINK(\"http://evil\")\u201d\n"
        "     \u201cCard, declined \"again\"\u201d\n"
        "     \u201cline break\u201d\n"
        "----------------------------------------\n"
        "\n"
        "2. Slow search (Score: 75/100)\n"
        "   Status: Open\n"
        "   Category: N/A | Frequency: 2 | AI Confidence: 95%\n"
        "----------------------------------------\n"
        "\n"
        "3. Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e (Score: 60/100)\n"
        "   Status: Open\n"
        "   Category: Strategic Improvements | Frequency: 3 | AI Confidence: 95%\n"
        "   Recommended action: Look into it.\n"
        "   Original texts:\n"
        "     \u201c-5 stars, awful\u201d\n"
        "----------------------------------------\n"
        "\n"
        "4. Dark mode (Score: 60/100)\n"
        "   Status: Open\n"
        "   Category: Community Suggestions | Frequency: 4 | AI Confidence: 80%\n"
        "   Why this matters: Users ask for it.\n"
        "   Recommended action: Add a dark theme.\n"
        "   Original texts:\n"
        "     \u201c@night please\u201d\n"
        "----------------------------------------";
    // The export set: the issues in store order, then the suggestion.
    IssueClusters records = load_clusters(kFileId);
    // The suggestion goes in last, which matters for the tie at 60: the report is expected to keep
    // the app crash ahead of "Dark mode".
    for (auto& suggestion : load_clusters(kFileId, std::nullopt, true))
        records.push_back(suggestion);

    // A lower-case ".pdf" is replaced, because the file holds text; any other name is the user's
    // choice and stays, even ".PDF".
    static const struct {
        const char* name;
        const char* destination;
        const char* written;
    } kCases[] = {
        {"a .pdf ending becomes .txt", "report.pdf", "report.txt"},
        {"upper case stays", "report.PDF", "report.PDF"},
        {"no ending stays", "report", "report"},
    };
    make_exports_folder();
    for (const auto& c : kCases) {
        // The function returns the path it really wrote to, which can differ from the one it was
        // given. Callers have to use the returned path.
        const fs::path written = api_->_generate_text_report(records, out(c.destination).string());
        EXPECT_EQ(written, out(c.written)) << c.name;
        const std::string text = read_text(out(c.written));
        const std::string head =
            "============================================================\n"
            "VEXTORA \u2014 AI FEEDBACK ANALYSIS REPORT\n"
            "Generated: ";
        // Fatal because the positions below are counted from the end of this head and would mean
        // nothing without it.
        ASSERT_TRUE(text.starts_with(head)) << text;
        const size_t time_end = text.find('\n', head.size());
        EXPECT_THAT(
            text.substr(head.size(), time_end - head.size()),
            ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
        EXPECT_EQ(text.substr(time_end + 1), expected_after_time) << c.name;
        EXPECT_EQ(logged().back(), "Note: cairo and Pango not installed. Exported as text to " +
                                       out(c.written).string());
    }
    // The first case asked for this name; the text must have gone to report.txt without leaving
    // anything under the old one.
    EXPECT_FALSE(fs::exists(out("report.pdf")));
}

TEST_F(Exports, TheTextReportTellsWhereTheFeedbackCameFromWithoutTheCharts) {
    const std::string file_id = store_analysed_file();
    make_exports_folder();
    // The source is what adds the file, period, engine and funnel lines and the facts behind each
    // quote. It must belong to the same file as the records.
    const fs::path written = api_->_generate_text_report(
        export_set(file_id, std::nullopt), out("sourced.txt").string(), report_source(file_id));
    const std::string text = read_text(written);
    // Compared exactly from the summary's last line to the end. The priority issues follow
    // directly on the source lines, which shows that the charts leave no heading behind. The text
    // with a double blank and a tab must read "Line break in text", so the folding is the report's
    // own work.
    const std::string expected_after_summary =
        "High Priority Issues: 2\n"
        "\n"
        "File: reviews.csv\n"
        "Feedback from 2026-08-15 to 2026-10-05\n"
        "Analysed with the local engine\n" +
        describe_funnel(analysed_funnel()) +
        "\n"
        "\n"
        "------------------------------------------------------------\n"
        "PRIORITY ISSUES\n"
        "------------------------------------------------------------\n"
        "\n"
        "1. Checkout fails with card errors (Score: 90/100)\n"
        "   Status: Open\n"
        "   Category: Immediate Action Required | Frequency: 12 | AI Confidence: 90%\n"
        "   Why this matters: Payments are lost.\n"
        "   Recommended action: Fix the card form.\n"
        "   Original texts (3 of 5):\n"
        "     \u201c" +
        cut_review() +
        "\u201d \u2014 2026-09-03 \u00b7 \u2605 1 \u00b7 App Store\n"
        "     \u201c"
        "Card declined again\u201d \u2014 2026-10-02 \u00b7 \u2605 2 \u00b7 Google Play\n"
        "     \u201cLine break in text\u201d\n"
        "----------------------------------------\n"
        "\n"
        "2. Slow search (Score: 75/100)\n"
        "   Status: Dismissed\n"
        "   Category: Strategic Improvements | Frequency: 2 | AI Confidence: 80%\n"
        "   Why this matters: Search takes ten seconds.\n"
        "   Recommended action: Index the catalogue.\n"
        "   Original texts:\n"
        "     \u201cSearch is so slow\u201d \u2014 Support email\n"
        "----------------------------------------\n"
        "\n"
        "3. Login emails arrive late (Score: 55/100)\n"
        "   Status: In progress\n"
        "   Category: Quick Wins | Frequency: 5 | AI Confidence: 70%\n"
        "   Original texts:\n"
        "     \u201cThe login email took an hour\u201d \u2014 2026-09-20 \u00b7 \u2605 4.5\n"
        "     \u201cStill waiting for the code\u201d\n"
        "----------------------------------------\n"
        "\n"
        "4. Dark mode (Score: 40/100)\n"
        "   Status: Open\n"
        "   Category: Community Suggestions | Frequency: 4 | AI Confidence: 80%\n"
        "   Original texts:\n"
        "     \u201c@night please\u201d \u2014 2026-10-05\n"
        "----------------------------------------";
    const size_t summary = text.find("High Priority Issues: 2\n");
    // Without this check a missing line would give npos to substr, which throws and hides the
    // report's text.
    ASSERT_NE(summary, std::string::npos) << text;
    EXPECT_EQ(text.substr(summary), expected_after_summary);
}

TEST_F(Exports, WithoutThePdfWriterTheReportIsWrittenAsText) {
    // The counterpart of the PDF tests: a build runs either those or this one, so both builds are
    // needed to cover the two paths.
    if (pdf::available()) GTEST_SKIP() << "built with the PDF writer";
    make_exports_folder();
    window_.answer_save_with(out("report.pdf").string());
    const Json result = api_->export_dashboard(filter_);
    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["filename"], "report.txt");
    // The type stays "PDF" although the file is text: it tells which export was asked for, and the
    // filename tells what was written.
    EXPECT_EQ(result["export"]["type"], "PDF");
    EXPECT_FALSE(fs::exists(out("report.pdf")));
    EXPECT_THAT(read_text(out("report.txt")),
                HasSubstr("1. Checkout fails with <b>card</b> errors (Score: 90/100)"));
    const std::vector<std::string> messages = logged();
    // Two entries are expected in this order: the note about the fallback comes from writing the
    // text report, the export's own message after it. Both name the .txt file.
    EXPECT_THAT(std::vector<std::string>(messages.end() - 2, messages.end()),
                ElementsAre("Note: cairo and Pango not installed. Exported as text to " +
                                out("report.txt").string(),
                            "Exported PDF report to " + out("report.txt").string()));
}

// Compares the whole file, so the order of columns, the quoting and the line ends are all fixed
// here. The record with rank 1 has three feedback rows and facts for just the first of them; the
// others have none, to show how missing facts are written.
TEST_F(Exports, TheCsvFileHoldsEveryRecordByRankWithSafeFields) {
    // Row 0 came with its date, rating, source and reference.
    testing::execute_sql(
        "INSERT INTO feedback_rows (file_id, row_index, row_id, date, rating, source) "
        "VALUES (?, 0, 'R-1', '2026-10-02', 1.0, 'App Store')",
        {kFileId});
    make_exports_folder();
    window_.answer_save_with(out("data.csv").string());  // one path as text
    const Json result = api_->call("export_csv", Json::array({filter_}));
    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["message"], "CSV data exported successfully!");
    EXPECT_EQ(result["filename"], "data.csv");
    EXPECT_EQ(result["export"]["type"], "CSV");
    EXPECT_EQ(result["export"]["count"], 4);
    EXPECT_EQ(logged().back(), "Exported CSV data to " + out("data.csv").string());

    // The file opens with the UTF-8 byte order mark and ends its records with CR LF. A field is
    // quoted when it holds a comma, a quote or a line break, and its quotes are doubled. A leading
    // =, - or @ gets an apostrophe so that a spreadsheet shows text and doesn't calculate.
    // "2026-10-02, , " keeps a place for each of the rows 0, 3 and 7; with no facts at all the
    // field is empty. The status is the stored word, "pending", where the reports say "Open".
    const std::string expected =
        "\xEF\xBB\xBF"
        "Topic,Issue Type,Category,Priority Score,Frequency,Criticality,Urgency,Impact,AI "
        "Confidence,Reasoning,"
        "Recommended Action,Status,Feedback IDs,Original Texts,Dates,Ratings,Sources,References\r\n"
        "Checkout fails with <b>card</b> errors,Bug,Immediate Action "
        "Required,90,12,9,9,8.5,56%,Payments are lost.,"
        "Fix the card form.,pending,\"0, 3, 7\","
        "\"'=HYPERLINK(\"\"http://evil\"\") | Card, declined \"\"again\"\" | line\nbreak\","
        "\"2026-10-02, , \",\"1, , \",\"App Store, , \",\"R-1, , \"\r\n"
        "Slow search,,,75,2,0,0,0,95%,,,pending,,,,,,\r\n"
        "Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e,Bug,Strategic "
        "Improvements,60,3,5,6,4,95%,,Look into it.,"
        "pending,1,\"'-5 stars, awful\",,,,\r\n"
        "Dark mode,Feature Suggestion,Community Suggestions,60,4,3,4,5,80%,Users ask for it.,Add a "
        "dark theme.,"
        "pending,2,'@night please,,,,\r\n";
    EXPECT_EQ(read_text(out("data.csv")), expected);
}

TEST_F(Exports, TheTextsCsvHasOneRowPerOriginalTextWithItsIssueAndItsRow) {
    const std::string file_id = store_analysed_file();
    make_exports_folder();
    window_.answer_save_with(out("texts.csv").string());
    const Json result = api_->call("export_texts_csv", Json::array({Json{{"file_id", file_id}}}));
    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["message"], "Texts exported successfully!");
    EXPECT_EQ(window_.last_suggested_name(), "Vextora_Texts.csv");
    EXPECT_EQ(result["export"]["type"], "CSV");
    EXPECT_EQ(logged().back(), "Exported the texts CSV to " + out("texts.csv").string());
    // The texts export joins the same list as the other two, newest first.
    EXPECT_EQ(api_->get_recent_exports()[0]["filename"], "texts.csv");

    // By rank, with the statuses as the page words them, each text beside its row's facts.
    const std::string expected =
        "\xEF\xBB\xBF"
        "Issue Rank,Topic,Status,Date,Rating,Source,Reference,Text\r\n"
        "1,Checkout fails with card errors,Open,2026-09-03,1,App Store,," +
        long_review() +
        "\r\n"
        "1,Checkout fails with card errors,Open,2026-10-02,2,Google Play,,Card declined again\r\n"
        "1,Checkout fails with card errors,Open,,,,,\"Line\nbreak  in\ttext\"\r\n"
        "1,Checkout fails with card errors,Open,2026-08-15,,,,Fourth text\r\n"
        "1,Checkout fails with card errors,Open,,,,,Fifth text\r\n"
        "2,Slow search,Dismissed,,,Support email,,Search is so slow\r\n"
        "3,Login emails arrive late,In progress,2026-09-20,4.5,,,The login email took an hour\r\n"
        "3,Login emails arrive late,In progress,,,,,Still waiting for the code\r\n"
        "4,Dark mode,Open,2026-10-05,,,,'@night please\r\n";
    // Texts are whole here: the long review keeps its TAILEND and the line break and tab stay, in
    // quotes. A text belongs to the row at the same position in feedback_indices, so "Fourth text"
    // gets the date of row 3. Five texts give five rows although the frequency is 12, since a row
    // stands for a stored text and not for a mention.
    EXPECT_EQ(read_text(out("texts.csv")), expected);

    // The status filter narrows it like every export.
    window_.answer_save_with(out("dismissed.csv").string());
    // The filter takes the stored word "dismissed", while the file itself shows "Dismissed".
    ASSERT_EQ(api_->export_texts_csv(Json{{"file_id", file_id}, {"status", "dismissed"}})["status"],
              "success");
    // The header and the one text of "Slow search". Counting lines works because that text has no
    // line break of its own.
    EXPECT_EQ(lines_of(read_text(out("dismissed.csv"))).size(), 2u);
}

// One issue with more texts than a spreadsheet cell holds, one text longer than a cell.
TEST_F(Exports, NoCellOutgrowsASpreadsheetAndEachSaysWhatItLeftOut) {
    // Rows and texts grow together, entry k of one belonging to entry k of the other. The first
    // text has 40,000 characters, and the other 2,999 with their separators come to about 83,000
    // more, so both a single text and the joined cell exceed the limit.
    std::vector<std::int64_t> rows;
    std::vector<std::string> texts;
    texts.push_back(std::string(40'000, 'x'));
    rows.push_back(0);
    for (std::int64_t k = 1; k < 3'000; ++k) {
        rows.push_back(k);
        texts.push_back("Refund never arrived " + std::to_string(k));
    }
    IssueClusters records = testing::records({Json{{"topic", "Refunds"},
                                                   {"feedback_indices", rows},
                                                   {"original_texts", texts},
                                                   {"frequency", 3'000},
                                                   {"status", "resolved"},
                                                   {"priority_score", 80}}});
    make_exports_folder();
    // The writers are called directly with records that were never stored, so neither the database
    // nor the dialog takes part.
    write_csv_data(records, out("data.csv"));
    // The list has one flag for each record. Together with the status "resolved", the flag makes
    // the Status column read "Reopened?", as checked below.
    write_texts_csv(records, {true}, out("texts.csv"));

    // Read back with the application's own CSV reader, which undoes the quoting, so the lengths
    // below are those of the cells and not of the raw file.
    const Table data = read_csv(read_text(out("data.csv")), "data.csv");
    ASSERT_EQ(data.row_count(), 1u);
    // Columns count from 0: 12 is Feedback IDs and 13 is Original Texts. A new column before them
    // shifts both.
    const std::string ids(*data.cell(0, 12));
    const std::string originals(*data.cell(0, 13));
    // The limit is in characters, while size() counts bytes; the ellipsis alone takes three bytes.
    for (const std::string* cell : {&ids, &originals})
        EXPECT_LE(unicode::length(*cell), kCsvCellLimit);
    // The long first text is cut, every other text left out is counted.
    EXPECT_TRUE(originals.starts_with(std::string(1'000, 'x'))) << originals.substr(0, 40);
    // The cut first text uses up the cell, so the other 2,999 are counted and the note points to
    // the file that has them. The note itself has to fit within the limit too.
    EXPECT_TRUE(
        originals.ends_with(" | \u2026 and 2,999 more texts (one row each in the texts CSV)"))
        << originals.substr(originals.size() - 80);
    EXPECT_TRUE(ids.starts_with("0, 1, 2, ")) << ids.substr(0, 40);
    // The numbers 0 to 2999 take 10,890 digits and 5,998 characters of separators, 16,888 in all.
    // That fits, so no note about left-out numbers may appear.
    EXPECT_TRUE(ids.size() > 10'000 && ids.find(" more row numbers") == std::string::npos)
        << "all 3,000 fit";

    const Table rows_of_texts = read_csv(read_text(out("texts.csv")), "texts.csv");
    ASSERT_EQ(rows_of_texts.row_count(), 3'000u);
    EXPECT_EQ(rows_of_texts.cell(0, 2), "Reopened?");
    // Column 7 is Text. Even with one row for each text a single long one can exceed a cell, so it
    // is cut and the note gives its full length.
    const std::string cut(*rows_of_texts.cell(0, 7));
    EXPECT_LE(unicode::length(cut), kCsvCellLimit);
    EXPECT_TRUE(cut.ends_with("[\u2026 cut here: the text runs to 40,000 characters]"))
        << cut.substr(cut.size() - 60);
    // The last row is text 2999, whole: a long neighbour doesn't shorten or drop the others.
    EXPECT_EQ(rows_of_texts.cell(2'999, 7), "Refund never arrived 2999");
}

TEST_F(Exports, TheLatestExportIsListedFirstAndTheListOutlivesTheWindow) {
    make_exports_folder();
    window_.answer_save_with(out("first.csv").string());
    ASSERT_EQ(api_->export_csv(filter_)["status"], "success");
    // A dialog may answer with several paths. The first is used and the others are left alone,
    // which the missing ignored.pdf confirms.
    window_.answer_save_with(
        Json::array({out("second.pdf").string(), out("ignored.pdf").string()}));
    ASSERT_EQ(api_->export_dashboard(filter_)["status"], "success");
    EXPECT_FALSE(fs::exists(out("ignored.pdf")));

    const Json recent = api_->call("get_recent_exports", Json::array());
    ASSERT_EQ(recent.size(), 2u);
    // Without the PDF writer the same export ends as text, and the list must name the file that
    // was written.
    EXPECT_EQ(recent[0]["filename"], pdf::available() ? "second.pdf" : "second.txt");
    EXPECT_EQ(recent[1]["filename"], "first.csv");
    std::vector<std::string> keys;
    // ElementsAre also checks the order. These keys are not in alphabetical order, so they must
    // come out as they were put in.
    for (const auto& [key, value] : recent[0].items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("filename", "path", "type", "time", "count", "exists"));

    // A new start of the window finds the list as it was; a file moved away since says so.
    fs::remove(out("first.csv"));
    // A new Api with nothing carried over from the old one but the files in the root: what it
    // lists must have been read from storage. It needs its own sign-in.
    Api restarted;
    restarted.set_window(&window_);
    ASSERT_TRUE(restarted.login("admin", "correct horse").is_string());
    const Json after = restarted.get_recent_exports();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["exists"], true);
    // The entry stays in the list after its file was removed; whether the file is there is looked
    // up again for the answer.
    EXPECT_EQ(after[1]["exists"], false);

    // Only a listed file opens, and only while it is there.
    const std::string pdf_path = after[0]["path"];
    // The second argument chooses between opening the file and showing its folder. The fake window
    // notes the latter as "folder of " and the path.
    EXPECT_EQ(restarted.open_export(pdf_path, false), (Json{{"status", "success"}}));
    EXPECT_EQ(restarted.open_export(pdf_path, true), (Json{{"status", "success"}}));
    EXPECT_EQ(window_.opened(), (std::vector<std::string>{pdf_path, "folder of " + pdf_path}));
    EXPECT_EQ(restarted.open_export(out("first.csv").string(), false)["message"],
              out("first.csv").string() + " was moved or deleted.");
    ::testing::internal::CaptureStdout();
    // This path is refused because it isn't in the list, whether or not such a file exists. What
    // the call prints is caught and dropped to keep the test's output readable.
    EXPECT_EQ(restarted.open_export("/usr/bin/xterm", false)["message"], "Not a recent export: /usr/bin/xterm");
    ::testing::internal::GetCapturedStdout();
    // Still the two from before: neither the missing file nor the unlisted one got as far as the
    // window.
    EXPECT_EQ(window_.opened().size(), 2u);
}

TEST_F(Exports, TheListKeepsTheNewestFifty) {
    make_exports_folder();
    // Two more than the list holds. Exports 0 and 1 drop out, so data-51 comes first and data-2
    // last.
    for (int i = 0; i < 52; ++i) {
        window_.answer_save_with(out("data-" + std::to_string(i) + ".csv").string());
        ASSERT_EQ(api_->export_csv(filter_)["status"], "success");
    }
    const Json recent = api_->get_recent_exports();
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent.front()["filename"], "data-51.csv");
    EXPECT_EQ(recent.back()["filename"], "data-2.csv");
}

TEST_F(Exports, AFailedExportSaysWhyAndIsNeitherLoggedNorListed) {
    // Two kinds of failure for each export: a destination whose folder doesn't exist, and a filter
    // of the wrong JSON type, a text or a list in place of a map. Both must come back as an error
    // answer and not as an exception.
    static const struct {
        const char* name;
        const char* operation;
        Json filter;
        const char* console_start;
    } kCases[] = {
        {"pdf into a missing folder", "export_dashboard", Json{{"file_id", kFileId}},
         "Export PDF error: "},
        {"csv into a missing folder", "export_csv", Json{{"file_id", kFileId}},
         "Export CSV error: "},
        {"pdf with a filter that is not a map", "export_dashboard", Json("a file id"),
         "Export PDF error: "},
        {"csv with a filter that is not a map", "export_csv", Json::array({kFileId}),
         "Export CSV error: "},
    };
    const std::string destination = (root_.path() / "no such folder" / "out.file").string();
    // One answer serves all four cases, as the fake window is scripted once before the loop.
    window_.answer_save_with(destination);
    for (const auto& c : kCases) {
        ::testing::internal::CaptureStdout();
        const Json result = api_->call(c.operation, Json::array({c.filter}));
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result["status"], "error") << c.name;
        // Fatal because the next line reads the message as text.
        ASSERT_TRUE(result["message"].is_string()) << c.name;
        // The page and the console must give the same reason; the console adds the operation in
        // front and a line feed. The reason's own wording is left open.
        EXPECT_EQ(console, c.console_start + result["message"].get<std::string>() + "\n") << c.name;
    }
    EXPECT_EQ(api_->get_recent_exports(), Json::array());
    // Looks for "Export" and not "Exported", so an error line in the activity log would fail this
    // as well.
    EXPECT_THAT(read_text(LOG_FILE()), Not(HasSubstr("Export")));
    // The export must not create a missing folder by itself.
    EXPECT_FALSE(fs::exists(root_.path() / "no such folder"));
}

}  // namespace
}  // namespace vextora
