// The model's answers and what follows them: validating answers, merging the clusters of a large
// run by topic, scoring them and writing the JSON report.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/engines/model_answer.h"
#include "bench_support.h"
#include "core/clustering.h"
#include "core/reports.h"
#include "core/scoring.h"

namespace {

using vextora::Json;

Json model_cluster(std::mt19937& random, size_t topic, size_t batch_size) {
    Json indices = Json::array();
    for (size_t k = 0; k < 1 + random() % 4; ++k) indices.push_back(random() % batch_size);
    return Json{
        {"topic", "Topic " + std::to_string(topic)},
        {"issue_type", random() % 4 == 0 ? "Suggestion" : "Complaint"},
        {"criticality", 1 + random() % 10},
        {"urgency", 1 + random() % 10},
        {"impact", 1 + random() % 10},
        {"users_affected_estimate", random() % 200},
        {"confidence", 0.5 + static_cast<double>(random() % 50) / 100.0},
        {"reasoning",
         "Many users describe this failure after the latest update; it blocks "
         "their daily work and support tickets grow."},
        {"recommended_action", "Reproduce the failure, fix it and tell the users who reported it."},
        {"feedback_indices", indices}};
}

}  // namespace

int main() {
    std::mt19937 random(11);
    constexpr size_t kBatchSize = 50;

    // Answers of 50-item batches, 25 clusters each, as the service sends their text.
    std::vector<std::string> answers;
    size_t answer_bytes = 0;
    for (size_t a = 0; a < 2'000; ++a) {
        Json clusters = Json::array();
        for (size_t c = 0; c < 25; ++c)
            clusters.push_back(model_cluster(random, random() % 500, kBatchSize));
        answers.push_back(vextora::to_json_text(Json{{"clusters", clusters}}));
        answer_bytes += answers.back().size();
    }
    vextora::bench::Stopwatch parse_watch;
    size_t parsed = 0;
    for (const std::string& answer : answers)
        parsed += vextora::parse_batch_analysis(answer).clusters.size();
    const double parse_seconds = parse_watch.seconds();
    std::printf("validate  %6zu answers  %8zu clusters  %6.3f s  %8.0f answers/s  %6.1f MB/s\n",
                answers.size(), parsed, parse_seconds,
                static_cast<double>(answers.size()) / parse_seconds,
                static_cast<double>(answer_bytes) / 1e6 / parse_seconds);

    // A run of 1,000,000 rows whose answers brought 200,000 clusters over 5,000 topics.
    std::vector<std::string> rows;
    rows.reserve(1'000'000);
    for (size_t r = 0; r < 1'000'000; ++r)
        rows.push_back("Feedback row " + std::to_string(r) + " about the app");
    vextora::IssueClusters clusters;
    clusters.reserve(200'000);
    for (size_t c = 0; c < 200'000; ++c) {
        Json cluster = model_cluster(random, random() % 5'000, kBatchSize);
        Json indices = Json::array();
        for (size_t k = 0; k < 5; ++k) indices.push_back(random() % rows.size());
        cluster["feedback_indices"] = indices;
        clusters.push_back(vextora::issue_cluster_from_json(cluster));
    }
    vextora::bench::Stopwatch merge_watch;
    vextora::IssueClusters merged = vextora::merge_batch_clusters(clusters, rows);
    const double merge_seconds = merge_watch.seconds();
    std::printf("merge     %6zu clusters -> %5zu topics   %6.3f s  %8.0f clusters/s\n",
                clusters.size(), merged.size(), merge_seconds,
                static_cast<double>(clusters.size()) / merge_seconds);

    vextora::bench::Stopwatch score_watch;
    vextora::score_clusters(merged);
    const double score_seconds = score_watch.seconds();
    std::printf("score     %6zu records                %6.3f s  %8.0f records/s\n", merged.size(),
                score_seconds, static_cast<double>(merged.size()) / score_seconds);

    vextora::bench::TempFolder folder;
    const std::filesystem::path report = std::filesystem::path(folder.path()) / "report.json";
    vextora::bench::Stopwatch report_watch;
    std::fflush(stdout);
    vextora::export_report(merged, report);
    const double report_seconds = report_watch.seconds();
    const double report_mb = static_cast<double>(std::filesystem::file_size(report)) / 1e6;
    std::printf(
        "report    %6.1f MB                     %6.3f s  %8.1f MB/s  peak memory %.0f MiB\n",
        report_mb, report_seconds, report_mb / report_seconds, vextora::bench::peak_memory_mib());
    return 0;
}
