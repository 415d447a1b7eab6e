// The exports as the page uses them: the bridge with a real database in a temporary app root,
// a scripted save dialog at the edge, and the files it writes read back as a user would see
// them (the PDF through poppler's tools, the CSV and text files byte for byte).
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/pdf.h"
#include "support/fake_window.h"
#include "support/records.h"
#include "support/storage.h"
#include "support/pdf_tools.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;

const char* const kFileId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Three issues and a suggestion: a score shared by an issue and the suggestion, a confidence
// of 0.57, reasoning missing and empty, non-ASCII text, markup and formulas in the texts.
IssueClusters fixture_records() {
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

class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        IssueClusters records = fixture_records();
        save_clusters(records, kFileId);
        api_ = std::make_unique<Api>();
        api_->set_window(&window_);
        ASSERT_TRUE(api_->login("admin", "correct horse").is_string());
    }

    fs::path out(const std::string& name) const { return root_.path() / "exports" / name; }

    // The messages of the activity log file, oldest first.
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& line : lines_of(read_text(LOG_FILE())))
            messages.push_back(parse_json_text(line)["message"]);
        return messages;
    }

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

    testing::TempAppRoot root_;
    FakeWindow window_;
    std::unique_ptr<Api> api_;
    const Json filter_ = Json{{"file_id", kFileId}};
};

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
    for (const Json& filter :
         {Json(nullptr), Json::object(), Json{{"status", "pending"}},
          Json{{"file_id", "no-such-file"}}, Json{{"file_id", kFileId}, {"status", "resolved"}}}) {
        for (const char* operation : {"export_dashboard", "export_csv"}) {
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(api_->call(operation, Json::array({filter})),
                      (Json{{"status", "error"}, {"message", "No data to export"}}))
                << operation << " " << filter;
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << operation;
        }
    }
    EXPECT_EQ(window_.save_count(), 0);
}

TEST_F(Exports, ACancelledDialogOrNoWindowWritesNothingAndListsNothing) {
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
        EXPECT_EQ(window_.last_suggested_name(), "Vextora_Report.pdf");
        EXPECT_THAT(window_.last_filters(), ElementsAre("PDF Files (*.pdf)", "All Files (*.*)"));
        EXPECT_EQ(api_->export_csv(filter_), (Json{{"status", "cancelled"}})) << c.name;
        EXPECT_EQ(window_.last_suggested_name(), "Vextora_Data.csv");
        EXPECT_THAT(window_.last_filters(), ElementsAre("CSV Files (*.csv)", "All Files (*.*)"));
    }
    Api windowless;
    ASSERT_TRUE(windowless.login("admin", "correct horse").is_string());
    EXPECT_EQ(windowless.export_csv(filter_), (Json{{"status", "cancelled"}}));

    EXPECT_EQ(api_->get_recent_exports(), Json::array());
    std::vector<std::string> in_root;
    for (const auto& entry : fs::directory_iterator(root_.path()))
        in_root.push_back(entry.path().filename());
    EXPECT_THAT(in_root, ElementsAre("data"));
    EXPECT_THAT(read_text(LOG_FILE()), Not(HasSubstr("Exported")));
}

TEST_F(Exports, ThePdfReportShowsIssuesAndSuggestionsRankedWithTheirDetails) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    make_exports_folder();
    window_.answer_save_with(Json::array({out("report.pdf").string()}));
    const Json result = api_->call("export_dashboard", Json::array({filter_}));

    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["filename"], "report.pdf");
    EXPECT_EQ(result["message"], "PDF report generated successfully!");
    const Json& entry = result["export"];
    EXPECT_EQ(entry["filename"], "report.pdf");
    EXPECT_EQ(entry["path"], out("report.pdf").string());
    EXPECT_EQ(entry["type"], "PDF");
    EXPECT_EQ(entry["count"], 4);
    EXPECT_THAT(entry["time"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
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
        const size_t at = text.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << expected << "\n" << text;
        from = at + expected.size();
    }
    // Only the two records with a reasoning have the line.
    size_t reasons = 0;
    for (size_t at = text.find("Why this matters:"); at != std::string::npos;
         at = text.find("Why this matters:", at + 1)) {
        ++reasons;
    }
    EXPECT_EQ(reasons, 2u);
    const std::string fonts = testing::pdf_fonts(out("report.pdf"));
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Bold "));    // the rank lines
    EXPECT_THAT(fonts, HasSubstr("LiberationSans-Italic "));  // the labels
}

TEST_F(Exports, ALongReportFlowsOverPagesAndKeepsEveryRecord) {
    if (!pdf::available()) GTEST_SKIP() << "built without the PDF writer";
    IssueClusters many;
    for (int i = 0; i < 60; ++i) {
        many.push_back(testing::record(
            Json{{"topic", "Issue number " + std::to_string(i)},
                          {"reasoning", "Because customers keep telling us so in many words."},
                          {"recommended_action", "Do the obvious thing."},
                          {"priority_score", 100 - i}}));
    }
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
    EXPECT_THAT(text, HasSubstr("60. Issue number 59 (Score: 41/100)"));
}

TEST_F(Exports, TheTextReportHasExactlyItsLines) {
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
        "   Category: Immediate Action Required | Frequency: 12 | AI Confidence: 56%\n"
        "   Why this matters: Payments are lost.\n"
        "   Recommended action: Fix the card form.\n"
        "----------------------------------------\n"
        "\n"
        "2. Slow search (Score: 75/100)\n"
        "   Category: N/A | Frequency: 2 | AI Confidence: 95%\n"
        "----------------------------------------\n"
        "\n"
        "3. Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e (Score: 60/100)\n"
        "   Category: Strategic Improvements | Frequency: 3 | AI Confidence: 95%\n"
        "   Recommended action: Look into it.\n"
        "----------------------------------------\n"
        "\n"
        "4. Dark mode (Score: 60/100)\n"
        "   Category: Community Suggestions | Frequency: 4 | AI Confidence: 80%\n"
        "   Why this matters: Users ask for it.\n"
        "   Recommended action: Add a dark theme.\n"
        "----------------------------------------";
    // The export set: the issues in store order, then the suggestion.
    IssueClusters records = load_clusters(kFileId);
    for (auto& suggestion : load_clusters(kFileId, std::nullopt, true))
        records.push_back(suggestion);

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
        const fs::path written = api_->_generate_text_report(records, out(c.destination).string());
        EXPECT_EQ(written, out(c.written)) << c.name;
        const std::string text = read_text(out(c.written));
        const std::string head =
            "============================================================\n"
            "VEXTORA \u2014 AI FEEDBACK ANALYSIS REPORT\n"
            "Generated: ";
        ASSERT_TRUE(text.starts_with(head)) << text;
        const size_t time_end = text.find('\n', head.size());
        EXPECT_THAT(
            text.substr(head.size(), time_end - head.size()),
            ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
        EXPECT_EQ(text.substr(time_end + 1), expected_after_time) << c.name;
        EXPECT_EQ(logged().back(), "Note: cairo and Pango not installed. Exported as text to " +
                                       out(c.written).string());
    }
    EXPECT_FALSE(fs::exists(out("report.pdf")));
}

TEST_F(Exports, WithoutThePdfWriterTheReportIsWrittenAsText) {
    if (pdf::available()) GTEST_SKIP() << "built with the PDF writer";
    make_exports_folder();
    window_.answer_save_with(out("report.pdf").string());
    const Json result = api_->export_dashboard(filter_);
    ASSERT_EQ(result["status"], "success") << result;
    EXPECT_EQ(result["filename"], "report.txt");
    EXPECT_EQ(result["export"]["type"], "PDF");
    EXPECT_FALSE(fs::exists(out("report.pdf")));
    EXPECT_THAT(read_text(out("report.txt")),
                HasSubstr("1. Checkout fails with <b>card</b> errors (Score: 90/100)"));
    const std::vector<std::string> messages = logged();
    EXPECT_THAT(std::vector<std::string>(messages.end() - 2, messages.end()),
                ElementsAre("Note: cairo and Pango not installed. Exported as text to " +
                                out("report.txt").string(),
                            "Exported PDF report to " + out("report.txt").string()));
}

TEST_F(Exports, TheCsvFileHoldsEveryRecordInExportSetOrderWithSafeFields) {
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
        "Caf\u00e9 app crashes \u2014 \u65e5\u672c\u8a9e,Bug,Strategic "
        "Improvements,60,3,5,6,4,95%,,Look into it.,"
        "pending,1,\"'-5 stars, awful\",,,,\r\n"
        "Slow search,,,75,2,0,0,0,95%,,,pending,,,,,,\r\n"
        "Dark mode,Feature Suggestion,Community Suggestions,60,4,3,4,5,80%,Users ask for it.,Add a "
        "dark theme.,"
        "pending,2,'@night please,,,,\r\n";
    EXPECT_EQ(read_text(out("data.csv")), expected);
}

TEST_F(Exports, TheLatestExportIsListedFirstAndTheListOutlivesTheWindow) {
    make_exports_folder();
    window_.answer_save_with(out("first.csv").string());
    ASSERT_EQ(api_->export_csv(filter_)["status"], "success");
    window_.answer_save_with(
        Json::array({out("second.pdf").string(), out("ignored.pdf").string()}));
    ASSERT_EQ(api_->export_dashboard(filter_)["status"], "success");
    EXPECT_FALSE(fs::exists(out("ignored.pdf")));

    const Json recent = api_->call("get_recent_exports", Json::array());
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0]["filename"], pdf::available() ? "second.pdf" : "second.txt");
    EXPECT_EQ(recent[1]["filename"], "first.csv");
    std::vector<std::string> keys;
    for (const auto& [key, value] : recent[0].items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("filename", "path", "type", "time", "count", "exists"));

    // A new start of the window finds the list as it was; a file moved away since says so.
    fs::remove(out("first.csv"));
    Api restarted;
    restarted.set_window(&window_);
    ASSERT_TRUE(restarted.login("admin", "correct horse").is_string());
    const Json after = restarted.get_recent_exports();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["exists"], true);
    EXPECT_EQ(after[1]["exists"], false);

    // Only a listed file opens, and only while it is there.
    const std::string pdf_path = after[0]["path"];
    EXPECT_EQ(restarted.open_export(pdf_path, false), (Json{{"status", "success"}}));
    EXPECT_EQ(restarted.open_export(pdf_path, true), (Json{{"status", "success"}}));
    EXPECT_EQ(window_.opened(), (std::vector<std::string>{pdf_path, "folder of " + pdf_path}));
    EXPECT_EQ(restarted.open_export(out("first.csv").string(), false)["message"],
              out("first.csv").string() + " was moved or deleted.");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(restarted.open_export("/usr/bin/xterm", false)["message"], "Not a recent export: /usr/bin/xterm");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(window_.opened().size(), 2u);
}

TEST_F(Exports, TheListKeepsTheNewestFifty) {
    make_exports_folder();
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
    window_.answer_save_with(destination);
    for (const auto& c : kCases) {
        ::testing::internal::CaptureStdout();
        const Json result = api_->call(c.operation, Json::array({c.filter}));
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result["status"], "error") << c.name;
        ASSERT_TRUE(result["message"].is_string()) << c.name;
        EXPECT_EQ(console, c.console_start + result["message"].get<std::string>() + "\n") << c.name;
    }
    EXPECT_EQ(api_->get_recent_exports(), Json::array());
    EXPECT_THAT(read_text(LOG_FILE()), Not(HasSubstr("Export")));
    EXPECT_FALSE(fs::exists(root_.path() / "no such folder"));
}

}  // namespace
}  // namespace vextora
