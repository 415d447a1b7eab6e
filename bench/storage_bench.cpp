// Storage: how fast the analysis run reaches the feedback cache and the cluster store on a
// real database file. A run looks up one cache entry per feedback item, and writes one entry
// per member text of every batch the model answered, in one transaction per batch.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/storage/database.h"
#include "platform/crypto.h"

namespace {

using vextora::CacheEntry;
using vextora::IssueCluster;
using vextora::Json;
using vextora::bench::Stopwatch;

constexpr size_t kEntries = 100'000;
constexpr size_t kBatchSize = 50;
constexpr size_t kClustersPerAnswer = 6;

// A cache-form record of the size the model answers with; `n` makes its text its own.
IssueCluster cache_form(size_t n) {
    return vextora::issue_cluster_from_json(Json{{"topic", "Topic " + std::to_string(n)},
                {"issue_type", "Complaint"},
                {"criticality", 8},
                {"urgency", 7},
                {"impact", 6},
                {"users_affected_estimate", 120},
                {"confidence", 0.85},
                {"reasoning",
                 "Several users report that the app crashes right after signing in on Android 14, "
                 "which blocks every other feature; the reports are recent and consistent, so the "
                 "issue is critical and urgent, and fixing it restores access for everyone "
                 "affected. Die App st\xC3\xBCrzt ab (" +
                     std::to_string(n) + ")."},
                {"recommended_action",
                 "Roll back the last release for Android 14 and add a crash test for sign-in."},
                {"feedback_indices", Json::array()}});
}

std::string hash_of(const std::string& kind, size_t n) {
    return vextora::crypto::sha256_hex(kind + " feedback text " + std::to_string(n));
}

double milliseconds(double seconds) {
    return seconds * 1000.0;
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

// Caches kEntries texts of one kind, as a run does: one writer, one write per answered batch
// of 50. `clusters_per_answer` records per batch, each shared by the texts that fell into it.
std::vector<std::string> fill_cache(const std::string& kind, size_t clusters_per_answer,
                                    std::vector<double>& batch_seconds) {
    vextora::CacheWriter writer;
    std::vector<std::string> hashes;
    for (size_t start = 0; start < kEntries; start += kBatchSize) {
        std::vector<CacheEntry> batch;
        for (size_t n = start; n < start + kBatchSize; ++n) {
            hashes.push_back(hash_of(kind, n));
            batch.push_back(CacheEntry{hashes.back(), cache_form(start + n % clusters_per_answer)});
        }
        Stopwatch stopwatch;
        writer.save(batch);
        batch_seconds.push_back(stopwatch.seconds());
    }
    // A file's rows come in another order than the batches that cached them.
    std::shuffle(hashes.begin(), hashes.end(), std::mt19937(7));
    return hashes;
}

// Processor time of this process: apart from waits for the disk, steadier than the wall clock
// on a machine that others share.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void measure_lookups(const char* label, const std::vector<std::string>& hashes) {
    Stopwatch stopwatch;
    const double cpu_before = cpu_seconds();
    const auto found = vextora::get_cached_feedback_batch(hashes);
    const double seconds = stopwatch.seconds();
    const double cpu = cpu_seconds() - cpu_before;
    const auto answered =
        std::count_if(found.begin(), found.end(), [](const auto& f) { return f.has_value(); });
    std::printf(
        "cache lookup, %zu hashes in one call (%s): %.3f s (processor %.3f s), %ld found, "
        "peak memory %.0f MiB\n",
        hashes.size(), label, seconds, cpu, static_cast<long>(answered),
        vextora::bench::peak_memory_mib());
}

}  // namespace

int main() {
    vextora::bench::TempFolder folder;
    vextora::bench::use_as_app_root(folder);

    std::vector<double> batch_seconds;
    const auto clustered = fill_cache("clustered", kClustersPerAnswer, batch_seconds);
    const auto distinct = fill_cache("distinct", kBatchSize, batch_seconds);
    std::printf(
        "cache write, %zu entries a call through one writer: median %.2f ms, 95th percentile %.2f ms "
        "(%zu calls, cache growing to %zu entries)\n",
        kBatchSize, milliseconds(percentile(batch_seconds, 0.5)),
        milliseconds(percentile(batch_seconds, 0.95)), batch_seconds.size(), 2 * kEntries);

    std::vector<std::string> misses;
    for (size_t n = 0; n < kEntries; ++n) misses.push_back(hash_of("never cached", n));
    measure_lookups("all cached, ~8 texts per cluster", clustered);
    measure_lookups("all cached, one text per cluster", distinct);
    measure_lookups("none cached", misses);

    // The forms with one connection and one transaction per call.
    std::vector<double> own_connection_seconds;
    for (size_t call = 0; call < 200; ++call) {
        std::vector<CacheEntry> batch;
        for (size_t n = 0; n < kBatchSize; ++n) {
            batch.push_back(CacheEntry{hash_of("own connection", call * kBatchSize + n), cache_form(n)});
        }
        Stopwatch stopwatch;
        vextora::save_cached_feedback_batch(batch);
        own_connection_seconds.push_back(stopwatch.seconds());
    }
    std::printf("cache write, %zu entries a call on a connection of its own: median %.2f ms (200 calls)\n",
                kBatchSize, milliseconds(percentile(own_connection_seconds, 0.5)));
    constexpr size_t kSingleLookups = 2'000;
    Stopwatch lookups;
    for (size_t n = 0; n < kSingleLookups; ++n) (void)vextora::get_cached_feedback(clustered[n]);
    std::printf("cache lookup, one hash per call: %.3f ms per call (%zu calls)\n",
                milliseconds(lookups.seconds()) / kSingleLookups, kSingleLookups);
    constexpr size_t kSingleWrites = 200;
    Stopwatch writes;
    for (size_t n = 0; n < kSingleWrites; ++n)
        vextora::save_cached_feedback(clustered[n], cache_form(n));
    std::printf("cache write, one entry per call: %.3f ms per call (%zu calls)\n",
                milliseconds(writes.seconds()) / kSingleWrites, kSingleWrites);

    // The cluster store: one file's results saved and read back.
    constexpr size_t kClusters = 500;
    vextora::IssueClusters clusters;
    for (size_t n = 0; n < kClusters; ++n) {
        IssueCluster record = cache_form(n);
        record.feedback_indices = std::vector<std::int64_t>{static_cast<std::int64_t>(n), static_cast<std::int64_t>(n + 1)};
        record.frequency = 2;
        record.original_texts = std::vector<std::string>{"first text", "second text"};
        record.priority_score = static_cast<std::int64_t>(n % 100);
        record.category = n % 5 == 0 ? "Community Suggestions" : "Quick Wins";
        clusters.push_back(std::move(record));
    }
    Stopwatch save;
    vextora::save_clusters(clusters, "bench-file");
    const double save_seconds = save.seconds();
    Stopwatch load;
    const auto loaded = vextora::load_clusters("bench-file");
    std::printf("clusters: save %zu in %.1f ms, load %zu issues in %.1f ms\n", kClusters,
                milliseconds(save_seconds), loaded.size(), milliseconds(load.seconds()));
    return 0;
}
