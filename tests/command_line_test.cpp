// The command line as a user runs it: the real executable in a child process.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/fake_gemini_server.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::run_process;
using testing::TempAppRoot;
using testing::vextora_executable;

// Runs the real executable in a child process and compares its exit code, output and files with
// fixed expectations. The child gets the fixture's temporary root both as VEXTORA_HOME and as
// working directory, so its database lands in data/data.db there, and relative names such as
// feedback.csv or out.json resolve there too. The runs of one test share nothing but that folder:
// an analyze run has to store its results before summary, top-issues, export-report or files can
// show them. Status 0 stands for success, 1 for a command that could not deliver, 2 for arguments
// that were refused.
class CommandLine : public ::testing::Test {
protected:
    // Puts the executable in front, so run({"summary"}) starts it with the single argument
    // summary. Both parameters are copies, so a test can pass the same options to several runs. A
    // VEXTORA_HOME already in the options wins, because emplace leaves an existing key alone; the
    // working directory is overwritten in any case.
    ProcessResult run(std::vector<std::string> arguments, ProcessOptions options = {}) {
        arguments.insert(arguments.begin(), vextora_executable());
        options.environment.emplace("VEXTORA_HOME", root_.path().string());
        options.working_directory = root_.path();
        return run_process(arguments, options);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the analyses of
    // another, while the runs inside one test build on each other.
    TempAppRoot root_;
};

TEST_F(CommandLine, HelpListsTheCommandsInOrderAndPreparesTheDataDirectory) {
    // Whatever the root came with goes first, so the folder and database checked at the end must
    // come from the --help run itself.
    fs::remove_all(root_.path() / "data");
    const ProcessResult result = run({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    const std::string& help = result.out;
    EXPECT_NE(help.find("Vextora - Decision Intelligence Platform"), std::string::npos);
    EXPECT_NE(help.find("Available commands"), std::string::npos);
    // Each search starts where the previous hit began, which turns a list of plain searches into a
    // check of the order. Starting at the hit itself is enough, since no string of the list is a
    // prefix of another and two of them cannot match at the same place.
    size_t last = 0;
    for (const char* line : {"analyze", "Analyze a feedback file (CSV/JSON)", "summary",
                             "Show summary of analyzed feedback", "top-issues", "Show top priority issues",
                             "export-report", "Export report to JSON", "serve", "Run App"}) {
        const size_t at = help.find(line, last);
        // Has to stop the test: npos carried into the next search would make the remaining strings
        // look missing as well.
        ASSERT_NE(at, std::string::npos) << line << " missing or out of order in:\n" << help;
        last = at;
    }
    EXPECT_TRUE(fs::is_directory(root_.path() / "data"));
    EXPECT_TRUE(fs::is_regular_file(root_.path() / "data" / "data.db"));
}

TEST_F(CommandLine, ADatabaseThatCannotBeOpenedIsReportedAndTheCommandStillRuns) {
    // SQLite recognises its files by a fixed header, which a run of x bytes does not have. It then
    // refuses the file with the text expected below.
    root_.write_file("data/data.db", std::string(4096, 'x'));
    const ProcessResult result = run({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    // starts_with pins the place of the message too: on standard output, ahead of the help. The
    // status stays 0, so only this line tells that the database was not opened.
    EXPECT_TRUE(result.out.starts_with("Failed to init DB: file is not a database\n")) << result.out;
    EXPECT_NE(result.out.find("Available commands"), std::string::npos);
}

TEST_F(CommandLine, HelpOfOneCommandNamesItsArguments) {
    const ProcessResult analyze = run({"analyze", "--help"});
    EXPECT_EQ(analyze.exit_code, 0);
    EXPECT_NE(analyze.out.find("Path to the file to analyze"), std::string::npos) << analyze.out;
    const ProcessResult report = run({"export-report", "-h"});
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_NE(report.out.find("--output"), std::string::npos);
    EXPECT_NE(report.out.find("Output file path"), std::string::npos);
}

TEST_F(CommandLine, UsageErrorsEndWithStatusTwoBeforeAnythingRuns) {
    // An unknown command, a missing file argument, an option or value that export-report does not
    // take, and an engine that does not exist. The first case spells out its type because the type
    // of the whole list is deduced from it; a bare {"analyze"} has none to offer.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"frobnicate"}, {"analyze"}, {"export-report", "--format", "x"},
          {"analyze", "feedback.csv", "--engine", "chatgpt"}}) {
        const ProcessResult result = run(arguments);
        // feedback.csv is never written in this test. An analysis that got as far as loading it
        // would end with 1, as for missing.csv further down, so 2 shows that the arguments were
        // refused first.
        EXPECT_EQ(result.exit_code, 2) << arguments[0];
        EXPECT_FALSE(result.err.empty());
    }
}

TEST_F(CommandLine, ResultCommandsWithoutResultsSaySoAndWriteNothing) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"summary"}, {"top-issues"}, {"export-report", "--output", "out.json"}}) {
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exit_code, 1) << arguments[0];
        // Compares the whole output, so a heading or an empty table printed before the notice
        // would fail here.
        EXPECT_EQ(result.out, "No analysis results yet. Run 'vextora analyze FILE' first.\n") << arguments[0];
    }
    EXPECT_FALSE(fs::exists(root_.path() / "out.json"));
}

TEST_F(CommandLine, AnalyzeStoresResultsThatTheResultCommandsShow) {
    testing::FakeGeminiServer server;
    Json cluster = testing::sample_cluster("Login crash", {0});
    // This value comes back in parentheses behind the topic, in the output of analyze and again in
    // top-issues, which shows that it survives storage.
    cluster["issue_type"] = "Complaint";
    server.answer_by_default(testing::answer_with_clusters(Json::array({cluster})));
    // The two rows differ only in case and punctuation. They end up in one cluster, yet the
    // summary below still counts 2 items.
    root_.write_file("feedback.csv", "feedback\nThe app crashes when I log in\nthe app crashes when I log in!!\n");
    ProcessOptions options;
    options.environment["GEMINI_API_KEY"] = "test-key";
    options.environment["GEMINI_API_BASE_URL"] = server.base_url();

    // Only the analyze runs get the key and the server address. The result commands below run
    // without them and must manage with what is stored.
    const ProcessResult analysed = run({"analyze", "feedback.csv"}, options);
    EXPECT_EQ(analysed.exit_code, 0) << analysed.out << analysed.err;
    EXPECT_NE(analysed.out.find("1. Login crash (Complaint)"), std::string::npos) << analysed.out;
    const size_t id_line = analysed.out.rfind("Results stored under file id ");
    ASSERT_NE(id_line, std::string::npos);
    // 29 is the length of the searched text "Results stored under file id ", and the id is taken
    // as the 36 characters behind it. The next check expects a full stop right after those, so an
    // id of another length fails there.
    const std::string file_id = analysed.out.substr(id_line + 29, 36);

    // The lines that the run adds follow the run's own output and the file id.
    EXPECT_NE(analysed.out.find("Results stored under file id " + file_id +
                                ".\nPersonal data replaced before sending: none found.\nThe numbers of this analysis: "),
              std::string::npos)
        << analysed.out;

    const ProcessResult summary = run({"summary"});
    EXPECT_EQ(summary.exit_code, 0);
    // Compared as a whole, blank lines included: a change to the layout of the summary has to be
    // made here as well.
    EXPECT_EQ(summary.out,
              "\nTotal Feedback Items Clustered: 2\nTotal Unique Clusters Identified: 1\n\n"
              "Category Breakdown:\n- Quick Wins: 1 cluster(s)\n\n");
    const ProcessResult top = run({"top-issues", "--file-id", file_id});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_NE(top.out.find("1. Login crash (Complaint)\nPriority: 56/100\nCategory: Quick Wins\n"), std::string::npos)
        << top.out;
    const ProcessResult report = run({"export-report", "--output", "out.json"});
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.out, "Report exported successfully to out.json\n");
    // Fixes the outer shape of the report: an array, indented by four spaces, whose entries begin
    // with the topic.
    EXPECT_TRUE(testing::read_text(root_.path() / "out.json").starts_with("[\n    {\n        \"topic\": \"Login crash\","));

    // Results do exist by now, so an unknown id must be answered with its own message and not with
    // the hint to run analyze first.
    const ProcessResult unknown = run({"summary", "--file-id", "no-such-analysis"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "No analysis stored under file id no-such-analysis.\n");
    const ProcessResult missing = run({"analyze", "missing.csv"}, options);
    EXPECT_EQ(missing.exit_code, 1);
    // The full output again: after the loading line and the error nothing else may follow, no
    // analysis and no file id.
    EXPECT_EQ(missing.out, "Loading data from missing.csv...\nFile missing.csv not found.\n");
}

TEST_F(CommandLine, WithoutAKeyTheLocalEngineGivesRealResultsAndNothingLeavesTheComputer) {
    root_.write_file("feedback.csv",
                     "feedback\nThe app crashes when I log in\nThe app crashes every time I log in\n"
                     "Crashes at login since the update\nPlease add a dark mode\nA dark mode would be nice\n");
    const ProcessResult analysed = run({"analyze", "feedback.csv"});
    EXPECT_EQ(analysed.exit_code, 0) << analysed.out << analysed.err;
    // One continuous piece of output, so the order is part of the check: the count of distinct
    // items, then the notice about the local engine, then the merging, with nothing printed in
    // between.
    EXPECT_NE(analysed.out.find("Deduplication merged 0 items. Distinct items to process: 5\n"
                                "No GEMINI_API_KEY set: analysing with the built-in local engine; no text leaves "
                                "this computer.\nMerging clusters across batches...\n"),
              std::string::npos)
        << analysed.out;
    EXPECT_EQ(analysed.out.find("Analyzing semantic batch"), std::string::npos);
    EXPECT_NE(analysed.out.find("TOP ISSUES\n\n1. "), std::string::npos) << analysed.out;
    EXPECT_NE(analysed.out.rfind("Results stored under file id "), std::string::npos);

    // --engine chooses for one run: here Gemini, whose missing key fails every batch.
    const ProcessResult gemini = run({"analyze", "feedback.csv", "--engine", "gemini"});
    // With no batch succeeding, the run ends with 1, and the reason stands on standard output
    // among the progress lines.
    EXPECT_EQ(gemini.exit_code, 1);
    EXPECT_NE(gemini.out.find("Error processing batch 1: GEMINI_API_KEY is not set."), std::string::npos) << gemini.out;
}

// Scripts list the stored analyses and read one's figures as JSON; the text forms stay as they are.
TEST_F(CommandLine, FilesListsTheAnalysesAndScriptsReadThemAsJson) {
    root_.write_file("first.csv", "feedback\nThe app crashes when I log in\nThe app crashes every time I log in\n"
                                  "Please add a dark mode\n");
    root_.write_file("second.csv", "feedback\nCheckout freezes when I pay\nCheckout freezes at the payment step\n"
                                   "Search finds nothing\nSearch results are empty\nExport to PDF is slow\n");
    EXPECT_EQ(run({"files"}).out, "No analysis results yet. Run 'vextora analyze FILE' first.\n");
    ASSERT_EQ(run({"analyze", "first.csv"}).exit_code, 0);
    // The same columns and another name: a product of its own, here named by the user.
    const ProcessResult named = run({"analyze", "second.csv", "--product", "Checkout app"});
    ASSERT_EQ(named.exit_code, 0);
    EXPECT_NE(named.out.find("Product: Checkout app (new)."), std::string::npos) << named.out;

    // The entire output goes through the parser, so a single line of ordinary text around the JSON
    // would fail the test.
    const Json files = Json::parse(run({"files", "--format", "json"}).out);
    // Must be an ASSERT: files is const, and indexing a const array past its end is undefined
    // behaviour, not a failed check.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["filename"], "second.csv");  // newest first
    EXPECT_EQ(files[1]["filename"], "first.csv");
    EXPECT_EQ(files[0]["engine"], "local");
    // One text for each data row of second.csv; the heading is not counted.
    EXPECT_EQ(files[0]["texts_analysed"], 5);
    EXPECT_EQ(files[0]["product"], "Checkout app");
    EXPECT_EQ(files[1]["product"], "First");  // named after its file
    const std::string first_id = files[1]["file_id"];
    const std::string listed = run({"files"}).out;
    // A missing second.csv gives npos, the largest value, and fails here. A missing first.csv
    // would pass this line, which is why the next check looks for it by id and name.
    EXPECT_LT(listed.find("second.csv"), listed.find("first.csv"));
    EXPECT_NE(listed.find(first_id + "  first.csv  "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" issues  product: Checkout app\n"), std::string::npos) << listed;

    // Asks for the older analysis by its id; without one, the newest would be shown.
    const Json top = Json::parse(run({"top-issues", "--format", "json", "--limit", "1", "--file-id", first_id}).out);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]["rank"], 1);
    for (const char* member : {"topic", "priority_score", "category", "mentions", "recommended_action"}) {
        EXPECT_TRUE(top[0].contains(member)) << member;
    }
    const Json summary = Json::parse(run({"summary", "--format", "json"}).out);
    // No file id given, so this is the newest analysis: second.csv has 5 rows, first.csv only 3.
    EXPECT_EQ(summary["total_feedback"], 5);
    const ProcessResult text = run({"top-issues", "--limit", "1"});
    EXPECT_NE(text.out.find("1. "), std::string::npos);
    // With a limit of 1 the numbering may not reach a second entry.
    EXPECT_EQ(text.out.find("2. "), std::string::npos) << text.out;
    // Zero is refused as a usage error, with status 2, and not taken as "no entries" or "no
    // limit".
    EXPECT_EQ(run({"top-issues", "--limit", "0"}).exit_code, 2);
}

// A bank's reviews in French and Dutch under the default whitelist: the dry run shows the language
// mix before the run, and the run says after its funnel how much it set aside and which setting
// decides.
TEST_F(CommandLine, LanguagesSetAsideAreSaidBeforeAndAfterTheRun) {
    // Eight rows: one English, four French, three Dutch. All the figures expected below follow
    // from this mix, so adding or removing a row changes them.
    root_.write_file("bank.csv",
                     "review\n"
                     "The mobile app logs me out every single time I open it.\n"
                     "L'application se ferme toujours quand je veux faire un virement.\n"
                     "Je ne peux plus me connecter depuis la derni\u00e8re mise \u00e0 jour.\n"
                     "Le service client ne r\u00e9pond jamais au t\u00e9l\u00e9phone.\n"
                     "Impossible de voir mes comptes d'\u00e9pargne dans l'application.\n"
                     "De app sluit altijd af als ik een overschrijving wil doen.\n"
                     "Ik kan niet meer inloggen sinds de laatste update van de app.\n"
                     "De klantendienst neemt nooit de telefoon op, heel vervelend.\n");
    const ProcessResult dry = run({"analyze", "bank.csv", "--engine", "local", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    // Beginning the searched text with the end of the line before ties the language line to its
    // place. The languages stand by falling count, whether set aside or kept.
    EXPECT_NE(
        dry.out.find("on this computer\nLanguages: fr 4 (set aside), nl 3 (set aside), en 1\n"),
        std::string::npos)
        << dry.out;
    // 7 of 8 is 87.5 percent and is shown as 87, so the share is cut off, not rounded. The dry run
    // and the real run must both print this same text.
    const std::string notice =
        "Set aside 87% of the texts (7 of 8) for their language: fr 4, nl 3. LANGUAGE_WHITELIST "
        "keeps only en; add "
        "fr,nl to it, or set it to all, to analyse them too.\n";
    EXPECT_NE(dry.out.find(notice), std::string::npos) << dry.out;

    const ProcessResult analysed = run({"analyze", "bank.csv", "--engine", "local"});
    EXPECT_EQ(analysed.exit_code, 0) << analysed.out << analysed.err;
    const size_t funnel = analysed.out.find("The numbers of this analysis: 8 rows in the file");
    ASSERT_NE(funnel, std::string::npos) << analysed.out;
    // The line feed that ends the funnel line, plus one, is the start of the next line, and the
    // notice has to begin exactly there. A notice that is missing gives npos and cannot match.
    EXPECT_EQ(analysed.out.find(notice), analysed.out.find('\n', funnel) + 1) << analysed.out;

    // Every language taken: nothing to say.
    ProcessOptions all;
    all.environment["LANGUAGE_WHITELIST"] = "all";
    EXPECT_EQ(run({"analyze", "bank.csv", "--engine", "local"}, all).out.find("Set aside"),
              std::string::npos);
}

// A data folder the user may only read (a shared drive, a backup) still shows what it holds: the
// result commands open the database for reading only and write nothing there.
TEST_F(CommandLine, TheResultCommandsReadADataFolderTheUserMayOnlyRead) {
    root_.write_file("feedback.csv",
                     "feedback\nThe app crashes when I log in\nThe app crashes at login\n"
                     "Please add a dark mode\n");
    // Has to run while the folder is still writable, since it creates the database that the later
    // commands read.
    ASSERT_EQ(run({"analyze", "feedback.csv", "--engine", "local"}).exit_code, 0);
    const fs::path data = root_.path() / "data";
    // Sorted because a directory iterator promises no order. It compares names, not contents: a
    // journal or similar side file left by SQLite would show up as an extra name.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    // The root stays writable for its owner, but group and others may now enter and read it.
    // Without that, a child running as nobody could not reach the data folder at all.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    // Reading and entering stay allowed, writing is taken from everyone including the owner, so no
    // file can be created or deleted in the folder. The loop below can still change the files'
    // modes, as that needs ownership and entry, not write permission on the folder.
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    for (const auto& entry : fs::directory_iterator(data)) {
        fs::permissions(entry.path(),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // Permissions do not hold the superuser back: the commands then run as nobody.
    std::vector<std::string> as_reader;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root, and no setpriv to run as nobody";
        // Dropping the supplementary groups matters as much as changing the ids, since the child
        // would otherwise keep the groups of root.
        as_reader = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // Does not go through run(), which puts the executable first: here setpriv may have to stand
    // before it. The executable is inserted first and the prefix then in front of it, giving
    // setpriv, its options, vextora, the command. For an ordinary user the prefix is empty and the
    // command line is the usual one.
    const auto read_only_run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), vextora_executable());
        arguments.insert(arguments.begin(), as_reader.begin(), as_reader.end());
        ProcessOptions options;
        options.environment.emplace("VEXTORA_HOME", root_.path().string());
        options.working_directory = root_.path();
        return run_process(arguments, options);
    };

    const ProcessResult files = read_only_run({"files", "--format", "json"});
    ASSERT_EQ(files.exit_code, 0) << files.out << files.err;
    // at() throws on an empty array, so a database that opened but listed nothing fails the test
    // cleanly.
    EXPECT_EQ(Json::parse(files.out).at(0)["filename"], "feedback.csv");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"summary"}, {"top-issues", "--limit", "1"}}) {
        const ProcessResult shown = read_only_run(arguments);
        EXPECT_EQ(shown.exit_code, 0) << arguments[0] << "\n" << shown.out << shown.err;
        // The status alone is not enough: a database that fails to open is reported on standard
        // output as "Failed to init DB", and the command carries on.
        EXPECT_EQ(shown.out.find("Failed"), std::string::npos) << shown.out;
    }
    EXPECT_EQ(listing(), before);
    // An ordinary user can delete the files in a folder only with write permission on it, so the
    // owner gets it back before the test ends.
    fs::permissions(data, fs::perms::owner_all);
}

// Real exports: the text columns chosen by detection or by name, the rest kept out of the texts.
TEST_F(CommandLine, TheFeedbackColumnsAreChosenByDetectionOrByName) {
    // The child works in the temporary root, so these paths are handed over in full; a relative
    // one would be looked up there.
    const std::string google_play = std::string(VEXTORA_FIXTURES_DIR) + "/google_play_reviews.csv";
    const std::string sample = std::string(VEXTORA_EXAMPLES_DIR) + "/feedback.csv";
    // Two text fields beside an id and a timestamp: detection has to pick title and body, in that
    // order, and leave the other two out.
    const std::string json = root_.write_file("export.json",
                                              R"([{"id": 7, "title": "Login fails every morning", "body": "Since the update I cannot sign in with my password", "created_at": "2026-10-02T08:00:00Z"},
                                                  {"id": 8, "title": "Dark mode please", "body": "Reading at night hurts, please add a dark theme", "created_at": "2026-10-03T21:15:00Z"}])")
                                 .string();
    static const struct {
        // Printed with a failed check, since the cases share the same two checks in one loop.
        const char* name;
        std::string file;
        // Appended after "analyze FILE --engine local". Empty means that no choice of columns is
        // made, and then all of them go into the texts.
        std::vector<std::string> options;
        int exit_code;
        std::string says;  // a line the output holds
    } kCases[] = {
        {"a Google Play export, detected", google_play, {"--columns", "auto"}, 0, "\nReading columns: content\n"},
        {"a Google Play export, by name", google_play, {"--columns", "content"}, 0, "\nReading columns: content\n"},
        {"a JSON export with two text fields", json, {"--columns", "auto"}, 0, "\nReading columns: title, body\n"},
        {"the sample without a choice", sample, {}, 0,
         "\nEvery column went into the texts, also review_id, date, rating, which look like ids, dates, numbers or "
         "addresses. Choose the feedback columns with --columns auto, --columns NAME,... or the setting "
         "FEEDBACK_COLUMNS.\n"},
        {"a column the file does not have", sample, {"--columns", "feedbak"}, 1,
         "Critical error in run_analysis: The file has no column 'feedbak'; its columns are: review_id, date, "
         "channel, rating, feedback.\n"},
        {"a date column named", sample, {"--columns", "feedback", "--date-column", "date"}, 0,
         "\nEach row's date from 'date'; the other columns are left out of the texts.\n"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> arguments{"analyze", c.file, "--engine", "local"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult result = run(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.out << result.err;
        // Most of the expected texts begin with a line feed, so they match only at the start of a
        // line and not in the middle of another message.
        EXPECT_NE(result.out.find(c.says), std::string::npos) << c.name << "\n" << result.out;
    }
    // A Google Play export: the reviewer's name and picture are no part of any text.
    const ProcessResult analysed = run({"analyze", google_play, "--engine", "local", "--columns", "auto"});
    EXPECT_EQ(analysed.out.find("Jane Doe"), std::string::npos);
    EXPECT_EQ(analysed.out.find("googleusercontent"), std::string::npos);
}

}  // namespace
}  // namespace vextora
