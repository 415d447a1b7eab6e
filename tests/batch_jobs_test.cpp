// Runs sent to Gemini as one batch job: the job is recorded with the file at once, waited for,
// and its answers go through the validation, cache, merging and scoring of an interactive run;
// a job that ends failed, expired or cancelled says so and keeps what was answered; a program
// stopped while the job runs picks it up again with `vextora jobs --resume`. The service is the
// fake server on loopback with its batch endpoints; the waits are the test's own moves of the job.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "core/analysis.h"
#include "core/batch_jobs.h"
#include "core/cancellation.h"
#include "core/storage/database.h"
#include "support/fake_gemini_server.h"
#include "support/fake_window.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace vextora {
namespace {

using testing::FakeGeminiServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::query_value;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TempAppRoot;

constexpr const char* kFeedback =
    "feedback\n"
    "Login fails with an error message after the latest update\n"
    "Checkout crashes whenever I try paying by credit card\n"
    "Search returns nothing when I type the exact product name\n"
    "Login screen freezes on my phone when I rotate it\n"
    "Checkout total is wrong when a discount code is applied\n"
    "Search is painfully slow on large catalogues with filters\n";

// One cluster per text, named by its first word: every text of a batch is answered.
ScriptedAnswer answer_each_text(const RecordedRequest& request) {
    static const std::regex kItem(R"(\[(\d+)\] ([^\n ]*))");
    const std::string prompt = request.prompt();
    Json clusters = Json::array();
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), kItem);
         it != std::sregex_iterator(); ++it) {
        clusters.push_back(
            testing::sample_cluster((*it)[2].str() + " problems", {std::stoll((*it)[1].str())}));
    }
    return testing::answer_with_clusters(clusters);
}

// Each wait of the run moves the job on one step, as the service would meanwhile.
class JobMover final : public Sleeper {
  public:
    explicit JobMover(std::function<void(size_t)> step) : step_(std::move(step)) {}
    void sleep_for_seconds(double seconds) override {
        waits.push_back(seconds);
        step_(waits.size());
    }
    std::vector<double> waits;

  private:
    std::function<void(size_t)> step_;
};

class BatchJob : public ::testing::Test {
  protected:
    void SetUp() override {
        init_db();
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        root_.save_setting(BATCH_SIZE, "2");
        file_ = root_.write_file("feedback.csv", kFeedback).string();
        server_.answer_by_default(answer_each_text);
    }

    // The run with the job moved on by `step` at each wait; its console output.
    std::string run(const std::string& file_id, const std::function<void(size_t)>& step) {
        JobMover mover(step);
        RunEnvironment environment;
        environment.sleeper = &mover;
        environment.max_inline_job_bytes = max_inline_job_bytes_;
        ::testing::internal::CaptureStdout();
        outcome_ = run_as_batch_job(file_, file_id, nullptr, environment);
        for (const std::string& note : outcome_.notes) std::printf("%s\n", note.c_str());
        waits_ = mover.waits;
        return ::testing::internal::GetCapturedStdout();
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
    std::string file_;
    RunOutcome outcome_;
    std::vector<double> waits_;
    size_t max_inline_job_bytes_ = 0;
};

TEST_F(BatchJob, AnsweredJobIsStoredAndCachedLikeAnInteractiveRun) {
    const std::string out = run("by job", [&](size_t wait) {
        server_.set_batch_job_state("batches/job-1",
                                    wait == 1 ? "BATCH_STATE_RUNNING" : "BATCH_STATE_SUCCEEDED");
    });
    ASSERT_TRUE(outcome_.stored) << out;
    EXPECT_THAT(out, HasSubstr("Submitted batch job batches/job-1 with 3 requests."));
    EXPECT_EQ(waits_, (std::vector<double>{5.0, 7.5}));  // pending, running, then answered
    EXPECT_EQ(server_.batch_jobs(), std::vector<std::string>{"batches/job-1"});
    // One submission and three looks; nothing sent request by request.
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_EQ(open_batch_jobs().size(), 0u);
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "6");

    // The interactive run of the same file is answered from what the job cached.
    ::testing::internal::CaptureStdout();
    const RunOutcome again = run_analysis_with_notes(file_, "interactive");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again.stored);
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters WHERE file_id = 'by job'"),
              query_value("SELECT count(*) FROM clusters WHERE file_id = 'interactive'"));
}

TEST_F(BatchJob, AJobTooLargeToSendInlineGoesUpAsAFileAndAnswersInAFile) {
    max_inline_job_bytes_ = 1000;  // smaller than the three requests
    const std::string out = run("by file", [&](size_t) {
        server_.set_batch_job_state("batches/job-1", "BATCH_STATE_SUCCEEDED");
    });
    ASSERT_TRUE(outcome_.stored) << out;
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server_.requests())
        paths.push_back(request.method + " " + request.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload-session/1",
                                        "POST /v1beta/models/gemini-2.5-flash:batchGenerateContent",
                                        "GET /v1beta/batches/job-1", "GET /v1beta/batches/job-1",
                                        "GET /download/v1beta/files/output-job-1:download"}));
    const std::string uploaded = server_.requests()[1].body;
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), '\n'), 3);  // one JSON line a request
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "6");
    EXPECT_EQ(outcome_.partial.failed_batches, 0);
}

TEST_F(BatchJob, AJobThatEndsEarlySaysSoAndKeepsWhatWasAnswered) {
    static const struct {
        const char* name;
        const char* state;
        size_t answered;
        const char* failure;
        const char* line;
    } kCases[] = {
        {"failed", "BATCH_STATE_FAILED", 1, "Internal error while running the job.",
         "Batch job batches/job-1 failed: Internal error while running the job. 1 of 3 requests "
         "was answered; "
         "their answers are kept."},
        {"expired", "BATCH_STATE_EXPIRED", 2, "",
         "Batch job batches/job-1 expired. 2 of 3 requests were answered; "
         "their answers are kept."},
        {"cancelled", "BATCH_STATE_CANCELLED", 0, "",
         "Batch job batches/job-1 cancelled. 0 of 3 requests were answered."},
    };
    for (const auto& c : kCases) {
        TempAppRoot root;
        init_db();
        FakeGeminiServer server;
        server.answer_by_default(answer_each_text);
        root.save_setting(GEMINI_API_KEY, "test-key");
        root.save_setting(GEMINI_API_BASE_URL, server.base_url());
        root.save_setting(BATCH_SIZE, "2");
        file_ = root.write_file("feedback.csv", kFeedback).string();
        const std::string out = run(c.name, [&](size_t) {
            server.set_batch_job_state("batches/job-1", c.state, c.answered, c.failure);
        });
        EXPECT_THAT(out, HasSubstr(c.line)) << c.name;
        EXPECT_EQ(outcome_.stored, c.answered > 0) << c.name << out;
        EXPECT_EQ(outcome_.partial.failed_batches, 3 - c.answered) << c.name;
        EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"),
                  std::to_string(2 * c.answered))
            << c.name;
        EXPECT_EQ(open_batch_jobs().size(), 0u) << c.name;
        EXPECT_EQ(query_value("SELECT state FROM batch_jobs"), c.name);
    }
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

TEST_F(BatchJob, AProgramStoppedWhileItsJobRunsPicksTheJobUpAgain) {
    const auto vextora = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::vextora_executable());
        testing::ProcessOptions options;
        options.environment.emplace("VEXTORA_HOME", root_.path().string());
        options.working_directory = root_.path();
        return testing::run_process(arguments, options);
    };
    // The program is killed once it has submitted the job and looked at it once.
    std::thread stopper([&] {
        for (int tries = 0; tries < 6000; ++tries) {
            bool looked = false;
            for (const RecordedRequest& request : server_.requests())
                looked = looked || request.method == "GET";
            if (looked) {
                if (const pid_t child = child_running("vextora"); child > 0) ::kill(child, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const testing::ProcessResult stopped = vextora({"analyze", "feedback.csv", "--batch-job"});
    stopper.join();
    EXPECT_NE(stopped.exit_code, 0);
    EXPECT_THAT(stopped.out, HasSubstr("Submitted batch job batches/job-1 with 3 requests."));

    const testing::ProcessResult listed = vextora({"jobs"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_THAT(listed.out,
                HasSubstr("batches/job-1  feedback.csv  pending  0 of 3 requests done"));

    server_.set_batch_job_state("batches/job-1", "BATCH_STATE_SUCCEEDED");
    const testing::ProcessResult resumed = vextora({"jobs", "--resume"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
    EXPECT_THAT(resumed.out, HasSubstr("Picking up batch job batches/job-1 for feedback.csv..."));
    EXPECT_THAT(resumed.out, HasSubstr("Results stored under file id "));
    EXPECT_THAT(resumed.out, Not(HasSubstr("Error processing batch")));
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "6");
    EXPECT_EQ(vextora({"jobs"}).out, "No open batch jobs.\n");
    EXPECT_THAT(vextora({"top-issues"}).out, HasSubstr("Login problems"));
}

// A job sent with a choice of columns is left waiting; meanwhile the batch size changes. Picked
// up without any choice, it rebuilds the batches it was sent with, and every paid answer finds its
// batch. A job whose answers match nothing the file gives now is kept, with the reason, until they
// do.
// In topics mode a job carries the topics' requests; its answers fill the per-topic cache, so
// the same file analysed interactively afterwards asks nothing.
TEST_F(BatchJob, ATopicsModeJobSendsTheTopicsAndCachesThemForLaterRuns) {
    root_.save_setting(ANALYSIS_MODE, "topics");
    const std::string out = run("topics by job", [&](size_t) {
        server_.set_batch_job_state("batches/job-1", "BATCH_STATE_SUCCEEDED");
    });
    ASSERT_TRUE(outcome_.stored) << out;
    EXPECT_THAT(out, HasSubstr("Submitted batch job batches/job-1 with 1 request."));
    EXPECT_EQ(outcome_.partial.failed_batches, 0);
    // Every row is in a cluster.
    std::set<std::int64_t> rows;
    for (const IssueCluster& cluster : load_all_clusters("topics by job"))
        rows.insert(cluster.feedback_indices->begin(), cluster.feedback_indices->end());
    EXPECT_EQ(rows.size(), 6u);

    const size_t asked = server_.requests().size();
    ::testing::internal::CaptureStdout();
    const RunOutcome again = run_analysis_with_notes(file_, "topics again");
    const std::string second = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again.stored) << second;
    EXPECT_THAT(second, HasSubstr("in cache. 0 requests to send."));
    EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(BatchJob, AJobPickedUpAgainRebuildsTheBatchesItWasSentWith) {
    const std::string tickets =
        "ticket,feedback\n"
        "T-1,Login fails with an error message after the latest update\n"
        "T-2,Checkout crashes whenever I try paying by credit card\n"
        "T-3,Search returns nothing when I type the exact product name\n";
    file_ = root_.write_file("tickets.csv", tickets).string();
    Cancellation cancellation;
    JobMover cancels([&](size_t) { cancellation.cancel(); });
    RunEnvironment environment;
    environment.sleeper = &cancels;
    RunOptions options;
    options.columns = ColumnRequest::from_text("feedback");
    options.cancellation = &cancellation;
    ::testing::internal::CaptureStdout();
    const RunOutcome sent = run_as_batch_job(file_, "tickets", nullptr, environment, options);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sent.batch_job, "batches/job-1");
    root_.save_setting(BATCH_SIZE, "50");
    server_.set_batch_job_state("batches/job-1", "BATCH_STATE_SUCCEEDED");

    const auto pick_up = [&] {
        const std::vector<StoredBatchJob> jobs = open_batch_jobs();
        EXPECT_EQ(jobs.size(), 1u);
        JobMover waits([](size_t) {});
        RunEnvironment quiet;
        quiet.sleeper = &waits;
        ::testing::internal::CaptureStdout();
        outcome_ = resume_batch_job(jobs.at(0), nullptr, quiet, {});
        return ::testing::internal::GetCapturedStdout();
    };
    const auto list_jobs = [&] {
        testing::ProcessOptions process;
        process.environment.emplace("VEXTORA_HOME", root_.path().string());
        process.working_directory = root_.path();
        return testing::run_process({testing::vextora_executable(), "jobs"}, process).out;
    };

    // The file changed meanwhile: no answer finds its batch, and the job stays listed.
    root_.write_file("tickets.csv",
                     "ticket,feedback\nT-9,Nothing here is what the job was sent with at all\n");
    std::string out = pick_up();
    EXPECT_FALSE(outcome_.stored);
    EXPECT_THAT(
        out,
        HasSubstr("Batch job batches/job-1 was not collected: 2 answers of 2 match no batch of "
                  "tickets.csv as it reads now"));
    EXPECT_THAT(list_jobs(),
                HasSubstr("\n  not collected: 2 answers of 2 match no batch of tickets.csv"));
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "0");

    // As it was sent, the file gives every answer its batch.
    root_.write_file("tickets.csv", tickets);
    out = pick_up();
    EXPECT_TRUE(outcome_.stored) << out;
    EXPECT_THAT(out, Not(HasSubstr("Error processing batch")));
    EXPECT_EQ(outcome_.partial.failed_batches, 0);
    EXPECT_EQ(query_value("SELECT count(*) FROM feedback_cache"), "3");
    EXPECT_TRUE(open_batch_jobs().empty());
}

TEST_F(BatchJob, TheWindowSendsAJobStopsWaitingOnCancelAndCollectsItWhenReopened) {
    ASSERT_TRUE(update_default_user("admin", "correct horse"));
    testing::FakeWindow window;
    window.answer_open_with(Json::array({file_}));
    std::string file_id;
    {
        Api api;
        api.set_window(&window);
        ASSERT_TRUE(api.login("admin", "correct horse").is_string());
        file_id = api.upload_csv()["file_id"];
        // The user presses Cancel while the job waits at the service.
        JobMover cancels([&](size_t) { api.cancel_analysis(file_id); });
        RunEnvironment environment;
        environment.sleeper = &cancels;
        api.set_run_environment(environment);
        ::testing::internal::CaptureStdout();
        const Json result = api.analyze_file_as_batch_job(file_id);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result["status"], "cancelled");
        EXPECT_EQ(result["batch_job"], "batches/job-1");
        EXPECT_EQ(get_file_by_id(file_id)->status, "cancelled");
    }
    ASSERT_EQ(open_batch_jobs().size(), 1u);

    // The window opens again once the service has answered.
    server_.set_batch_job_state("batches/job-1", "BATCH_STATE_SUCCEEDED");
    Api api;
    ASSERT_TRUE(api.login("admin", "correct horse").is_string());
    ::testing::internal::CaptureStdout();
    const Json resumed = api.resume_batch_jobs();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(resumed,
              (Json{{"status", "success"},
                    {"jobs", Json::array({{{"file_id", file_id}, {"status", "success"}}})}}));
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");
    EXPECT_EQ(open_batch_jobs().size(), 0u);
    EXPECT_EQ(api.resume_batch_jobs(), (Json{{"status", "success"}, {"jobs", Json::array()}}));
}

}  // namespace
}  // namespace vextora
