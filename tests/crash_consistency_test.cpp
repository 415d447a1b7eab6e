// An analysis killed at any moment (SIGKILL: no handler runs, nothing is flushed) leaves a
// database that SQLite finds whole, holding the cache of every batch the model answered, and the
// next run completes from it, asking only for the texts that are not cached. The real command
// line runs in a child process against the fake Gemini server on loopback.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/preprocessing.h"
#include "core/storage/database.h"
#include "support/fake_gemini_server.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::FakeGeminiServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;

// Eighteen texts on different subjects, three to a batch: six batches, each followed by the run's
// two-second pause, so that a run takes about 14 seconds and a kill can land anywhere in it.
constexpr size_t kBatchSize = 3;
const std::vector<std::string>& feedback_texts() {
    static const std::vector<std::string> kTexts = {
        "The app crashes every time I open the camera to scan a receipt.",
        "Dark mode would be lovely for reading at night.",
        "Syncing between my phone and tablet takes several minutes.",
        "I was charged twice for the annual subscription this month.",
        "The search never finds notes that I wrote last week.",
        "Please add a widget for the home screen.",
        "Push notifications arrive hours after the event happened.",
        "The login page rejects my password although it is correct.",
        "Exporting a report as a spreadsheet produces garbled characters.",
        "Battery drains quickly whenever location tracking is enabled.",
        "The onboarding tutorial cannot be skipped and repeats on every start.",
        "Fonts are far too small on large tablets and cannot be resized.",
        "Customer support never answered my refund request.",
        "Calendar events disappear after the latest update.",
        "Uploading photos fails on a slow mobile connection without any message.",
        "The checkout button does nothing when a coupon is applied.",
        "Voice input misunderstands almost every sentence in German.",
        "Offline mode loses the changes I made on the train.",
    };
    return kTexts;
}

// The cache key of a text: what the Gemini run stores each answered text under.
std::string cache_key_of(const std::string& text) {
    return generate_hash(clean_text(text));
}

// The texts of the feedback file that a request's prompt holds, each on its "[i] text" line.
std::vector<std::string> texts_of(const RecordedRequest& request) {
    const std::string prompt = request.prompt();
    std::vector<std::string> texts;
    for (const std::string& text : feedback_texts()) {
        if (prompt.find("] " + text + "\n") != std::string::npos) texts.push_back(text);
    }
    return texts;
}

class CrashConsistency : public ::testing::Test {
  protected:
    CrashConsistency() {
        // The server may answer a request of a child that was just killed; writing to its closed
        // connection must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        std::string csv = "feedback\n";
        for (const std::string& text : feedback_texts()) csv += text + "\n";
        root_.write_file("feedback.csv", csv);
        environment_ = {{"VEXTORA_HOME", root_.path().string()},
                        {"GEMINI_API_KEY", "test-key"},
                        {"GEMINI_API_BASE_URL", server_.base_url()},
                        {"BATCH_SIZE", std::to_string(kBatchSize)}};
        // Each batch is answered after a short while, with one cluster of all its texts, and the
        // time of each request is kept to place the kills.
        server_.answer_by_default([this](const RecordedRequest& request) {
            {
                std::lock_guard lock(arrivals_mutex_);
                arrivals_.push_back(Clock::now());
            }
            std::vector<long long> indices;
            for (size_t i = 0; i < texts_of(request).size(); ++i)
                indices.push_back(static_cast<long long>(i));
            ScriptedAnswer answer = testing::answer_with_clusters(Json::array(
                {testing::sample_cluster("Topic " + std::to_string(arrivals_count()), indices)}));
            answer.delay = kAnswerDelay;
            return answer;
        });
    }

    size_t arrivals_count() {
        std::lock_guard lock(arrivals_mutex_);
        return arrivals_.size();
    }

    // When the request of this number (from 1, over all runs) arrived, once it has; nullopt when
    // the child ends or the deadline passes first.
    std::optional<Clock::time_point> wait_for_request(size_t number, testing::BackgroundProcess& child) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && !child.ended()) {
            {
                std::lock_guard lock(arrivals_mutex_);
                if (arrivals_.size() >= number) return arrivals_[number - 1];
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return std::nullopt;
    }

    // The keys in the cache, each of which must read back as a whole cached answer.
    std::set<std::string> cached_keys() {
        if (!fs::exists(DB_FILE())) return {};
        EXPECT_EQ(testing::query_value("PRAGMA integrity_check"), "ok");
        // The schema is made in one transaction: all of it or nothing.
        const std::string tables = testing::query_value(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
            "('users', 'files', 'clusters', 'feedback_cache', 'feedback_rows', 'metrics')");
        EXPECT_TRUE(tables == "0" || tables == "6") << tables << " of the six tables";
        if (tables != "6") return {};
        std::vector<std::string> hashes;
        for (const auto& row : testing::query_rows("SELECT hash FROM feedback_cache"))
            hashes.push_back(row[0]);
        const std::vector<std::optional<IssueCluster>> entries = get_cached_feedback_batch(hashes);
        for (size_t k = 0; k < hashes.size(); ++k) {
            EXPECT_TRUE(entries[k].has_value())
                << "the cache entry " << hashes[k] << " is no whole answer";
        }
        return {hashes.begin(), hashes.end()};
    }

    static constexpr milliseconds kAnswerDelay{200};

    testing::TempAppRoot root_;
    // The server's threads record arrivals, so the server goes before them.
    std::mutex arrivals_mutex_;                // guards arrivals_
    std::vector<Clock::time_point> arrivals_;  // of every request, in order
    FakeGeminiServer server_;
    std::map<std::string, std::string> environment_;
};

TEST_F(CrashConsistency, AnAnalysisKilledAtAnyMomentKeepsItsAnsweredBatchesAndTheNextRunCompletes) {
    const std::vector<std::string> command = {testing::vextora_executable(), "analyze",
                                              "feedback.csv"};
    std::mt19937 random(20261002);  // fixed: the same kill moments on every run of the test
    std::set<std::string> asked_keys;

    for (int iteration = 0; iteration < 5; ++iteration) {
        SCOPED_TRACE("kill " + std::to_string(iteration + 1));
        const std::set<std::string> cached_before = cached_keys();
        const size_t uncached = feedback_texts().size() - cached_before.size();
        const size_t batches_left = (uncached + kBatchSize - 1) / kBatchSize;
        if (batches_left == 0) break;
        const size_t requests_before = server_.requests().size();

        // The first kill lands while the program starts and makes its database; the others a
        // moment after the server sent the first or second answer of the run, mostly while the
        // program stores it, sometimes later in the pause that follows.
        testing::BackgroundProcess child(command, environment_,
                              root_.path() / ("run-" + std::to_string(iteration) + ".txt"));
        Clock::time_point kill_at =
            child.started() + milliseconds(std::uniform_int_distribution<int>(0, 100)(random));
        if (iteration > 0) {
            const size_t answers =
                std::min<size_t>(std::uniform_int_distribution<size_t>(1, 2)(random), batches_left);
            const bool in_the_pause = std::uniform_int_distribution<int>(0, 2)(random) == 0;
            // Within the first 1.5 seconds of the two-second pause, so that a run killed after its
            // last answer is still running.
            const int after_answer =
                std::uniform_int_distribution<int>(0, in_the_pause ? 1500 : 60)(random);
            const std::optional<Clock::time_point> asked =
                wait_for_request(requests_before + answers, child);
            ASSERT_TRUE(asked.has_value())
                << "the run ended before the request it was to be killed after";
            kill_at = *asked + kAnswerDelay + milliseconds(after_answer);
        }
        std::this_thread::sleep_until(kill_at);
        ASSERT_TRUE(child.kill_now()) << "the run ended before it was killed";

        const std::vector<RecordedRequest> requests = server_.requests();
        for (size_t r = requests_before; r < requests.size(); ++r) {
            for (const std::string& text : texts_of(requests[r]))
                asked_keys.insert(cache_key_of(text));
        }
        const std::set<std::string> cached = cached_keys();
        for (const std::string& key : cached)
            EXPECT_TRUE(asked_keys.contains(key)) << "a cached text nobody answered";
        for (const std::string& key : cached_before)
            EXPECT_TRUE(cached.contains(key)) << "a cached answer was lost";
        // A batch that was followed by another request was stored before the pause that precedes
        // that request; the last one is stored whole or not at all.
        for (size_t r = requests_before; r < requests.size(); ++r) {
            const std::vector<std::string> texts = texts_of(requests[r]);
            ASSERT_FALSE(texts.empty());
            const size_t stored = static_cast<size_t>(std::count_if(
                texts.begin(), texts.end(),
                [&](const std::string& text) { return cached.contains(cache_key_of(text)); }));
            if (r + 1 < requests.size()) {
                EXPECT_EQ(stored, texts.size())
                    << "request " << r + 1 << " was answered but not cached";
            } else {
                EXPECT_TRUE(stored == 0 || stored == texts.size())
                    << "request " << r + 1 << " cached in part";
            }
        }
    }

    // A run left alone completes from what the killed ones stored, asking only for the rest.
    const std::set<std::string> cached_before = cached_keys();
    std::set<std::string> expected_asked;
    for (const std::string& text : feedback_texts()) {
        if (!cached_before.contains(cache_key_of(text))) expected_asked.insert(text);
    }
    const size_t requests_before = server_.requests().size();
    testing::ProcessOptions options;
    for (const auto& [key, value] : environment_) options.environment[key] = value;
    const testing::ProcessResult completed = testing::run_process(command, options);
    ASSERT_EQ(completed.exit_code, 0) << completed.out << completed.err;
    EXPECT_NE(
        completed.out.find("Found " + std::to_string(cached_before.size()) + " items in cache. " +
                           std::to_string(expected_asked.size()) + " items need Gemini analysis."),
        std::string::npos)
        << completed.out;
    std::multiset<std::string> asked;
    const std::vector<RecordedRequest> requests = server_.requests();
    for (size_t r = requests_before; r < requests.size(); ++r) {
        for (const std::string& text : texts_of(requests[r])) asked.insert(text);
    }
    EXPECT_EQ(asked, std::multiset<std::string>(expected_asked.begin(), expected_asked.end()));
    EXPECT_EQ(cached_keys().size(), feedback_texts().size());
    EXPECT_EQ(testing::query_value("SELECT count(*) FROM metrics"), "1");  // the only finished run
}

}  // namespace
}  // namespace vextora
