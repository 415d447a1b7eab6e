// Exports: how long the dashboard's PDF report and CSV data file take for a file with many
// clusters, through the bridge as the page calls it (a registered file whose analysis stored its
// clusters, its rows' dates, ratings and sources and its metrics with the funnel, in a real
// database; the save dialog answered at once), and how large the files get.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/api.h"
#include "bench_support.h"
#include "core/storage/database.h"
#include "platform/pdf.h"

namespace {

using vextora::IssueCluster;
using vextora::IssueClusters;
using vextora::Json;
using vextora::bench::Stopwatch;

// Answers every save dialog with one path.
class AnsweringWindow final : public vextora::BridgeWindow {
  public:
    std::string path;
    Json open_file_dialog(const std::vector<std::string>&) override { return nullptr; }
    Json save_file_dialog(const std::string&, const std::vector<std::string>&) override {
        return path;
    }
    void open_path(const std::string&, bool) override {}
};

// Every third text is a long review, which the report cuts when it quotes it.
std::string original_text(size_t row) {
    std::string text =
        "Since the last update the app closes when I open my receipts, every single time (" +
        std::to_string(row) + ")";
    if (row % 3 == 0) {
        for (int i = 0; i < 6; ++i)
            text += ". I tried reinstalling, clearing the cache and logging out again";
    }
    return text;
}

// A stored cluster of the size an analysis leaves: a reasoning of a few sentences and the
// original texts of its members (rows n × 10 onwards).
IssueCluster cluster(size_t n) {
    Json texts = Json::array();
    Json indices = Json::array();
    for (size_t i = 0; i < 1 + n % 8; ++i) {
        texts.push_back(original_text(n * 10 + i));
        indices.push_back(n * 10 + i);
    }
    return vextora::issue_cluster_from_json(
        Json{{"topic", "App closes when opening receipts " + std::to_string(n)},
             {"issue_type", n % 5 == 0 ? "Feature Suggestion" : "Bug"},
             {"criticality", 8},
             {"urgency", static_cast<int>(1 + n % 10)},
             {"impact", 1 + static_cast<double>(n % 19) / 2},
             {"users_affected_estimate", 120},
             {"confidence", 0.85},
             {"reasoning",
              "Several users report that the app closes right after opening their receipts, "
              "which blocks the main task of the app; the reports are recent and consistent."},
             {"recommended_action", "Roll back the receipt viewer and add a crash test for it."},
             {"feedback_indices", indices},
             {"frequency", texts.size()},
             {"original_texts", texts},
             {"priority_score", static_cast<int>(100 - n % 100)},
             {"category", "Immediate Action Required"}});
}

// The facts of every row of `count` clusters: a date in the autumn of 2026, a rating, a source.
std::vector<vextora::RowFacts> row_facts(size_t count) {
    static const char* const kSources[] = {"App Store", "Google Play", "Support email"};
    std::vector<vextora::RowFacts> facts(count * 10);
    for (size_t row = 0; row < facts.size(); ++row) {
        char date[16];
        std::snprintf(date, sizeof date, "2026-%02zu-%02zu", 9 + row % 3, 1 + row % 28);
        facts[row].date = date;
        facts[row].rating = static_cast<double>(1 + row % 5);
        facts[row].source = kSources[row % 3];
    }
    return facts;
}

vextora::RunMetrics run_metrics(const std::string& file_id, size_t count) {
    vextora::Funnel funnel;
    funnel.rows = static_cast<std::int64_t>(count * 10);
    funnel.empty_or_short = static_cast<std::int64_t>(count);
    funnel.texts_analysed = funnel.rows - funnel.empty_or_short;
    funnel.duplicates_merged = static_cast<std::int64_t>(count);
    funnel.texts_in_issues = funnel.texts_analysed - funnel.duplicates_merged;
    vextora::RunMetrics metrics;
    metrics.file_id = file_id;
    metrics.engine = "local";
    metrics.funnel = funnel;
    return metrics;
}

double mebibytes(const std::filesystem::path& file) {
    return static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    vextora::bench::use_as_app_root(folder);
    vextora::update_default_user("admin", "bench password");

    AnsweringWindow window;
    vextora::Api api;
    api.set_window(&window);
    api.login("admin", "bench password");

    for (const size_t count : {1'000, 2'000, 20'000}) {
        const std::string name = "feedback-" + std::to_string(count) + ".csv";
        const std::string file_id = vextora::add_file(name, folder.path() + "/" + name).value();
        IssueClusters records;
        for (size_t n = 0; n < count; ++n) records.push_back(cluster(n));
        vextora::save_analysis_results(file_id, records, run_metrics(file_id, count),
                                       row_facts(count));
        const Json filter{{"file_id", file_id}};

        window.path = folder.path() + "/report-" + std::to_string(count) + ".pdf";
        Stopwatch pdf_watch;
        const Json pdf_result = api.export_dashboard(filter);
        const double pdf_seconds = pdf_watch.seconds();
        const std::string written = pdf_result["export"]["path"];

        window.path = folder.path() + "/data-" + std::to_string(count) + ".csv";
        Stopwatch csv_watch;
        const Json csv_result = api.export_csv(filter);
        const double csv_seconds = csv_watch.seconds();

        std::printf(
            "%zu clusters: %s report %.2f s (%.1f MiB), CSV %.3f s (%.1f MiB); %s, %s; peak memory "
            "%.0f MiB\n",
            count, vextora::pdf::available() ? "PDF" : "text", pdf_seconds, mebibytes(written),
            csv_seconds, mebibytes(window.path), pdf_result["status"].get<std::string>().c_str(),
            csv_result["status"].get<std::string>().c_str(), vextora::bench::peak_memory_mib());
    }
}
