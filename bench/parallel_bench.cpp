// 200 batches against a model server on loopback that answers each request after 1 s, sent
// eight at a time within a rate limit that allows it: the wall time beside the floor the limit
// and the parallelism set, and the stored results beside those of the run that sends one batch
// after another (that reference run is answered at once and skips its pauses, which changes its
// time and nothing else). Exits 1 when the results differ or the run takes over 1.3x the floor.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/analysis.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "platform/json_text.h"
#include "platform/language_id.h"
#include "support/fake_gemini_server.h"

namespace {

using vextora::Json;

constexpr size_t kBatches = 200;
constexpr long long kParallel = 8;
constexpr double kRequestsPerMinute =
    480;  // one start every 0.125 s: eight answers of 1 s in flight
constexpr double kAnswerSeconds = 1.0;

class NoWaits final : public vextora::Sleeper {
  public:
    void sleep_for_seconds(double) override {}
};

// One cluster for the single item of a batch, its figures drawn from the prompt so that the
// merging across batches has something to weigh; the same prompt always gets the same answer.
vextora::testing::ScriptedAnswer answer_the_item(const vextora::testing::RecordedRequest& request,
                                                 std::chrono::milliseconds delay) {
    static const std::regex kItem(R"(\[0\] (?:\d+ users reported: )?([^\n]*))");
    const std::string prompt = request.prompt();
    std::smatch match;
    const std::string text = std::regex_search(prompt, match, kItem) ? match[1].str() : prompt;
    const std::string topic = text.substr(0, text.find(' '));
    Json cluster = vextora::testing::sample_cluster(topic + " problems", {0});
    cluster["criticality"] = 3 + static_cast<int>(text.size() % 7);
    cluster["users_affected_estimate"] = 10 * static_cast<int>(text.size());
    vextora::testing::ScriptedAnswer answer =
        vextora::testing::answer_with_clusters(Json::array({cluster}));
    answer.delay = delay;
    return answer;
}

// The stored clusters without what differs from run to run (ids, file id, times).
std::vector<std::string> stored_results(const std::string& file_id) {
    std::vector<std::string> texts;
    for (vextora::IssueCluster cluster : vextora::load_all_clusters(file_id)) {
        cluster.id.reset();
        cluster.file_id.clear();
        texts.push_back(vextora::to_json_text(vextora::to_json(cluster)));
    }
    return texts;
}

}  // namespace

int main() {
    vextora::prepare_language_identifier();
    vextora::bench::TempFolder folder;
    const std::filesystem::path root(folder.path());
    vextora::bench::use_as_app_root(folder);
    std::filesystem::current_path(root);

    std::atomic<int> delay_ms{0};
    vextora::testing::FakeGeminiServer server;
    server.answer_by_default([&](const vextora::testing::RecordedRequest& request) {
        return answer_the_item(request, std::chrono::milliseconds(delay_ms.load()));
    });
    vextora::_set_env_value("GEMINI_API_KEY", "bench-key");
    vextora::_set_env_value("GEMINI_API_BASE_URL", server.base_url());
    vextora::_set_env_value("BATCH_SIZE", "1");
    vextora::_set_env_value("LANGUAGE_WHITELIST", "all");

    // 200 texts of eight words drawn from a list, too unlike each other to be merged.
    {
        static const char* kWords[] = {"login",  "checkout", "search",  "invoice", "delivery",
                                       "refund", "password", "profile", "camera",  "upload",
                                       "export", "sync",     "battery", "screen",  "payment",
                                       "coupon", "address",  "chat",    "map",     "filter"};
        std::mt19937 random(11);
        std::ofstream csv(root / "feedback.csv", std::ios::binary);
        csv << "feedback\n";
        for (size_t row = 0; row < kBatches; ++row) {
            std::string text = kWords[row % 20];
            for (int w = 0; w < 7; ++w) text += std::string(" ") + kWords[random() % 20];
            csv << text << " broke on day " << row << "\n";
        }
    }
    const std::string file = (root / "feedback.csv").string();

    vextora::move_console_to_standard_error();  // the runs' own lines are not the figures
    NoWaits no_waits;
    vextora::RunEnvironment reference_environment;
    reference_environment.sleeper = &no_waits;
    const size_t before_reference = server.requests().size();
    const bool reference_ok =
        vextora::run_analysis(file, "one-after-another", nullptr, reference_environment);
    const size_t reference_requests = server.requests().size() - before_reference;

    // The same texts again, as new: the cache would answer them all.
    vextora::get_connection().execute("DELETE FROM feedback_cache");
    delay_ms = static_cast<int>(kAnswerSeconds * 1000);
    vextora::_set_env_value("MAX_PARALLEL_REQUESTS", std::to_string(kParallel));
    vextora::_set_env_value("REQUESTS_PER_MINUTE",
                            std::to_string(static_cast<long long>(kRequestsPerMinute)));
    const size_t before = server.requests().size();
    vextora::bench::Stopwatch stopwatch;
    const bool ok = vextora::run_analysis(file, "side-by-side", nullptr, {});
    const double seconds = stopwatch.seconds();
    const size_t requests = server.requests().size() - before;

    const double floor = vextora::estimated_run_seconds(
        static_cast<std::int64_t>(requests), kParallel, kRequestsPerMinute, kAnswerSeconds);
    const bool same = stored_results("one-after-another") == stored_results("side-by-side");
    std::printf("reference run, one batch at a time: %s, %zu requests, %zu clusters stored\n",
                reference_ok ? "ok" : "FAILED", reference_requests,
                stored_results("one-after-another").size());
    std::printf(
        "side by side: %s, %zu requests, %lld at once, %.0f a minute, answers after %.1f s\n",
        ok ? "ok" : "FAILED", requests, kParallel, kRequestsPerMinute, kAnswerSeconds);
    std::printf("wall time %.2f s, floor %.2f s, ratio %.3f (goal at most 1.3)\n", seconds, floor,
                seconds / floor);
    std::printf("stored results equal to the reference run's: %s\n", same ? "yes" : "NO");
    return ok && reference_ok && same && requests == kBatches && seconds <= 1.3 * floor ? 0 : 1;
}
