// Topics mode: whole runs in which the model reads samples of the built-in engine's topics, over
// real HTTP to the fake Gemini server (and once the fake OpenAI-compatible one), with a real
// database in a temporary app root.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/analysis.h"
#include "core/cancellation.h"
#include "core/storage/database.h"
#include "support/fake_gemini_server.h"
#include "support/fake_openai_server.h"
#include "support/keyword_model.h"
#include "support/storage.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeGeminiServer;
using testing::KeywordRule;
using testing::keyword_model;
using testing::prompt_texts;
using testing::service_error;
using testing::TempAppRoot;

class RecordingSleeper final : public Sleeper {
  public:
    void sleep_for_seconds(double seconds) override { waits.push_back(seconds); }
    std::vector<double> waits;
};

// Feedback of `topics` problems, `per_topic` differently worded rows each (crashes on two kinds
// of phone among them), and a row of each problem twice; each row says its problem `repeats`
// times, for texts long enough to fill requests.
std::string feedback_file(size_t topics, size_t per_topic, size_t repeats = 1) {
    static const char* const kProblems[] = {
        "the app crashes at checkout on my {d}", "please add a dark mode for the night on {d}",
        "i cannot log in since the update on {d}", "my refund never arrived for order on {d}",
        "the map shows the wrong city on {d}", "notifications arrive hours late on {d}"};
    static const char* const kDevices[] = {"android phone", "iphone", "android tablet", "iphone mini"};
    static const char* const kTails[] = {"", " again", " every time", " today", " since monday", " please fix",
                                         " so annoying", " for weeks"};
    std::string file = "feedback\n";
    for (size_t t = 0; t < topics; ++t) {
        for (size_t k = 0; k < per_topic; ++k) {
            std::string text = kProblems[t];
            text.replace(text.find("{d}"), 3, kDevices[k % 4]);
            text += kTails[(k / 4) % 8];
            text += " #" + std::to_string(k);  // every row a text of its own
            std::string row = text;
            for (size_t r = 1; r < repeats; ++r) row += ". " + text;
            file += row + "\n";
            if (k == 0) file += row + "\n";
        }
    }
    return file;
}

// The model's topics: crashes split by phone, every other problem one topic, the maps left out.
std::vector<KeywordRule> model_topics() {
    return {{"Crash at checkout on Android", {"crashes at checkout on my android"}, Json::object()},
            {"Crash at checkout on iPhone", {"crashes at checkout on my iphone"}, Json::object()},
            {"Dark mode", {"dark mode"}, Json{{"issue_type", "Suggestion"}}},
            {"Login fails after update", {"log in"}, Json::object()},
            {"Refund missing", {"refund"}, Json::object()},
            {"Late notifications", {"notifications"}, Json::object()}};
}

class TopicsMode : public ::testing::Test {
  protected:
    void SetUp() override {
        init_db();
        root_.save_setting(GEMINI_API_KEY, "test-key");
        root_.save_setting(GEMINI_API_BASE_URL, server_.base_url());
        root_.save_setting(ANALYSIS_MODE, "topics");
        environment_.sleeper = &sleeper_;
    }

    // Runs the analysis of the file and returns its console output.
    std::string run(const std::string& file, const std::string& file_id, bool expected = true) {
        ::testing::internal::CaptureStdout();
        const bool result = run_analysis(file, file_id, nullptr, environment_);
        std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, expected) << output;
        return output;
    }

    // Each stored cluster's topic with the rows it holds.
    static std::map<std::string, std::set<std::int64_t>> stored(const std::string& file_id) {
        std::map<std::string, std::set<std::int64_t>> rows;
        for (const IssueCluster& cluster : load_all_clusters(file_id))
            rows[*cluster.topic].insert(cluster.feedback_indices->begin(), cluster.feedback_indices->end());
        return rows;
    }

    TempAppRoot root_;
    FakeGeminiServer server_;
    RecordingSleeper sleeper_;
    RunEnvironment environment_;
};

// The model reads a sample of each topic with the rows each text stands for, splits the crashes
// by phone, leaves the maps out; every row lands in one cluster, the maps in "Other feedback".
TEST_F(TopicsMode, TheModelReadsSamplesSplitsTopicsAndLeavesTextsOut) {
    const std::string file = root_.write_file("feedback.csv", feedback_file(5, 40)).string();
    server_.answer_by_default(keyword_model(model_topics()));
    const std::string output = run(file, "topics");
    EXPECT_THAT(output, HasSubstr("Found 0 items in cache. 200 items need Gemini analysis."));
    EXPECT_THAT(output, HasSubstr("topics; the model reads "));
    EXPECT_THAT(output, HasSubstr("Analyzing topic request 1/"));

    // Far fewer texts went out than the file holds, each topic's sample within 30 texts.
    size_t sent = 0;
    bool counted = false;
    for (const auto& request : server_.requests()) {
        sent += prompt_texts(request.prompt()).size();
        counted = counted || request.prompt().find(" users reported: ") != std::string::npos;
    }
    EXPECT_LE(server_.requests().size(), 3u);
    EXPECT_LE(sent, 5u * 30u);
    EXPECT_LT(sent, 205u);
    EXPECT_TRUE(counted) << "a sample says how many rows it stands for";

    const auto rows = stored("topics");
    // The crash rows (0-40, row 0 twice), split by the phone they name.
    ASSERT_TRUE(rows.contains("Crash at checkout on Android"));
    ASSERT_TRUE(rows.contains("Crash at checkout on iPhone"));
    size_t crash_rows = rows.at("Crash at checkout on Android").size() + rows.at("Crash at checkout on iPhone").size();
    EXPECT_EQ(crash_rows, 41u);
    for (const char* topic : {"Dark mode", "Login fails after update", "Refund missing"}) {
        ASSERT_TRUE(rows.contains(topic)) << topic;
        EXPECT_EQ(rows.at(topic).size(), 41u) << topic;
    }
    ASSERT_TRUE(rows.contains("Other feedback"));
    EXPECT_EQ(rows.at("Other feedback").size(), 41u) << "the maps, which the model placed nowhere";
    std::set<std::int64_t> all;
    for (const auto& [topic, members] : rows) all.insert(members.begin(), members.end());
    EXPECT_EQ(all.size(), 205u) << "every row in one cluster";
}

// Answers are cached per topic: the same file again asks nothing and stores the same issues.
TEST_F(TopicsMode, AnUnchangedFileAsksNothingAgain) {
    const std::string file = root_.write_file("feedback.csv", feedback_file(3, 30)).string();
    server_.answer_by_default(keyword_model(model_topics()));
    run(file, "first");
    const size_t asked = server_.requests().size();
    ASSERT_GT(asked, 0u);
    const std::string output = run(file, "second");
    EXPECT_EQ(server_.requests().size(), asked);
    EXPECT_THAT(output, HasSubstr("in cache. 0 requests to send."));
    EXPECT_EQ(stored("first"), stored("second"));
}

// A request that fails fails its topics only: the others are stored and the run says it is
// incomplete.
TEST_F(TopicsMode, AFailedRequestFailsItsTopicsOnly) {
    const std::string file = root_.write_file("feedback.csv", feedback_file(6, 40, 14)).string();
    server_.answer_with(service_error(500, "INTERNAL", "The model fell over"));
    server_.answer_by_default(keyword_model(model_topics()));
    ::testing::internal::CaptureStdout();
    const RunOutcome outcome = run_analysis_with_notes(file, "partly", nullptr, environment_);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.stored) << output;
    ASSERT_GE(server_.requests().size(), 2u) << "six topics of long texts need two requests";
    EXPECT_THAT(output, HasSubstr("Error processing request 1: 500"));
    EXPECT_EQ(outcome.partial.failed_batches, 1);
    EXPECT_GT(outcome.partial.texts_not_analysed, 0);
    bool incomplete = false;
    for (const std::string& note : outcome.notes) incomplete = incomplete || note.starts_with("Analysis incomplete:");
    EXPECT_TRUE(incomplete);
    EXPECT_FALSE(stored("partly").empty());
}

// A cancel between two requests says how many were answered; their topics are cached and asked
// no more, and the file keeps nothing of the cancelled run.
TEST_F(TopicsMode, ACancelSaysWhichRequestsWereAnsweredAndKeepsTheirAnswers) {
    // The pause after the first request is where the user presses Cancel.
    class CancellingSleeper final : public Sleeper {
      public:
        explicit CancellingSleeper(Cancellation& cancellation) : cancellation_(cancellation) {}
        void sleep_for_seconds(double) override { cancellation_.cancel(); }

      private:
        Cancellation& cancellation_;
    };
    const std::string file = root_.write_file("feedback.csv", feedback_file(6, 40, 14)).string();
    server_.answer_by_default(keyword_model(model_topics()));
    Cancellation cancellation;
    CancellingSleeper sleeper(cancellation);
    RunEnvironment environment;
    environment.sleeper = &sleeper;
    RunOptions options;
    options.cancellation = &cancellation;
    ::testing::internal::CaptureStdout();
    const RunOutcome outcome = run_analysis_with_notes(file, "cancelled", nullptr, environment, options);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.cancelled) << output;
    ASSERT_EQ(server_.requests().size(), 1u);
    ASSERT_FALSE(outcome.notes.empty());
    EXPECT_THAT(outcome.notes.back(), HasSubstr("Analysis of feedback.csv cancelled. 1 of "));
    EXPECT_THAT(outcome.notes.back(),
                HasSubstr(" requests was answered before the cancel; their answers are cached for the next run."));
    EXPECT_TRUE(stored("cancelled").empty());

    // The next run asks only the topics the cancel left unanswered.
    const std::string again = run(file, "again");
    EXPECT_THAT(again, Not(HasSubstr("Found 0 topics in cache.")));
    EXPECT_FALSE(stored("again").empty());
}

// An OpenAI-compatible server answers topics mode as Gemini does.
TEST_F(TopicsMode, AnOpenAiCompatibleServerReadsTopicsToo) {
    testing::openai::FakeOpenAiServer model_server;
    root_.save_setting(ANALYSIS_ENGINE, "openai");
    root_.save_setting(OPENAI_BASE_URL, model_server.base_url() + "/v1");
    root_.save_setting(OPENAI_MODEL, "llama3");
    const auto rules = model_topics();
    model_server.answer_by_default([&rules](const testing::openai::RecordedRequest& request) {
        // The same keyword model, reading the chat request's prompt.
        testing::RecordedRequest as_gemini;
        as_gemini.body =
            Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", request.prompt()}}})}}})}}.dump();
        const testing::ScriptedAnswer gemini = keyword_model(rules)(as_gemini);
        const std::string text = Json::parse(gemini.body)["candidates"][0]["content"]["parts"][0]["text"];
        return testing::openai::answer_with_text(text);
    });
    const std::string file = root_.write_file("feedback.csv", feedback_file(3, 30)).string();
    run(file, "openai");
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(model_server.requests().empty());
    EXPECT_TRUE(stored("openai").contains("Dark mode"));
}

}  // namespace
}  // namespace vextora
