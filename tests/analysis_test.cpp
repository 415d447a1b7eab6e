// Whole analysis runs: a real feedback file, a real database in a temporary app root, and the
// model reached over real HTTP at a fake Gemini server. Only the waits are handed in.
#include "core/analysis.h"

#include <cmath>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/data_loader.h"
#include "core/preprocessing.h"
#include "core/storage/database.h"
#include "platform/sql.h"
#include "support/fake_gemini_server.h"
#include "support/fake_openai_server.h"
#include "support/storage.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::answer_with_clusters;
using testing::FakeGeminiServer;
using testing::sample_cluster;
using testing::service_error;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::TempAppRoot;

// Notes each wait instead of sleeping, so runs that wait 5, 15 and 30 seconds finish at once and a
// test can compare the complete list.
class RecordingSleeper final : public Sleeper {
public:
    void sleep_for_seconds(double seconds) override { waits.push_back(seconds); }
    // In seconds and in the order asked for. Besides the waits for a busy service it holds the
    // 2-second pause that follows each batch sent to a service.
    std::vector<double> waits;
};

// Keeps what the window would be told, in order. Of a progress report only the stage is kept.
class RecordingSink final : public ActivitySink {
public:
    // Expects a JSON string; `get` throws for a value of another type, which would surface as a
    // failing run.
    void log_activity(const Json& message) override { activities.push_back(message.get<std::string>()); }
    void report_progress(const AnalysisProgress& progress) override { stages.push_back(progress.stage); }
    std::vector<std::string> activities;
    std::vector<std::string> stages;
};

// Rows: two exact repeats, a near-duplicate, a suggestion, a second problem, and two rows of
// noise. The model sees three distinct texts.
constexpr const char* kFeedback =
    "feedback\n"
    "The app crashes when I log in\n"
    "the app crashes when I log in!!!\n"
    "Please add a dark mode to the app\n"
    "ok\n"
    "\"\"\n"
    "The app crashes when I log in\n"
    "Checkout page freezes on payment\n";

// Gives a value for every member of the schema: topic and indices go through `sample_cluster`, the
// rest is overwritten here. Reasoning and action are built from the topic, so a printed report can
// be matched to its cluster.
Json cluster(const char* topic, const char* type, int criticality, int urgency, int impact, int users,
             double confidence, std::vector<long long> indices) {
    // These are positions in the batch the model saw, not rows of the file. The run translates
    // them into rows before it stores anything.
    Json c = sample_cluster(topic, std::move(indices));
    c["issue_type"] = type;
    c["criticality"] = criticality;
    c["urgency"] = urgency;
    c["impact"] = impact;
    c["users_affected_estimate"] = users;
    c["confidence"] = confidence;
    c["reasoning"] = std::string("Why ") + topic;
    c["recommended_action"] = std::string("Do something about ") + topic;
    return c;
}

// Indices 0, 1 and 2 are the three distinct texts of `kFeedback` in prompt order: crash, dark
// mode, checkout. The suggestion is stored apart from the issues, so `load_clusters` gives two of
// these by default and `load_all_clusters` gives three.
Json three_clusters() {
    return Json::array({cluster("Login crash", "Complaint", 9, 9, 8, 120, 0.9, {0}),
                        cluster("Dark mode", "Suggestion", 3, 2, 5, 10, 0.8, {1}),
                        cluster("Checkout freeze", "Bug", 8, 7, 7, 40, 0.75, {2})});
}

// Splits at line breaks and keeps empty lines in the middle, while a final break adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further break `end` is npos; the length is then larger than what is left, and
        // `substr` stops at the end of the text.
        lines.push_back(text.substr(start, end - start));
        // Must come before the next step: npos + 1 wraps to 0, and the loop would start over from
        // the beginning.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Gives each test its own app root, database, Gemini server and recorders. The settings saved in
// SetUp are the starting point; a test changes them, or `file_`, before it calls `run`.
class AnalysisRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The members exist by now, so the database is created inside the temporary app root and
        // not in the user's own.
        init_db();
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        file_ = root_.write_file("feedback.csv", kFeedback).string();
        // The environment holds a bare pointer. That is enough because the sleeper is a member of
        // the same fixture and is declared earlier, so it outlives the environment.
        environment_.sleeper = &sleeper_;
    }

    // Runs the analysis and returns its console output.
    std::string run(const std::string& file_id, bool expected_result = true) {
        ::testing::internal::CaptureStdout();
        const bool result = run_analysis(file_, file_id, &sink_, environment_);
        // Fetched before the result is checked, so the capture is closed and the output can be
        // shown when the result is not the expected one.
        std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, expected_result) << output;
        return output;
    }

    // Follows the columns of the query in `metrics`, which fills it by position; the two have to
    // change together.
    struct MetricsRow {
        std::int64_t tokens_before = 0;
        std::int64_t tokens_after = 0;
        double reduction = 0;
        std::int64_t duplicates = 0;
    };
    // Returns every row stored under the id, not just the latest, so a test can also see that a
    // run added none.
    std::vector<MetricsRow> metrics(const std::string& file_id) {
        sql::Connection connection = get_connection();
        auto statement = connection.prepare(
            "SELECT tokens_before, tokens_after, reduction_percent, duplicates_merged FROM metrics WHERE file_id = ?");
        // Parameters are counted from 1, the result columns read below from 0.
        statement.bind(1, file_id);
        std::vector<MetricsRow> rows;
        while (statement.step()) {
            rows.push_back({statement.integer(0), statement.integer(1), statement.real(2), statement.integer(3)});
        }
        return rows;
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
    RecordingSleeper sleeper_;
    RecordingSink sink_;
    RunEnvironment environment_;
    std::string file_;
};

// Follows one run from file to database. Of the seven rows, 3 and 4 are dropped and five pass.
// Rows 0 and 5 hold the same text, which leaves four items; row 1 differs from row 0 only in case
// and punctuation and is merged, which leaves three texts for the model.
TEST_F(AnalysisRun, ASuccessfulRunPrintsEveryStepStoresTheResultsAndMeasuresTheSaving) {
    // Registers the file, so the run's id belongs to a known file and its status can be checked at
    // the end. Most other tests pass an id of their own choosing.
    ASSERT_TRUE(add_file("feedback.csv", file_).has_value());
    const std::string file_id = get_files().front().id;
    server_.answer_with(answer_with_clusters(three_clusters()));

    const std::string output = run(file_id);
    // Tokens: 157 characters before, 94 in the three texts sent: (39.25 - 23.5) / 39.25 = 40.1%.
    EXPECT_THAT(lines_of(output),
                ElementsAre("Loading data from " + file_ + "...",
                            "Reading all columns from the dataset...",
                            "Preprocessing stats: {'total_input': 7, 'empty_or_short': 2, 'ignored_phrases': 0, "
                            "'emoji_punct_only': 0, 'unsupported_lang': 0, 'valid_count': 4, "
                            "'language_distribution': {'en': 5}}",
                            "Found 0 items in cache. 4 items need Gemini analysis.",
                            "Deduplication merged 1 items. Distinct items to process: 3",
                            "Analyzing semantic batch 1/1 (size: 3)...",
                            "Merging clusters across batches...",
                            "Applying priority scoring logic...",
                            "Analysis complete. Results saved to DB. Tokens reduced by 40.1%",
                            "", "TOP ISSUES", "",
                            "1. Login crash (Complaint)", "Priority: 86/100", "Category: Immediate Action Required",
                            "", "WHY THIS MATTERS:", "Why Login crash", "", "RECOMMENDED ACTION:",
                            "Do something about Login crash", "", "AI CONFIDENCE: 90%",
                            "----------------------------------------", "",
                            "2. Checkout freeze (Bug)", "Priority: 70/100", "Category: Strategic Improvements",
                            "", "WHY THIS MATTERS:", "Why Checkout freeze", "", "RECOMMENDED ACTION:",
                            "Do something about Checkout freeze", "", "AI CONFIDENCE: 75%",
                            "----------------------------------------", "",
                            "3. Dark mode (Suggestion)", "Priority: 30/100", "Category: Community Suggestions",
                            "", "WHY THIS MATTERS:", "Why Dark mode", "", "RECOMMENDED ACTION:",
                            "Do something about Dark mode", "", "AI CONFIDENCE: 80%",
                            "----------------------------------------", "",
                            // After the run's own lines: what left the computer, and the funnel.
                            "Personal data replaced before sending: none found.",
                            "The numbers of this analysis: 7 rows in the file \u2192 5 texts analysed (dropped: 2 empty "
                            "or too short) \u2192 1 near-duplicate merged \u2192 4 texts in issues, 1 in suggestions."));
    // The activity log tells a shorter story. The line about personal data comes before "Analysis
    // complete" here, while the console shows it after the whole report.
    EXPECT_THAT(sink_.activities,
                ElementsAre("System started analysis on feedback.csv.",
                            "Preprocessing removed 2 empty/short, 0 ignored, 0 noise.",
                            "Personal data replaced before sending: none found.",
                            "Analysis complete for feedback.csv. Optimization saved 40.1% tokens.",
                            "The numbers of this analysis: 7 rows in the file \u2192 5 texts analysed (dropped: 2 "
                            "empty or too short) \u2192 1 near-duplicate merged \u2192 4 texts in issues, 1 in "
                            "suggestions."));
    // One batch, one pause of 2 seconds, although no second batch follows.
    EXPECT_EQ(sleeper_.waits, std::vector<double>{2.0});
    EXPECT_EQ(sink_.stages.back(), "done");

    // The prompt names each distinct text once, with its number of rows.
    ASSERT_EQ(server_.requests().size(), 1u);
    // The 3 counts rows 0 and 5, the exact repeats, and row 1, the merged near-duplicate.
    EXPECT_THAT(server_.requests()[0].prompt(),
                HasSubstr("Feedback Batch:\n[0] 3 users reported: The app crashes when I log in\n"
                          "[1] Please add a dark mode to the app\n[2] Checkout page freezes on payment\n\n"));

    const Json issues = to_json(load_clusters(file_id));
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0]["topic"], "Login crash");
    // These are rows of the file: the model's index 0 has become rows 0 and 5, then the merged row
    // 1. The original texts below stand in the same order, so the two lists can be read side by
    // side.
    EXPECT_EQ(issues[0]["feedback_indices"], Json::array({0, 5, 1}));
    EXPECT_EQ(issues[0]["original_texts"],
              Json::array({"The app crashes when I log in", "The app crashes when I log in",
                           "the app crashes when I log in!!!"}));
    EXPECT_EQ(issues[0]["frequency"], 3);
    // The last argument asks for the suggestions instead of the issues; dark mode is the only one.
    EXPECT_EQ(load_clusters(file_id, std::nullopt, true).size(), 1u);
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");

    const auto rows = metrics(file_id);
    ASSERT_EQ(rows.size(), 1u);
    // 39.25 and 23.5 are stored cut to whole numbers, but the percentage comes from the exact
    // values. Worked out from 39 and 23 it would be about 41.0, not 40.1.
    EXPECT_EQ(rows[0].tokens_before, 39);
    EXPECT_EQ(rows[0].tokens_after, 23);
    EXPECT_NEAR(rows[0].reduction, (39.25 - 23.5) / 39.25 * 100.0, 1e-9);
    EXPECT_EQ(rows[0].duplicates, 1);
}

TEST_F(AnalysisRun, ASecondRunIsAnsweredFromTheCacheWithThisFilesRows) {
    server_.answer_with(answer_with_clusters(three_clusters()));
    // Fills the cache with the answers for all texts of the first file; the second run has to live
    // from them.
    run("first");
    // The same texts in another order: the cache answers them with this file's rows.
    file_ = root_.write_file("reordered.csv",
                             "feedback\nCheckout page freezes on payment\nThe app crashes when I log in\n")
                .string();
    const std::string output = run("second");
    EXPECT_THAT(output, HasSubstr("Found 2 items in cache. 0 items need Gemini analysis.\n"
                                  "Merging clusters across batches...\n"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("Deduplication")));
    EXPECT_THAT(output, HasSubstr("Tokens reduced by 100.0%"));
    // Still the one request of the first run: the second was answered without the model.
    EXPECT_EQ(server_.requests().size(), 1u);

    const Json issues = to_json(load_clusters("second"));
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0]["topic"], "Checkout freeze");
    // The model called the checkout text number 2, but in this file it is row 0. A cached cluster
    // is tied to its text, and the rows are worked out again for each file.
    EXPECT_EQ(issues[0]["feedback_indices"], Json::array({0}));
    EXPECT_EQ(issues[1]["feedback_indices"], Json::array({1}));
    EXPECT_EQ(load_clusters("first").size(), 2u);  // the first results stay apart
    const auto rows = metrics("second");
    ASSERT_EQ(rows.size(), 1u);
    // Nothing was sent, so the tokens after are 0 and the saving is the full 100 percent, whatever
    // the size of the file.
    EXPECT_EQ(rows[0].tokens_after, 0);
    EXPECT_EQ(rows[0].reduction, 100.0);
    // Neither text of this file has a near-duplicate, so nothing is taken over from the first
    // run's count.
    EXPECT_EQ(rows[0].duplicates, 0);
}

// Answered wholly from the cache, the same file gives the figures of the run that asked: the
// near-duplicates it merged, and each issue's confidence, users, mentions and score.
TEST_F(AnalysisRun, ARunAnsweredFromTheCacheReproducesTheFirstRunsFigures) {
    Json clusters = three_clusters();
    // Two texts in one issue, as a model often answers: "Login crash" names the merged text too.
    clusters[0]["feedback_indices"] = Json::array({0, 2});
    // Its only text now belongs to the first cluster, so two clusters still cover all three texts.
    clusters.erase(2);
    server_.answer_with(answer_with_clusters(clusters));
    const std::string first = run("first");
    const std::string again = run("again");
    // Four, although only three texts were sent: the merged near-duplicate has a cache entry of
    // its own, which is why the second run can still count it as merged.
    EXPECT_THAT(again, HasSubstr("Found 4 items in cache. 0 items need Gemini analysis.\n"));
    EXPECT_EQ(server_.requests().size(), 1u);
    // Takes the output from the last closing line to its end, so the complete funnel of both runs
    // is compared.
    const auto numbers = [](const std::string& output) {
        return output.substr(output.rfind("The numbers of"));
    };
    EXPECT_EQ(numbers(again), numbers(first));
    EXPECT_THAT(numbers(again), HasSubstr("1 near-duplicate merged"));
    EXPECT_EQ(metrics("again").at(0).duplicates, metrics("first").at(0).duplicates);
    // Picks the members that must agree between the two runs and leaves out the ids, which belong
    // to one run each.
    const auto figures = [](const std::string& file_id) {
        Json shown = Json::array();
        for (const Json& issue : to_json(load_all_clusters(file_id))) {
            shown.push_back(Json{{"topic", issue["topic"]},
                                 {"confidence", issue["confidence"]},
                                 {"users", issue["users_affected_estimate"]},
                                 {"frequency", issue["frequency"]},
                                 {"priority_score", issue["priority_score"]}});
        }
        return shown;
    };
    EXPECT_EQ(figures("again"), figures("first"));
}

TEST_F(AnalysisRun, BusyAnswersAreRetriedAfterGrowingWaits) {
    for (int i = 0; i < 3; ++i) {
        server_.answer_with(service_error(429, "RESOURCE_EXHAUSTED", "Quota exceeded for this minute."));
    }
    server_.answer_with(answer_with_clusters(three_clusters()));
    const std::string output = run("busy");
    // Three busy answers cost waits of 5, 15 and 30 seconds, and the fourth request succeeds. The
    // 2 at the end is the usual pause after the batch.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{5, 15, 30, 2}));
    EXPECT_THAT(output, HasSubstr("API busy. Waiting 5s...\n"));
    EXPECT_THAT(output, HasSubstr("API busy. Waiting 15s...\n"));
    EXPECT_THAT(output, HasSubstr("API busy. Waiting 30s...\n"));
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_EQ(load_clusters("busy").size(), 2u);
}

// A service that says how long to wait is taken at its word, by Retry-After or by Gemini's
// retryDelay, as the run that sends batches side by side does.
TEST_F(AnalysisRun, ABusyServiceThatSaysHowLongToWaitIsWaitedForThatLong) {
    server_.answer_with(testing::busy_with_retry_info("7s"));
    testing::ScriptedAnswer unavailable =
        service_error(503, "UNAVAILABLE", "The model is overloaded.");
    // Here the delay comes in an HTTP header, counted in seconds, while the first answer carries
    // its delay in the JSON body.
    unavailable.headers["Retry-After"] = "12";
    server_.answer_with(unavailable);
    server_.answer_with(answer_with_clusters(three_clusters()));
    const std::string output = run("told");
    // The waits named by the service take the place of the 5 and 15 the run would have chosen
    // itself.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{7, 12, 2}));
    EXPECT_THAT(output, HasSubstr("\nAPI busy. Waiting 7s...\n"));
    EXPECT_THAT(output, HasSubstr("\nAPI busy. Waiting 12s...\n"));
    EXPECT_EQ(load_clusters("told").size(), 2u);
}

TEST_F(AnalysisRun, ABatchBusyFourTimesFailsAndTheNextBatchStillRuns) {
    // Three distinct texts in batches of two: crash and dark mode go first, checkout alone in the
    // second.
    root_.save_setting(BATCH_SIZE, "2");
    // Four is the most a batch is tried: the first request and three more after the waits.
    for (int i = 0; i < 4; ++i) server_.answer_with(service_error(503, "UNAVAILABLE", "The model is overloaded."));
    // Index 0 counts from the start of the second batch, whose only text is the checkout one.
    server_.answer_with(answer_with_clusters(Json::array({cluster("Checkout freeze", "Bug", 8, 7, 7, 40, 0.75, {0})})));
    const std::string output = run("two batches");
    EXPECT_THAT(output, HasSubstr("Failed to process batch 1: 503 UNAVAILABLE. The model is overloaded.\n"));
    EXPECT_THAT(output, HasSubstr("Analyzing semantic batch 2/2 (size: 1)...\n"));
    // No wait follows the fourth busy answer, because the batch is given up then. Each batch,
    // failed or answered, still ends with its pause of 2 seconds.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{5, 15, 30, 2, 2}));
    EXPECT_EQ(load_clusters("two batches").size(), 1u);
    // The failed batch's texts were not cached: the next run sends them again.
    server_.answer_with(answer_with_clusters(three_clusters()));
    // The cached item is the checkout text; the other three are the crash, its near-duplicate and
    // dark mode. They make a batch of two, so the third cluster of the answer points outside it
    // and is ignored.
    EXPECT_THAT(run("again"), HasSubstr("Found 1 items in cache. 3 items need Gemini analysis."));
}

// Busy is what the service says with its status, not a word somewhere in its message: a 400 that
// mentions the quota will fail again however long the run waits.
TEST_F(AnalysisRun, OnlyABusyServiceIsAskedAgain) {
    // The two middle refusals put a word of a busy answer into a message with status 400. They
    // must not be retried.
    static const struct {
        const char* name;
        int status;
        const char* word;
        const char* message;
        bool retried;
    } kCases[] = {
        {"too many requests", 429, "RESOURCE_EXHAUSTED", "Quota exceeded for metric.", true},
        {"overloaded", 503, "UNAVAILABLE", "The model is overloaded.", true},
        {"a refusal that mentions the quota", 400, "FAILED_PRECONDITION", "QUOTA project not set", false},
        {"unavailable in capitals alone", 400, "FAILED_PRECONDITION", "UNAVAILABLE region", false},
        {"bad request", 400, "INVALID_ARGUMENT", "Request contains an invalid argument.", false},
        {"forbidden key", 403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers.", false},
    };
    // Each row gets its own app root, database and server, so the cache and the count of requests
    // start anew.
    for (const auto& c : kCases) {
        TempAppRoot root;
        init_db();
        root.save_setting(GEMINI_API_KEY, "test-key");
        FakeGeminiServer server;
        root.save_setting(GEMINI_API_BASE_URL, server.base_url());
        // The error is served once and every later request gets a good answer. A retried row
        // therefore ends after exactly two requests, a refused one after its first.
        server.answer_with(service_error(c.status, c.word, c.message));
        server.answer_by_default(answer_with_clusters(three_clusters()));
        RecordingSleeper sleeper;
        RunEnvironment environment;
        environment.sleeper = &sleeper;
        const std::string file = root.write_file("feedback.csv", kFeedback).string();
        ::testing::internal::CaptureStdout();
        // The sink is optional: with nullptr the run goes on without an activity log.
        run_analysis(file, "id", nullptr, environment);
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(server.requests().size(), c.retried ? 2u : 1u) << c.name;
        EXPECT_EQ(output.find("API busy. Waiting 5s...") != std::string::npos, c.retried) << c.name;
        // A refusal is printed as "Error processing batch". "Failed to process batch" is kept for
        // a busy service whose tries have run out.
        EXPECT_EQ(output.find("Error processing batch 1: ") != std::string::npos, !c.retried) << c.name;
    }
}

TEST_F(AnalysisRun, IndicesOutsideTheBatchAreIgnoredAndTheLaterClusterIsCached) {
    Json clusters = three_clusters();
    // The batch holds three texts, so 7 lies beyond its end and -1 before its start. Index 0
    // between them is still used.
    clusters[0]["feedback_indices"] = Json::array({0, 7, -1});
    clusters[1]["feedback_indices"] = Json::array({1, 0});  // names the crash item again
    server_.answer_with(answer_with_clusters(clusters));
    run("indices");
    const Json issues = to_json(load_clusters("indices"));
    // The same rows as for a plain index 0: the two invalid ones added nothing and did not spoil
    // the cluster.
    EXPECT_EQ(issues[0]["feedback_indices"], Json::array({0, 5, 1}));
    // The cache is keyed by the hash of the cleaned, lower-case text, not of the row as it is
    // written in the file.
    const auto cached = get_cached_feedback(generate_hash("the app crashes when i log in"));
    ASSERT_TRUE(cached.has_value());
    // Both clusters name the crash text, and the entry of the later one stays in the cache,
    // although the issue stored above keeps its rows.
    EXPECT_EQ(cached->topic, "Dark mode");
    // An entry holds no indices, since positions in one batch mean nothing for the next file.
    EXPECT_EQ(cached->feedback_indices, std::vector<std::int64_t>{});
}

// A reply without clusters is valid, so it is not asked for again and has its usual pause. The run
// still returns false, because there is nothing to store.
TEST_F(AnalysisRun, AnEmptyAnswerCountsAsAnsweredAndCachesNothing) {
    server_.answer_with(answer_with_clusters(Json::array()));
    const std::string output = run("empty", false);
    EXPECT_THAT(output, HasSubstr("No feedback processed successfully.\n"));
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(sleeper_.waits, std::vector<double>{2.0});
    server_.answer_with(answer_with_clusters(three_clusters()));
    EXPECT_THAT(run("later"), HasSubstr("Found 0 items in cache. 4 items need Gemini analysis."));
}

// Three ways to end with nothing: a file that is missing, one of an unsupported type, and one
// whose rows are all filtered out. None of them reaches the model.
TEST_F(AnalysisRun, FilesThatCannotBeAnalysedEndTheRunWithFalse) {
    file_ = "missing.csv";
    EXPECT_EQ(run("x", false), "Loading data from missing.csv...\nFile missing.csv not found.\n");
    EXPECT_THAT(sink_.activities, ElementsAre("System started analysis on missing.csv.", "Error: File missing.csv not found."));

    sink_.activities.clear();
    file_ = root_.write_file("notes.txt", "feedback\nx\n").string();
    ::testing::internal::CaptureStderr();
    // `run` captures standard output itself. Standard error has a capture of its own around the
    // call, because the message has to appear on both.
    const std::string output = run("x", false);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Unsupported file format: .txt."));
    EXPECT_THAT(output, HasSubstr("Critical error in run_analysis: Unsupported file format: .txt. Only .csv and .json are supported.\n"));
    EXPECT_EQ(sink_.activities.back(), "Critical error: Unsupported file format: .txt. Only .csv and .json are supported.");

    // All four rows are noise, so the file is read without an error but leaves no item for the
    // cache or the model.
    file_ = root_.write_file("noise.csv", "feedback\nok\n\"\"\nyes\n!!!\n").string();
    EXPECT_THAT(run("x", false), HasSubstr("Found 0 items in cache. 0 items need Gemini analysis.\n"
                                           "No feedback processed successfully.\n"));
    // Covers all three files, as the server's list was never reset.
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(AnalysisRun, WithoutAKeyEveryBatchFailsAtOnce) {
    root_.save_setting(ANALYSIS_ENGINE, "gemini");  // without it, no key means the local engine
    // The empty value replaces the key saved in SetUp, so the run has no key at all.
    root_.save_setting(GEMINI_API_KEY, "");
    root_.save_setting(BATCH_SIZE, "2");
    const std::string output = run("x", false);
    EXPECT_THAT(output, HasSubstr("Error processing batch 1: GEMINI_API_KEY is not set. Please set it in your .env file.\n"));
    EXPECT_THAT(output, HasSubstr("Error processing batch 2: GEMINI_API_KEY is not set. Please set it in your .env file.\n"));
    EXPECT_EQ(server_.requests().size(), 0u);
    // Just the pause after each of the two batches: a missing key is not a busy service, so the
    // waits of 5, 15 and 30 seconds do not occur.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{2, 2}));
    // The activity log, where the window points after a failure, says the same in plain words.
    const std::string file_name = fs::path(file_).filename().string();
    // "Its 4 texts" counts rows of the file, not distinct texts: the first batch holds the crash
    // text, which stands for 3 rows, and the dark mode text, which stands for 1.
    EXPECT_THAT(sink_.activities,
                ::testing::IsSupersetOf(
                    {"Batch 1 of 2 of " + file_name +
                         " failed: GEMINI_API_KEY is not set. Please set it in your .env file. Its 4 texts were not "
                         "analysed; the other batches go on.",
                     "Analysis of " + file_name +
                         " stored nothing: no batch was answered; the first failure: GEMINI_API_KEY is not set. "
                         "Please set it in your .env file. The file keeps its earlier results."}));
}

TEST_F(AnalysisRun, ADamagedCacheEntryIsAskedAgainAndTheRunStoresWhole) {
    server_.answer_with(answer_with_clusters(three_clusters()));
    run("first");
    // Someone (or a crash of an older version) spoiled one entry: it is a miss, not a cluster.
    execute_sql("UPDATE feedback_cache SET cluster_json = '{\"x\": 1}' WHERE hash = ?",
                {generate_hash("please add a dark mode to the app")});
    // The damaged text is the only one asked again, so it has index 0 in its batch, not the 1 it
    // had in the first run.
    server_.answer_with(answer_with_clusters(Json::array({cluster("Dark mode", "Suggestion", 3, 2, 5, 10, 0.8, {0})})));
    const std::string output = run("first");
    EXPECT_THAT(output, HasSubstr("Error getting cached feedback: the cluster has no 'topic'\n"));
    // The crash, its near-duplicate and the checkout text are still good. One unreadable entry
    // costs one question, not the whole cache.
    EXPECT_THAT(output, HasSubstr("Found 3 items in cache. 1 items need Gemini analysis.\n"));
    EXPECT_THAT(output, HasSubstr("Analysis complete."));
    // The run used the id of the first one, and its three clusters replaced the earlier three; six
    // would mean they were added.
    EXPECT_EQ(load_all_clusters("first").size(), 3u);
    // The fresh answer has overwritten the damaged entry, so a later run finds it again.
    EXPECT_EQ(get_cached_feedback(generate_hash("please add a dark mode to the app"))->topic, "Dark mode");
}

TEST_F(AnalysisRun, ARunThatCannotStoreItsResultsFailsAndKeepsTheEarlierOnes) {
    ASSERT_TRUE(add_file("feedback.csv", file_).has_value());
    const std::string file_id = get_files()[0].id;
    server_.answer_by_default(answer_with_clusters(three_clusters()));
    run(file_id);
    // Ids are read along with the topics, so results that were deleted and written anew would
    // show, even with the same topics.
    const auto earlier = query_rows("SELECT id, topic FROM clusters ORDER BY rowid");
    // The first run left the file as analysed. Another status is set by hand, so a failed run that
    // marked the file as done would be noticed.
    execute_sql("UPDATE files SET status = 'analyzing'");
    // SQLite refuses every insert into `clusters` from here on, with a message the test can
    // recognise in the output and in the activity log.
    execute_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON clusters BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");

    const std::string output = run(file_id, /*expected_result=*/false);
    EXPECT_THAT(output, HasSubstr("Applying priority scoring logic...\nError saving clusters: the disk is full\n"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("Analysis complete")));
    // The failed insert has cost nothing: the earlier clusters are still there with their ids.
    EXPECT_EQ(query_rows("SELECT id, topic FROM clusters ORDER BY rowid"), earlier);
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzing");
    // The one row is from the first run; a run whose results were not stored must not count as a
    // saving.
    EXPECT_EQ(metrics(file_id).size(), 1u);
    EXPECT_EQ(sink_.activities.back(),
              "Analysis of feedback.csv failed while storing the results: the disk is full. The file keeps its "
              "earlier results.");
}

// The local engine: every distinct text at once, no request, no cache, the same stored results
// every time.
TEST_F(AnalysisRun, TheLocalEngineAnalysesEverythingAtOnceAndTheSameFileGivesTheSameResults) {
    root_.save_setting(ANALYSIS_ENGINE, "local");
    const std::string output = run("local");
    // The line about Gemini analysis is worded the same for every engine. What follows it shows
    // the difference: no line about a batch, but the note that no text leaves the computer.
    EXPECT_THAT(output, HasSubstr("Found 0 items in cache. 4 items need Gemini analysis.\n"
                                  "Deduplication merged 1 items. Distinct items to process: 3\n"
                                  "ANALYSIS_ENGINE is local: analysing with the built-in local engine; no text leaves "
                                  "this computer.\nMerging clusters across batches...\n"));
    EXPECT_TRUE(server_.requests().empty());
    // No pause either, since there is no service to spare.
    EXPECT_TRUE(sleeper_.waits.empty());
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "0");
    EXPECT_EQ(query_value("SELECT engine FROM metrics WHERE file_id = 'local'"), "local");
    EXPECT_THAT(sink_.activities,
                ::testing::Contains("ANALYSIS_ENGINE is local: analysing with the built-in local engine; no text "
                                    "leaves this computer."));
    // Every row of the file that passed the filters is in exactly one issue.
    size_t rows = 0;
    // Adds up the rows of all clusters. A row missing from them or standing in two would change
    // the sum.
    for (const IssueCluster& cluster : load_all_clusters("local")) rows += cluster.feedback_indices->size();
    EXPECT_EQ(rows, 5u);  // rows 0, 1, 2, 5 and 6: the noise rows are in none

    run("local again");
    // Turns each cluster into text after clearing the two members that must differ between runs,
    // its own id and the file's. The loop takes copies because it changes them. Everything else
    // has to match, the order of the clusters included.
    const auto stored = [](const std::string& file_id) {
        std::vector<std::string> texts;
        for (IssueCluster cluster : load_all_clusters(file_id)) {
            cluster.id.reset();
            cluster.file_id.clear();
            texts.push_back(to_json_text(to_json(cluster)));
        }
        return texts;
    };
    EXPECT_EQ(stored("local"), stored("local again"));
}

// A model server of the team's own: the same run, and its answers kept apart from Gemini's.
TEST_F(AnalysisRun, AnOpenAiCompatibleServerAnswersTheBatchesAndItsCacheIsItsOwn) {
    // Named apart from the fixture's Gemini server, which stays up in this test so that both can
    // be used on the same texts.
    testing::openai::FakeOpenAiServer model_server;
    model_server.answer_by_default(testing::openai::answer_with_clusters(three_clusters()));
    root_.save_setting(ANALYSIS_ENGINE, "openai");
    // The address includes the version part, and the engine adds only the rest of the path, as the
    // recorded path below shows.
    root_.save_setting(OPENAI_BASE_URL, model_server.base_url() + "/v1");
    root_.save_setting(OPENAI_MODEL, "llama3.1");
    const std::string output = run("openai");
    // The server's port changes from run to run, so the line is matched in two halves, before and
    // after it.
    EXPECT_THAT(output, HasSubstr("Distinct items to process: 3\nAnalysing with the OpenAI-compatible server at "
                                  "127.0.0.1:"));
    EXPECT_THAT(output, HasSubstr(", model llama3.1.\nAnalyzing semantic batch 1/1 (size: 3)...\n"));
    ASSERT_EQ(model_server.requests().size(), 1u);
    EXPECT_EQ(model_server.requests()[0].path, "/v1/chat/completions");
    EXPECT_EQ(load_all_clusters("openai").size(), 3u);
    EXPECT_EQ(query_value("SELECT engine FROM metrics WHERE file_id = 'openai'"), "openai");

    // The same texts again: this model's answers come from the cache; Gemini's would not.
    EXPECT_THAT(run("openai again"), HasSubstr("Found 4 items in cache. 0 items need Gemini analysis."));
    EXPECT_EQ(model_server.requests().size(), 1u);
    // The model's name is part of what separates the caches: with the same server and the same
    // texts, another model starts from nothing.
    root_.save_setting(OPENAI_MODEL, "mistral");
    EXPECT_THAT(run("another model"), HasSubstr("Found 0 items in cache. 4 items need Gemini analysis."));
    // Back to Gemini, whose cache is still empty: none of the answers stored so far came from it.
    root_.save_setting(ANALYSIS_ENGINE, "gemini");
    server_.answer_by_default(answer_with_clusters(three_clusters()));
    EXPECT_THAT(run("gemini"), HasSubstr("Found 0 items in cache. 4 items need Gemini analysis."));
}

// What leaves the computer: only the chosen text column, with personal data replaced; the stored
// texts stay as the file has them.
TEST_F(AnalysisRun, TheModelSeesOnlyTheChosenTextWithPersonalDataReplaced) {
    // Personal data stands in two places: in a column that is not the feedback, which must not be
    // sent at all, and inside the message, where it has to be replaced.
    file_ = root_.write_file("tickets.csv",
                             "ticket_id,author_email,created,message\n"
                             "T-100,jane@example.com,2026-10-01,\"Charged twice, write to <jane.doe+bills@example.com> "
                             "or call +49 30 1234567\"\n"
                             "T-101,bob@example.com,2026-10-02,Card 4111 1111 1111 1111 was refused in version 2.3.10\n")
                .string();
    server_.answer_by_default(answer_with_clusters(Json::array({cluster("Billing", "Complaint", 8, 7, 6, 2, 0.9, {0, 1})})));
    RunOptions options;
    // "auto" leaves the choice of the text column to the run, which picks `message`. `run` takes
    // no options, so the test calls `run_analysis` directly.
    options.columns = ColumnRequest::from_text("auto");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run_analysis(file_, "tickets", &sink_, environment_, options));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr("Reading columns: message\n"));
    EXPECT_THAT(output, HasSubstr("Personal data replaced before sending: 1 e-mail address, 1 phone number, 1 card "
                                  "number.\n"));

    const std::string prompt = server_.requests().at(0).prompt();
    // Only the address between the angle brackets is replaced; the brackets and the words around
    // it stay, so the model can still follow the sentence.
    EXPECT_THAT(prompt, HasSubstr("[0] Charged twice, write to <[email]> or call [phone]\n"));
    // The card number is replaced, but the version number in the same sentence is not mistaken for
    // personal data.
    EXPECT_THAT(prompt, HasSubstr("[1] Card [card] was refused in version 2.3.10\n"));
    // One sample each from the id, author and date columns, and the first digits of the card.
    for (const char* kept_home : {"T-100", "jane@example.com", "2026-10-01", "4111"}) {
        EXPECT_THAT(prompt, ::testing::Not(HasSubstr(kept_home))) << kept_home;
    }
    EXPECT_THAT(load_all_clusters("tickets")[0].original_texts->at(1),
                HasSubstr("4111 1111 1111 1111"));  // stored as the file has it
    // The columns that are not sent are still read: the ticket id is stored as a fact about the
    // row.
    EXPECT_EQ(load_row_facts("tickets").at(1).row_id, "T-101");

    // Turned off, the texts go out as they are.
    root_.save_setting(REDACT_PERSONAL_DATA, "false");
    // Without this the texts could be answered from the cache, and there would be no new prompt to
    // look at.
    execute_sql("DELETE FROM feedback_cache");
    ASSERT_TRUE(run_analysis(file_, "plain", &sink_, environment_, options));
    EXPECT_THAT(server_.requests().back().prompt(), HasSubstr("4111 1111 1111 1111"));
}

// Only the address itself makes a model server local: a name that begins like a loopback address
// may be anywhere, and a proxy never carries what is meant for this computer.
TEST_F(AnalysisRun, AServerIsLocalOnlyByItsOwnAddressAndNeverThroughAProxy) {
    file_ =
        root_.write_file("contact.csv", "feedback\nThe export fails, write to jane@example.com\n")
            .string();
    testing::openai::FakeOpenAiServer model_server;
    testing::openai::FakeOpenAiServer proxy;
    // Both give the same good answer, so the run succeeds by either way. Which server recorded the
    // request tells the way it took.
    for (auto* server : {&model_server, &proxy}) {
        server->answer_by_default(testing::openai::answer_with_clusters(
            Json::array({cluster("Export", "Bug", 6, 5, 5, 3, 0.8, {0})})));
    }
    // libcurl takes the proxy for plain HTTP from this variable. Both spellings of the exception
    // list are removed, because a value there could keep the test's hosts away from the proxy.
    const testing::ScopedEnvironmentVariable http_proxy("http_proxy", proxy.base_url());
    const testing::ScopedEnvironmentVariable no_proxy("no_proxy", std::nullopt);
    const testing::ScopedEnvironmentVariable no_proxy_upper("NO_PROXY", std::nullopt);
    root_.save_setting(ANALYSIS_ENGINE, "openai");
    root_.save_setting(OPENAI_MODEL, "llama3.1");

    // Reached through the proxy, as such a name would be: the text goes out redacted.
    root_.save_setting(OPENAI_BASE_URL, "http://127.0.0.1.example.com/v1");
    EXPECT_THAT(run("elsewhere"),
                HasSubstr("Personal data replaced before sending: 1 e-mail address."));
    // For plain HTTP the client hands the whole address to the proxy, so the invented name never
    // has to be resolved here.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_THAT(proxy.requests()[0].prompt(), HasSubstr("write to [email]"));

    // localhost is this computer: reached directly, the text as it is.
    execute_sql("DELETE FROM feedback_cache");
    // Cuts from the last colon, so the string holds the colon and the port and can be put straight
    // after another host name.
    const std::string port = model_server.base_url().substr(model_server.base_url().rfind(':'));
    root_.save_setting(OPENAI_BASE_URL, "http://localhost" + port + "/v1");
    EXPECT_THAT(run("here"), ::testing::Not(HasSubstr("Personal data replaced")));
    ASSERT_EQ(model_server.requests().size(), 1u);
    EXPECT_THAT(model_server.requests()[0].prompt(), HasSubstr("write to jane@example.com"));
    // Still the one request from before: the proxy variable is set all the time, but the second
    // run went past it.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// A store export read whole, as it is without a choice of columns: the reviewers' names and
// pictures and the company's replies stay on this computer, and the run says so after its lines.
TEST_F(AnalysisRun, AStoreExportReadWholeSendsNoReviewerNameOrReply) {
    const fs::path export_file = fs::path(VEXTORA_FIXTURES_DIR) / "google_play_reviews.csv";
    file_ = root_.write_file("reviews.csv", testing::read_text(export_file)).string();
    // Lets reviews in every language through, so no row is missing from the prompts because of its
    // language.
    root_.save_setting(LANGUAGE_WHITELIST, "all");
    server_.answer_by_default(
        answer_with_clusters(Json::array({cluster("Crashes", "Bug", 8, 7, 6, 5, 0.9, {0})})));
    // `run` passes no choice of columns, so the whole export is read and the run itself has to
    // leave out the columns about people and replies.
    const std::string output = run("reviews");
    EXPECT_THAT(output, HasSubstr("Reading all columns from the dataset...\n"));
    EXPECT_THAT(
        output,
        HasSubstr("Left out of the texts sent to the model, as names, pictures, addresses or "
                  "replies: userName, userImage, replyContent, repliedAt. Choose them with "
                  "--columns to send them.\n"));

    // Reads the fixture again through the app's own loader, to collect the very values that must
    // not appear in a prompt.
    const Table table = load_file(export_file.string());
    std::vector<std::string> kept_home;
    for (const char* column : {"userName", "replyContent"}) {
        // The distance from the start is the column's index. For a name that is not there it would
        // equal the number of columns.
        const size_t c = static_cast<size_t>(
            std::find(table.columns.begin(), table.columns.end(), column) - table.columns.begin());
        for (size_t row = 0; row < table.row_count(); ++row) {
            // Empty cells are skipped because every prompt contains the empty string, so the check
            // below would fail on them.
            if (const auto cell = table.cell(row, c); cell && !cell->empty())
                kept_home.emplace_back(*cell);
        }
    }
    // Guards the loops below: with an empty list they would pass without having compared anything.
    // The next line does the same for the requests.
    ASSERT_EQ(kept_home.size(), 11u);
    ASSERT_FALSE(server_.requests().empty());
    for (const auto& request : server_.requests()) {
        // Shows that the reviews themselves did go out, so the absence of the names is not simply
        // the absence of the texts.
        EXPECT_THAT(request.prompt(),
                    HasSubstr("The app crashes every time I open the budget screen"));
        for (const std::string& value : kept_home)
            EXPECT_THAT(request.prompt(), ::testing::Not(HasSubstr(value)));
    }

    // Named on the command line, a column goes out as chosen.
    execute_sql("DELETE FROM feedback_cache");
    RunOptions options;
    // Naming the column is the user's decision to send it, so the run neither leaves it out nor
    // prints the note about columns left out.
    options.columns = ColumnRequest::from_text("content,userName");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(run_analysis(file_, "chosen", &sink_, environment_, options));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::Not(HasSubstr("Left out")));
    EXPECT_THAT(server_.requests().back().prompt(), HasSubstr("Jane Doe"));
}

// A similarity of -5 would merge every text into one: the run uses the value in use instead and
// says which line it did not take, after its own lines.
TEST_F(AnalysisRun, ASettingTheFileCannotHoldIsNamedAndNotUsed) {
    // Replaces the settings saved in SetUp, so the key and the address are written again. That
    // puts the refused setting on the third line, the number the message has to name.
    root_.write_file(".env", "GEMINI_API_KEY=test-key\nGEMINI_API_BASE_URL=" + server_.base_url() +
                                 "\nDUPLICATE_SIMILARITY_THRESHOLD=-5\n");
    server_.answer_by_default(answer_with_clusters(three_clusters()));
    const std::string output = run("refused");
    // The same merging as in an ordinary run: one near-duplicate, three texts. With -5 in force
    // there would be one text.
    EXPECT_THAT(output, HasSubstr("Deduplication merged 1 items. Distinct items to process: 3\n"));
    EXPECT_THAT(
        output,
        HasSubstr("\nSetting refused: DUPLICATE_SIMILARITY_THRESHOLD must be from 0 to 100, not -5 "
                  "(line 3 of " +
                  (root_.path() / ".env").string() + "); 90.0 is used.\n"));
}

TEST_F(AnalysisRun, AnEngineThatDoesNotExistEndsTheRunBeforeAnythingIsRead) {
    root_.save_setting(ANALYSIS_ENGINE, "chatgpt");
    const std::string output = run("x", false);
    // The complete output is compared. The usual first line about loading the file is missing, so
    // the engine's name is checked before the file is opened.
    EXPECT_EQ(output, "Critical error in run_analysis: ANALYSIS_ENGINE must be auto, gemini, local or openai, not "
                      "'chatgpt'\n");
}

TEST_F(AnalysisRun, TheTokenEstimateCountsCharactersOfEveryRowAndOfTheTextsSent) {
    // 4,000 characters in four rows, one text of 1,000 sent: 1000 tokens before, 250 after.
    const std::string text(1000, 'a');
    std::string csv = "feedback\n";
    // Two plain rows and two with an exclamation mark: exact repeats and near-duplicates, which
    // together shrink to one text.
    for (const char* prefix : {"", "", "!", "!"}) {
        // Every row comes to exactly 1,000 characters: 8 for "Problem " and 992 letters, or 991
        // when the mark takes one place. The quotes belong to the CSV and are not counted.
        csv += "\"" + std::string(prefix) + "Problem " + text.substr(0, 1000 - 8 - std::string(prefix).size()) + "\"\n";
    }
    file_ = root_.write_file("long.csv", csv).string();
    server_.answer_by_default(answer_with_clusters(Json::array({cluster("Long", "Complaint", 5, 5, 5, 5, 0.5, {0})})));
    // One letter repeated hundreds of times has no recognisable language, so the language filter
    // is opened to keep the rows.
    root_.save_setting(LANGUAGE_WHITELIST, "all");
    const std::string output = run("tokens");
    // From 1000 to 250 tokens, with four characters to a token: (1000 - 250) / 1000 is 75 percent.
    EXPECT_THAT(output, HasSubstr("Tokens reduced by 75.0%"));
    const auto rows = metrics("tokens");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tokens_before, 1000);
    EXPECT_EQ(rows[0].tokens_after, 250);
}

}  // namespace
}  // namespace vextora
