// The two modes of a model engine side by side on the same generated export: every distinct text
// in batches, and topics (the model reads a sample of each topic the built-in engine finds).
// Against Gemini's fake server on loopback that answers at once, with the waits switched off: per
// mode the requests sent, the input tokens they carried (a token for every four characters of
// the prompts, as the program's estimates count them) and the wall time, which is then the
// program's own work. A second topics run of the same file shows what the per-topic cache saves.
//   bench_modes                 10,000 and 100,000 rows
//   bench_modes 1000000         one size of your own (topics mode only above 200,000 rows)
// Exits 1 when a run fails.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/analysis.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "feedback_generator.h"
#include "platform/language_id.h"
#include "support/fake_gemini_server.h"

namespace {

using vextora::Json;

class NoWaits final : public vextora::Sleeper {
  public:
    void sleep_for_seconds(double) override {}
};

// One cluster per five items of the request, so that every item is answered.
vextora::testing::ScriptedAnswer answer_every_item(const vextora::testing::RecordedRequest& request) {
    static const std::regex kItem(R"((^|\n)\[(\d+)\] )");
    const std::string prompt = request.prompt();
    size_t items = 0;
    for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), kItem); it != std::sregex_iterator();
         ++it) {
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

struct ModeFigures {
    bool ok = false;
    size_t requests = 0;
    size_t input_tokens = 0;
    double seconds = 0;
};

ModeFigures run_in_mode(vextora::testing::FakeGeminiServer& server, const std::filesystem::path& file,
                        const std::string& mode, const std::string& file_id) {
    const size_t before = server.requests().size();
    NoWaits no_waits;
    vextora::RunEnvironment environment;
    environment.sleeper = &no_waits;
    vextora::RunOptions options;
    options.mode = mode;
    ModeFigures figures;
    vextora::bench::Stopwatch stopwatch;
    figures.ok = vextora::run_analysis_with_notes(file.string(), file_id, nullptr, environment, options).stored;
    figures.seconds = stopwatch.seconds();
    const std::vector<vextora::testing::RecordedRequest> requests = server.requests();
    for (size_t k = before; k < requests.size(); ++k) {
        ++figures.requests;
        figures.input_tokens += requests[k].prompt().size() / 4;
    }
    return figures;
}

void print(const char* label, size_t rows, const ModeFigures& figures) {
    std::printf("%8zu rows  %-22s %s  requests %6zu  input tokens %10zu  wall %7.2f s  peak %.0f MiB\n", rows,
                label, figures.ok ? "ok    " : "FAILED", figures.requests, figures.input_tokens, figures.seconds,
                vextora::bench::peak_memory_mib());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes = {10'000, 100'000};
    if (argc > 1) sizes = {static_cast<size_t>(std::strtoull(argv[1], nullptr, 10))};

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
    vextora::move_console_to_standard_error();  // the runs' own lines are not the figures

    bool all_ok = true;
    for (const size_t rows : sizes) {
        const std::filesystem::path file = root / ("feedback-" + std::to_string(rows) + ".csv");
        vextora::bench::write_feedback_csv(file, rows, 7);
        const std::string id = std::to_string(rows);
        if (rows <= 200'000) {
            const ModeFigures batches = run_in_mode(server, file, "batches", "batches " + id);
            print("batches", rows, batches);
            all_ok = all_ok && batches.ok;
        }
        const ModeFigures topics = run_in_mode(server, file, "topics", "topics " + id);
        print("topics", rows, topics);
        const ModeFigures again = run_in_mode(server, file, "topics", "topics again " + id);
        print("topics, same file again", rows, again);
        all_ok = all_ok && topics.ok && again.ok;
    }
    return all_ok ? 0 : 1;
}
