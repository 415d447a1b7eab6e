// Runs that send their batches side by side (MAX_PARALLEL_REQUESTS above 1): the results, the
// console and the cache are those of the run that sends one batch after another; the starts are
// spaced by a rate limiter that all runs of the process share, and a busy answer holds them all
// back; a cancelled run keeps what it was answered. The model is a fake server on loopback, the
// database a real file in a temporary app root; waits are recorded, never slept, and the rate
// limiter's clock stands still, so nothing here depends on timing.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/analysis_progress.h"
#include "app/api.h"
#include "core/analysis.h"
#include "core/cancellation.h"
#include "core/config.h"
#include "core/rate_limiter.h"
#include "core/storage/database.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::FakeGeminiServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::query_value;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TempAppRoot;

// Twelve distinct complaints about four topics; with three texts a batch, four batches or more.
constexpr const char* kFeedback =
    "feedback\n"
    "Login fails with an error message after the latest update\n"
    "Checkout crashes whenever I try paying by credit card\n"
    "Search returns nothing when I type the exact product name\n"
    "Notifications arrive twice for every single order I place\n"
    "Login screen freezes on my phone when I rotate it\n"
    "Checkout total is wrong when a discount code is applied\n"
    "Search is painfully slow on large catalogues with filters\n"
    "Notifications come several hours late in the evening\n"
    "Login button does nothing at all on the tablet version\n"
    "Checkout page keeps loading forever after pressing pay\n"
    "Search filters reset themselves after going back a page\n"
    "Notifications cannot be turned off in the settings menu\n";

// Waits are recorded, from whichever thread asks, and return at once.
class RecordingSleeper final : public Sleeper {
  public:
    void sleep_for_seconds(double seconds) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(seconds);
    }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
};

// The texts of a prompt's "[i] ..." lines, by position.
std::vector<std::string> prompt_items(const std::string& prompt) {
    static const std::regex kItem(R"(\[(\d+)\] (?:\d+ users reported: )?([^\n]*))");
    std::vector<std::string> items;
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), kItem);
         it != std::sregex_iterator(); ++it) {
        const size_t index = std::stoul((*it)[1].str());
        if (items.size() <= index) items.resize(index + 1);
        items[index] = (*it)[2].str();
    }
    return items;
}

// The same answer for the same prompt: one cluster per first word of the texts, its scores drawn
// from the texts so that merging across batches has something to weigh. Answers come back after
// a delay that differs from batch to batch, so that side by side they return out of order.
ScriptedAnswer answer_by_topic(const RecordedRequest& request) {
    const std::vector<std::string> items = prompt_items(request.prompt());
    std::vector<std::string> topics;
    Json clusters = Json::array();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string topic = items[i].substr(0, items[i].find(' '));
        const auto found = std::find(topics.begin(), topics.end(), topic);
        if (found != topics.end()) {
            clusters[static_cast<size_t>(found - topics.begin())]["feedback_indices"].push_back(i);
            continue;
        }
        topics.push_back(topic);
        Json cluster = testing::sample_cluster(topic + " problems", {static_cast<long long>(i)});
        cluster["criticality"] = 3 + static_cast<int>(items[i].size() % 7);
        cluster["users_affected_estimate"] = 10 * static_cast<int>(items[i].size());
        cluster["confidence"] = 0.5 + static_cast<double>(items[i].size() % 5) / 10.0;
        clusters.push_back(cluster);
    }
    ScriptedAnswer answer = testing::answer_with_clusters(clusters);
    answer.delay = std::chrono::milliseconds(std::hash<std::string>{}(request.body) % 4 * 40);
    return answer;
}

size_t occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// The feedback rows with something added to each, so that no text of one is a text of the other.
std::string elsewhere(const std::string& csv, const std::string& addition) {
    std::string changed;
    size_t start = 0;
    for (size_t end = csv.find('\n'); end != std::string::npos;
         start = end + 1, end = csv.find('\n', start)) {
        changed += csv.substr(start, end - start) + (start == 0 ? "" : addition) + "\n";
    }
    return changed;
}

// The stored clusters without what differs from run to run (ids, file id, times).
std::vector<std::string> stored_results(const std::string& file_id) {
    std::vector<std::string> texts;
    for (IssueCluster cluster : load_all_clusters(file_id)) {
        cluster.id.reset();
        cluster.file_id.clear();
        texts.push_back(to_json_text(to_json(cluster)));
    }
    return texts;
}

class SideBySide : public ::testing::Test {
  protected:
    SideBySide() : limiter_([] { return 0.0; }) {}

    void SetUp() override {
        init_db();
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        root_.save_setting(BATCH_SIZE, "3");
        file_ = root_.write_file("feedback.csv", kFeedback).string();
        environment_.sleeper = &sleeper_;
        environment_.rate_limiter = &limiter_;
    }

    // The run's console output.
    std::string run(const std::string& file_id, const RunOptions& options = {}) {
        ::testing::internal::CaptureStdout();
        const RunOutcome outcome =
            run_analysis_with_notes(file_, file_id, nullptr, environment_, options);
        for (const std::string& note : outcome.notes) std::printf("%s\n", note.c_str());
        std::fflush(stdout);
        last_outcome_ = outcome;
        return ::testing::internal::GetCapturedStdout();
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
    RecordingSleeper sleeper_;
    // Its clock stands still: every start reserves the next slot, 60 / rate seconds after the last.
    RateLimiter limiter_;
    RunEnvironment environment_;
    std::string file_;
    RunOutcome last_outcome_;
};

TEST_F(SideBySide, TheResultsAndTheConsoleAreThoseOfTheRunOneBatchAfterAnother) {
    server_.answer_by_default(answer_by_topic);
    const std::string one_by_one = run("one by one");
    ASSERT_TRUE(last_outcome_.stored) << one_by_one;
    const size_t batches = server_.requests().size();
    ASSERT_GE(batches, 4u);
    EXPECT_EQ(sleeper_.waits(), std::vector<double>(batches, 2.0));  // the pause after each batch

    testing::execute_sql("DELETE FROM feedback_cache");
    root_.save_setting(MAX_PARALLEL_REQUESTS, "3");
    const std::string side_by_side = run("side by side");
    ASSERT_TRUE(last_outcome_.stored) << side_by_side;
    EXPECT_EQ(server_.requests().size(), 2 * batches);

    // Line for line the same: every batch's line in batch order, the same top issues.
    EXPECT_EQ(side_by_side, one_by_one);
    EXPECT_EQ(stored_results("side by side"), stored_results("one by one"));
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "12");
    // Instead of the pauses, the starts were spaced: 2 s apart at 30 requests a minute.
    std::vector<double> spaced = sleeper_.waits();
    spaced.erase(spaced.begin(), spaced.begin() + static_cast<std::ptrdiff_t>(batches));
    std::sort(spaced.begin(), spaced.end());
    std::vector<double> expected;
    for (size_t k = 1; k < batches; ++k) expected.push_back(2.0 * static_cast<double>(k));
    EXPECT_EQ(spaced, expected);
}

TEST_F(SideBySide, TwoRunsAtOnceShareOneRateLimit) {
    server_.answer_by_default(answer_by_topic);
    root_.save_setting(MAX_PARALLEL_REQUESTS, "2");
    root_.save_setting(REQUESTS_PER_MINUTE, "60");
    const std::string other =
        root_.write_file("other.csv", elsewhere(kFeedback, " in the second shop")).string();
    RecordingSleeper other_sleeper;
    RunEnvironment other_environment = environment_;
    other_environment.sleeper = &other_sleeper;

    ::testing::internal::CaptureStdout();
    RunOutcome first;
    RunOutcome second;
    std::thread one(
        [&] { first = run_analysis_with_notes(file_, "first", nullptr, environment_); });
    std::thread two(
        [&] { second = run_analysis_with_notes(other, "second", nullptr, other_environment); });
    one.join();
    two.join();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first.stored);
    ASSERT_TRUE(second.stored);

    // Every start of either run took a slot of its own, a second apart: one start at once, the
    // others waited 1, 2, 3, ... seconds, whichever run they belonged to.
    std::vector<double> waits = sleeper_.waits();
    const std::vector<double> other_waits = other_sleeper.waits();
    waits.insert(waits.end(), other_waits.begin(), other_waits.end());
    std::sort(waits.begin(), waits.end());
    const size_t starts = server_.requests().size();
    std::vector<double> expected;
    for (size_t k = 1; k < starts; ++k) expected.push_back(static_cast<double>(k));
    EXPECT_EQ(waits, expected);
}

// A busy answer holds back every start of the process for the wait the service asked for, or the
// run's own growing waits when it named none; the other batches are not asked meanwhile.
TEST_F(SideBySide, ABusyAnswerHoldsEveryStartBackForTheWaitTheServiceAskedFor) {
    static const struct {
        const char* name;
        ScriptedAnswer busy;
        const char* line;
        double hold;
    } kCases[] = {
        {"RetryInfo", testing::busy_with_retry_info("7s"), "API busy. Waiting 7s...", 7.0},
        {"Retry-After",
         [] {
             ScriptedAnswer busy =
                 testing::service_error(503, "UNAVAILABLE", "The model is overloaded.");
             busy.headers["Retry-After"] = "9";
             return busy;
         }(),
         "API busy. Waiting 9s...", 9.0},
        {"no delay named", testing::service_error(429, "RESOURCE_EXHAUSTED", "Quota exceeded."),
         "API busy. Waiting 5s...", 5.0},
    };
    for (const auto& c : kCases) {
        TempAppRoot root;
        init_db();
        FakeGeminiServer server;
        root.save_setting(GEMINI_API_KEY, "test-key");
        root.save_setting(GEMINI_API_BASE_URL, server.base_url());
        root.save_setting(BATCH_SIZE, "3");
        root.save_setting(MAX_PARALLEL_REQUESTS, "3");
        const std::string file = root.write_file("feedback.csv", kFeedback).string();
        // The batch that holds the first login complaint is busy once.
        std::mutex mutex;
        bool refused = false;
        server.answer_by_default([&](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            if (!refused && request.prompt().find("Login fails") != std::string::npos) {
                refused = true;
                return c.busy;
            }
            return answer_by_topic(request);
        });
        RecordingSleeper sleeper;
        RateLimiter limiter([] { return 0.0; });
        RunEnvironment environment;
        environment.sleeper = &sleeper;
        environment.rate_limiter = &limiter;
        ::testing::internal::CaptureStdout();
        const RunOutcome outcome = run_analysis_with_notes(file, "busy", nullptr, environment);
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome.stored) << c.name << output;
        EXPECT_TRUE(outcome.partial.complete()) << c.name;
        EXPECT_THAT(output, HasSubstr(std::string(c.line) + "\n")) << c.name;
        EXPECT_EQ(occurrences(output, "API busy."), 1u) << c.name << output;
        // The retry started no sooner than the hold: its wait on the still clock is the hold or
        // a slot after it.
        const std::vector<double> waits = sleeper.waits();
        EXPECT_GE(*std::max_element(waits.begin(), waits.end()), c.hold) << c.name;
        // The busy batch's lines stay together, in batch order, before the next batch's.
        const size_t busy_line = output.find(c.line);
        const size_t batch_line = output.rfind("Analyzing semantic batch", busy_line);
        EXPECT_EQ(output.find("Analyzing semantic batch", batch_line + 1),
                  output.find("Analyzing semantic batch", busy_line))
            << c.name;
    }
}

TEST_F(SideBySide, RunsWithTheSameAnswersStoreTheSameWhateverTheBusyAnswersOnTheWay) {
    server_.answer_by_default(answer_by_topic);
    run("calm");
    testing::execute_sql("DELETE FROM feedback_cache");
    root_.save_setting(MAX_PARALLEL_REQUESTS, "4");
    std::mutex mutex;
    int refusals = 0;
    server_.answer_by_default([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (refusals < 3) {
            ++refusals;
            return testing::busy_with_retry_info("1s");
        }
        return answer_by_topic(request);
    });
    const std::string output = run("busy");
    ASSERT_TRUE(last_outcome_.stored) << output;
    EXPECT_EQ(stored_results("busy"), stored_results("calm"));
}

TEST_F(SideBySide, ACancelledRunStopsAtItsNextRequestAndKeepsWhatWasAnswered) {
    root_.save_setting(MAX_PARALLEL_REQUESTS, "2");
    Cancellation cancellation;
    std::mutex mutex;
    size_t answered = 0;
    // The cancel comes while the third request is with the model.
    server_.answer_by_default([&](const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex);
            if (++answered == 3) cancellation.cancel();
        }
        ScriptedAnswer answer = answer_by_topic(request);
        answer.delay = std::chrono::milliseconds(0);
        return answer;
    });
    RunOptions options;
    options.cancellation = &cancellation;
    const std::string output = run("cancelled", options);
    EXPECT_TRUE(last_outcome_.cancelled);
    EXPECT_FALSE(last_outcome_.stored);
    EXPECT_THAT(output, HasSubstr("Analysis of feedback.csv cancelled. "));
    EXPECT_THAT(output,
                HasSubstr(" before the cancel; their answers are cached for the next run."));
    EXPECT_THAT(output, Not(HasSubstr("Analysis complete")));
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters"), "0");
    // No request started after the cancel; every answer that came is in the cache.
    const size_t requests = server_.requests().size();
    EXPECT_LE(requests, 4u);
    const std::string cached = query_value("SELECT count(*) FROM feedback_cache");
    EXPECT_GT(std::stoi(cached), 0);

    // The next run asks only for what was not answered.
    server_.answer_by_default(answer_by_topic);
    const std::string again = run("again");
    EXPECT_TRUE(last_outcome_.stored);
    EXPECT_THAT(again, HasSubstr("Found " + cached + " items in cache. "));
}

// ---- The rate limiter ----

TEST(RateLimiter, SpacesStartsAndABusyAnswerHoldsThemBack) {
    double now = 0.0;
    RateLimiter limiter([&] { return now; });
    EXPECT_EQ(limiter.reserve(30), 0.0);  // the first start goes at once
    EXPECT_EQ(limiter.reserve(30), 2.0);
    EXPECT_EQ(limiter.reserve(30), 4.0);
    now = 10.0;  // idle since: the next start goes at once again, without a burst after it
    EXPECT_EQ(limiter.reserve(60), 0.0);
    EXPECT_EQ(limiter.reserve(60), 1.0);
    limiter.hold_for(7.0);  // busy: nothing starts before 17
    EXPECT_EQ(limiter.reserve(60), 7.0);
    EXPECT_EQ(limiter.reserve(60), 8.0);
    limiter.hold_for(1.0);  // a shorter hold does not move starts already later
    EXPECT_EQ(limiter.reserve(60), 9.0);
}

TEST(RateLimiter, EachServiceHasOneLimiterForTheWholeProcess) {
    EXPECT_EQ(&shared_rate_limiter("gemini"), &shared_rate_limiter("gemini"));
    EXPECT_NE(&shared_rate_limiter("gemini"),
              &shared_rate_limiter("openai http://localhost:11434/v1"));
}

// ---- The progress the window shows ----

TEST(ProgressBoard, SaysWhatHappensInWordsWithTheTimeElapsedAndLeft) {
    double now = 100.0;
    AnalysisProgressBoard board([&] { return now; });
    AnalysisProgress loading;
    loading.stage = "loading";
    board.record("f", loading);
    now = 110.0;
    AnalysisProgress asking;
    asking.stage = "analyzing";
    asking.batch = 3;
    asking.batches = 80;
    asking.batches_done = 2;
    board.record("f", asking);
    now = 130.0;
    Json shown = board.latest();
    EXPECT_EQ(shown["message"], "Asking the model: batch 3 of 80");
    EXPECT_EQ(shown["elapsed_seconds"], 30.0);
    EXPECT_TRUE(shown["remaining_seconds"].is_null());  // two batches are too few to judge by
    EXPECT_EQ(shown["percent"], 21);

    // Four batches in 40 s since the first request: 76 more take about 760 s.
    asking.batch = 5;
    asking.batches_done = 4;
    board.record("f", asking);
    now = 150.0;
    shown = board.latest();
    EXPECT_EQ(shown["remaining_seconds"], 760.0);
    EXPECT_EQ(shown["batches_done"], 4);

    static const struct {
        const char* name;
        AnalysisProgress progress;
        const char* message;
    } kCases[] = {
        {"busy",
         [] {
             AnalysisProgress p;
             p.stage = "analyzing";
             p.batch = 3;
             p.batches = 80;
             p.busy_wait_seconds = 15;
             p.attempt = 2;
             p.attempts = 4;
             return p;
         }(),
         "The service is busy; trying again in 15 s (attempt 2 of 4)"},
        {"batch job",
         [] {
             AnalysisProgress p;
             p.stage = "waiting_for_job";
             p.job = "batches/abc";
             p.requests_done = 1240;
             p.requests = 4000;
             return p;
         }(),
         "Waiting for the batch job: 1,240 of 4,000 requests done"},
        {"merging",
         [] {
             AnalysisProgress p;
             p.stage = "merging";
             return p;
         }(),
         "Merging the issues of all batches"},
    };
    for (const auto& c : kCases) EXPECT_EQ(describe_progress(c.progress), c.message) << c.name;
}

// ---- The window: Cancel, the estimate, the settings ----

class WindowRun : public ::testing::Test {
  protected:
    void SetUp() override {
        init_db();
        ASSERT_TRUE(update_default_user("admin", "correct horse"));
        api_ = std::make_unique<Api>();
        api_->set_window(&window_);
        ASSERT_TRUE(api_->login("admin", "correct horse").is_string());
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        root_.save_setting(BATCH_SIZE, "3");
        server_.answer_by_default(answer_by_topic);
    }

    std::string upload(const std::string& name, const std::string& content) {
        window_.answer_open_with(Json::array({root_.write_file("in/" + name, content).string()}));
        return api_->upload_csv()["file_id"];
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
    testing::FakeWindow window_;
    std::unique_ptr<Api> api_;
};

// Cancels the file's analysis from the page in the pause after the first batch, as a user who
// pressed Cancel would.
class CancelsAfterTheFirstBatch final : public Sleeper {
  public:
    CancelsAfterTheFirstBatch(Api& api, std::string file_id)
        : api_(api), file_id_(std::move(file_id)) {}
    void sleep_for_seconds(double) override {
        if (answers.empty()) answers.push_back(api_.cancel_analysis(file_id_));
    }
    std::vector<Json> answers;

  private:
    Api& api_;
    std::string file_id_;
};

TEST_F(WindowRun, CancelStopsTheAnalysisTheFileKeepsItsEarlierResultsAndTheAnswersStayCached) {
    const std::string file_id =
        upload("feedback.csv", "feedback\nLogin fails with an error message after the update\n");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    const std::vector<std::string> earlier = stored_results(file_id);
    ASSERT_FALSE(earlier.empty());

    // The file grows; its new analysis is cancelled after its first batch.
    fs::copy_file(root_.write_file("in/bigger.csv", kFeedback), get_file_by_id(file_id)->filepath,
                  fs::copy_options::overwrite_existing);
    CancelsAfterTheFirstBatch canceller(*api_, file_id);
    RunEnvironment environment;
    environment.sleeper = &canceller;
    api_->set_run_environment(environment);
    const size_t requests_before = server_.requests().size();
    const Json result = api_->analyze_file(file_id);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result["status"], "cancelled") << output;
    EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("was cancelled"));
    EXPECT_EQ(canceller.answers, std::vector<Json>{(Json{{"status", "success"}})});
    EXPECT_EQ(server_.requests().size(), requests_before + 1);  // nothing asked after the cancel
    EXPECT_EQ(get_file_by_id(file_id)->status, "cancelled");
    EXPECT_EQ(stored_results(file_id), earlier);
    EXPECT_EQ(api_->get_analysis_progress(), (Json{{"stage", "idle"}}));
    EXPECT_EQ(api_->cancel_analysis(file_id),
              (Json{{"status", "error"}, {"message", "No analysis of this file is running."}}));

    // The answered batch is not asked again: its texts, and the one text of the earlier
    // analysis, are in the cache.
    const int answered = std::stoi(query_value("SELECT count(*) FROM feedback_cache")) - 1;
    EXPECT_EQ(answered, static_cast<int>(prompt_items(server_.requests().back().prompt()).size()));
    RecordingSleeper sleeper;
    environment.sleeper = &sleeper;
    api_->set_run_environment(environment);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(api_->analyze_file(file_id)["status"], "success");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("Found " + std::to_string(answered) + " items in cache. " +
                          std::to_string(12 - answered) + " items need Gemini analysis."));
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");
}

TEST_F(WindowRun, TheEstimateSaysWhatARunWouldTakeAndSendsNothing) {
    const std::string file_id = upload("feedback.csv", kFeedback);
    root_.save_setting(BATCH_JOB_MIN_FILE_MB, "0");
    const Json estimate = api_->estimate_analysis(file_id);
    EXPECT_EQ(estimate["status"], "success");
    EXPECT_EQ(estimate["texts"], 12);
    EXPECT_EQ(estimate["distinct_texts"], 12);
    EXPECT_EQ(estimate["cached"], 0);
    EXPECT_EQ(estimate["texts_to_send"], 12);
    EXPECT_GE(estimate["requests"].get<int>(), 4);
    EXPECT_GT(estimate["input_tokens"].get<int>(), 12 * 10);
    // One request after another, each answered in 15 s and followed by the 2-second pause.
    EXPECT_EQ(estimate["expected_seconds"], estimate["requests"].get<double>() * 17.0);
    EXPECT_EQ(estimate["batch_job_suggested"], true);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(query_value("SELECT count(*) FROM metrics"), "0");

    // Side by side the rate sets the pace: 8 at once, 30 a minute, so 2 s between starts.
    root_.save_setting(MAX_PARALLEL_REQUESTS, "8");
    root_.save_setting(BATCH_JOB_MIN_FILE_MB, "5");
    const Json parallel = api_->estimate_analysis(file_id);
    EXPECT_EQ(parallel["expected_seconds"], (parallel["requests"].get<double>() - 1) * 2.0 + 15.0);
    EXPECT_EQ(parallel["batch_job_suggested"], false);

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(api_->analyze_file(file_id)["status"], "success");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(api_->estimate_analysis(file_id)["cached"], 12);
    EXPECT_EQ(api_->estimate_analysis(file_id)["requests"], 0);
}

// The estimate gives both modes' figures; the page runs one analysis in the mode chosen there,
// leaving the setting as it is, and the settings page keeps the mode of every run.
TEST_F(WindowRun, TheWindowRunsTheModeChosenBeforeTheAnalysis) {
    const std::string file_id = upload("feedback.csv", kFeedback);
    const Json estimate = api_->estimate_analysis(file_id);
    EXPECT_EQ(estimate["mode"], "batches");
    EXPECT_GE(estimate["topics"].get<int>(), 1);
    EXPECT_EQ(estimate["topics_cached"], 0);
    EXPECT_EQ(estimate["topic_requests"], 1);
    EXPECT_LT(estimate["topic_requests"].get<int>(), estimate["requests"].get<int>());

    EXPECT_EQ(api_->analyze_file(file_id, "everything")["message"],
              "ANALYSIS_MODE must be batches or topics, not 'everything'");
    EXPECT_EQ(get_file_by_id(file_id)->status, "uploaded");
    ::testing::internal::CaptureStdout();
    const Json result = api_->analyze_file(file_id, "topics");
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result["status"], "success") << output;
    EXPECT_THAT(output, HasSubstr("Analyzing topic request 1/1"));
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(api_->get_settings()["analysis_mode"], "batches");

    EXPECT_EQ(api_->save_settings(Json{{"analysis_mode", "topics"}})["status"], "success");
    EXPECT_EQ(api_->get_settings()["analysis_mode"], "topics");
    EXPECT_EQ(api_->save_settings(Json{{"analysis_mode", "sometimes"}})["message"],
              "analysis_mode must be batches or topics, not 'sometimes'");
    EXPECT_EQ(api_->estimate_analysis(file_id)["mode"], "topics");
}

TEST_F(WindowRun, TheSettingsPageShowsAndChecksThePaceOfTheRequests) {
    const Json shown = api_->get_settings();
    EXPECT_EQ(shown["max_parallel_requests"], "1");
    EXPECT_EQ(shown["requests_per_minute"], "30");
    EXPECT_EQ(shown["batch_job_min_file_mb"], "20");
    EXPECT_EQ(api_->save_settings(
                  Json{{"max_parallel_requests", 8}, {"requests_per_minute", "1000"}})["status"],
              "success");
    EXPECT_EQ(api_->get_settings()["max_parallel_requests"], "8");
    EXPECT_EQ(api_->get_settings()["requests_per_minute"], "1000");

    static const struct {
        Json settings;
        const char* message;
    } kRefused[] = {
        {Json{{"max_parallel_requests", 0}}, "max_parallel_requests must be 1 or more, not 0"},
        {Json{{"max_parallel_requests", "2.5"}},
         "max_parallel_requests must be a whole number, not '2.5'"},
        {Json{{"requests_per_minute", "-3"}}, "requests_per_minute must be 1 or more, not -3"},
        {Json{{"requests_per_minute", "fast"}},
         "requests_per_minute must be a whole number, not 'fast'"},
        {Json{{"batch_job_min_file_mb", "-1"}},
         "batch_job_min_file_mb must be 0.0 or more, not -1"},
    };
    for (const auto& c : kRefused) {
        ::testing::internal::CaptureStdout();
        const Json result = api_->save_settings(c.settings);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, (Json{{"status", "error"}, {"message", c.message}})) << c.settings;
    }
    EXPECT_EQ(api_->get_settings()["max_parallel_requests"], "8");
}

// ---- The command line: the estimate, and Ctrl-C ----

class CommandLineRun : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        root_.save_setting(BATCH_SIZE, "3");
        root_.write_file("feedback.csv", kFeedback);
    }

    testing::ProcessResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::vextora_executable());
        testing::ProcessOptions options;
        options.environment.emplace("VEXTORA_HOME", root_.path().string());
        options.working_directory = root_.path();
        return testing::run_process(arguments, options);
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
};

TEST_F(CommandLineRun, ADryRunPrintsTheEstimateAndSendsNothing) {
    root_.save_setting(MAX_PARALLEL_REQUESTS, "4");
    root_.save_setting(REQUESTS_PER_MINUTE, "60");
    const testing::ProcessResult result = run({"analyze", "feedback.csv", "--dry-run"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Estimate for feedback.csv (nothing was sent or stored):\n"
                                      "Texts: 12 rows; 12 distinct texts pass the filters\n"
                                      "Distinct texts already in the cache: 0\n"
                                      "Requests: "));
    EXPECT_THAT(
        result.out,
        HasSubstr(" (12 texts to send after merging near-duplicates)\nInput tokens: about "));
    EXPECT_THAT(result.out,
                HasSubstr("(4 requests at once, at most 60 a minute, 15 s an answer)\n"));
    // Topics mode's figures beside them, and the mode of the run named when it is topics.
    EXPECT_THAT(result.out, ::testing::ContainsRegex("\nIn topics mode: [0-9]+ topics? \\(0 in the cache\\), 1 "
                                                     "request, about [0-9]+ input tokens, about [0-9]+ s\n"));
    EXPECT_THAT(run({"analyze", "feedback.csv", "--dry-run", "--mode", "topics"}).out,
                HasSubstr("\nIn topics mode (the mode of this run): "));
    EXPECT_THAT(result.out, Not(HasSubstr("Loading data")));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(query_value("SELECT count(*) FROM metrics"), "0");

    const testing::ProcessResult missing = run({"analyze", "missing.csv", "--dry-run"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_THAT(missing.err, HasSubstr("missing.csv"));
}

// The child process of this test that runs the given program, found by its parent.
pid_t child_running(const std::string& program) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = testing::read_text("/proc/" + name + "/stat");
        } catch (const std::exception&) {
            continue;  // ended meanwhile
        }
        // pid (comm) state ppid ...
        const size_t close = stat.rfind(')');
        const size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const pid_t parent = std::stoi(stat.substr(stat.find(' ', close + 2) + 1));
        if (parent == ::getpid() && comm == program) found = static_cast<pid_t>(std::stoi(name));
    }
    ::closedir(proc);
    return found;
}

TEST_F(CommandLineRun, CtrlCStopsTheRunAtItsNextRequestAndSaysWhatWasKept) {
    // The second request: the user presses Ctrl-C while the model thinks (longer than the test).
    std::mutex mutex;
    size_t requests = 0;
    server_.answer_by_default([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (++requests == 2) {
            if (const pid_t child = child_running("vextora"); child > 0) ::kill(child, SIGINT);
            ScriptedAnswer slow = answer_by_topic(request);
            slow.delay = std::chrono::minutes(5);
            return slow;
        }
        return answer_by_topic(request);
    });
    const testing::ProcessResult result = run({"analyze", "feedback.csv"});
    EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Analyzing semantic batch 2/"));
    EXPECT_THAT(result.out, Not(HasSubstr("Error processing batch")));
    EXPECT_THAT(result.out, HasSubstr("Analysis of feedback.csv cancelled. 1 of "));
    EXPECT_THAT(
        result.out,
        HasSubstr(
            " batches was answered before the cancel; their answers are cached for the next run."));
    EXPECT_THAT(result.out, Not(HasSubstr("Results stored under file id")));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"),
              std::to_string(prompt_items(server_.requests()[0].prompt()).size()));
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters"), "0");
}

}  // namespace
}  // namespace vextora
