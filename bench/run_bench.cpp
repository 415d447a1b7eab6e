// A whole analysis run of 100,000 generated rows against a model server on loopback that
// answers at once, with the waits switched off: the time the program spends outside the model
// calls, and the same file again answered wholly from the feedback cache.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "core/engines/gemini_engine.h"
#include "core/analysis.h"
#include "bench_support.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "feedback_generator.h"
#include "platform/json_text.h"
#include "platform/language_id.h"
#include "support/fake_gemini_server.h"

namespace {

using vextora::Json;

class NoWaits final : public vextora::Sleeper {
public:
    void sleep_for_seconds(double) override {}
};

// The Gemini client, timed: what the run spends waiting for the model.
class TimedEngine final : public vextora::AnalysisEngine {
public:
    vextora::BatchAnalysisResult analyze_feedback_batch(const std::vector<vextora::EngineText>& batch) override {
        vextora::bench::Stopwatch stopwatch;
        auto result = gemini_.analyze_feedback_batch(batch);
        seconds += stopwatch.seconds();
        ++calls;
        return result;
    }
    double seconds = 0;
    size_t calls = 0;

private:
    vextora::GeminiEngine gemini_;
};

// Answers every batch with one cluster per five items, so that every item is cached.
vextora::testing::ScriptedAnswer answer_every_item(const vextora::testing::RecordedRequest& request) {
    static const std::regex kItem(R"((^|\n)\[(\d+)\] )");
    const std::string prompt = request.prompt();
    size_t items = 0;
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), kItem); it != std::sregex_iterator(); ++it) {
        items = std::max(items, static_cast<size_t>(std::stoul((*it)[2].str())) + 1);
    }
    Json clusters = Json::array();
    for (size_t first = 0; first < items; first += 5) {
        std::vector<long long> indices;
        for (size_t k = first; k < items && k < first + 5; ++k) indices.push_back(static_cast<long long>(k));
        clusters.push_back(vextora::testing::sample_cluster("Topic " + std::to_string(first / 5), indices));
    }
    return vextora::testing::answer_with_clusters(clusters);
}

}  // namespace

int main() {
    vextora::prepare_language_identifier();
    vextora::bench::TempFolder folder;
    const std::filesystem::path root(folder.path());
    ::setenv("VEXTORA_HOME", root.c_str(), 1);
    std::filesystem::current_path(root);
    vextora::config::load_configuration();
    vextora::init_db();

    vextora::testing::FakeGeminiServer server;
    server.answer_by_default(answer_every_item);
    vextora::_set_env_value("GEMINI_API_KEY", "bench-key");
    vextora::_set_env_value("GEMINI_API_BASE_URL", server.base_url());

    constexpr size_t kRows = 100'000;
    vextora::bench::write_feedback_csv(root / "feedback.csv", kRows, 7);

    // The run's own console lines are not the benchmark's output.
    vextora::move_console_to_standard_error();
    NoWaits no_waits;
    for (const char* pass : {"first run (model answers every batch)", "second run (all from the cache)"}) {
        TimedEngine engine;
        vextora::RunEnvironment environment;
        environment.engine = &engine;
        environment.sleeper = &no_waits;
        vextora::bench::Stopwatch stopwatch;
        const bool ok = vextora::run_analysis((root / "feedback.csv").string(), pass, nullptr, environment);
        const double total = stopwatch.seconds();
        std::printf("%-40s %s  %zu rows  total %.2f s  model calls %zu (%.2f s)  outside the model %.2f s  peak %.0f MiB\n",
                    pass, ok ? "ok" : "FAILED", kRows, total, engine.calls, engine.seconds,
                    total - engine.seconds, vextora::bench::peak_memory_mib());
    }
    return 0;
}
