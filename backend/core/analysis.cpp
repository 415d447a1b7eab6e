#include "core/analysis.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/engines/engine_choice.h"
#include "core/engines/gemini_engine.h"
#include "core/engines/local_engine.h"
#include "core/engines/openai_engine.h"
#include "core/run_metrics.h"
#include "core/batching.h"
#include "core/clustering.h"
#include "core/config.h"
#include "core/console.h"
#include "core/data_loader.h"
#include "core/storage/database.h"
#include "core/deduplication.h"
#include "core/guard.h"
#include "platform/diagnostics.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"
#include "core/preprocessing.h"
#include "core/reports.h"
#include "core/scoring.h"
#include "core/stop_signal.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// Waits before the second, third and fourth attempt of a busy batch.
constexpr std::array<double, 3> kBusyWaits = {5.0, 15.0, 30.0};
constexpr size_t kAttempts = kBusyWaits.size() + 1;
constexpr double kPauseAfterBatch = 2.0;

// The desktop window closed while the run was under way.
struct AnalysisStopped {};

class RealSleeper final : public Sleeper {
public:
    void sleep_for_seconds(double seconds) override {
        if (!sleep_unless_stopped(seconds)) throw AnalysisStopped{};
    }
};

void stop_if_requested() {
    if (stop_requested()) throw AnalysisStopped{};
}

// A failure worth retrying after a wait: the service said it is overloaded or out of quota for
// now (429, 503). A failure that carries no HTTP status (a gateway that cut the connection, say) is
// judged by its words, as busy services word it.
bool is_busy(const std::exception& failure) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&failure)) return service->is_busy();
    const std::string description = failure.what();
    return description.find("429") != std::string::npos ||
           description.find("Too Many Requests") != std::string::npos ||
           unicode::to_lower(description).find("quota") != std::string::npos ||
           description.find("503") != std::string::npos || description.find("Unavailable") != std::string::npos;
}

// A stage of the run that failed after the texts were read: its console line is the stage's own
// ("Exception in clustering: {e}"), and the file keeps its earlier results.
struct StageFailure {
    std::string line;   // the console line
    std::string stage;  // "merging clusters", "scoring", "storing the results"
    std::string description;
};

template <class Body>
auto run_stage(const char* line_text, const char* stage, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const AnalysisStopped&) {
        throw;
    } catch (...) {
        const std::string description = current_exception_description();
        throw StageFailure{std::string(line_text) + ": " + description, stage, description};
    }
}

// One digit after the point; printf rounds the exact binary value, ties to even.
std::string one_decimal(double value) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
    return buffer.data();
}

// Reports to the sink when there is one.
class RunReporter {
public:
    explicit RunReporter(ActivitySink* sink) : sink_(sink) {}

    void activity(const std::string& message) const {
        if (sink_ != nullptr) sink_->log_activity(message);
    }

    void stage(const char* name, size_t batch = 0, size_t batches = 0) const {
        if (sink_ != nullptr) sink_->report_progress(AnalysisProgress{name, batch, batches});
    }

private:
    ActivitySink* sink_;
};

// Turns the answer's batch positions into row indices and appends the clusters to the run's
// clusters. With a cache writer, each answered item is cached under the key of every hash of
// its group (one transaction per batch; a later cluster naming the same item wins).
void map_answer(const BatchAnalysisResult& answer, const Batch& batch, CacheWriter* cache,
                const std::function<std::string(const std::string&)>& key_of, IssueClusters& run_clusters) {
    std::vector<CacheEntry> cache_entries;
    for (const IssueCluster& cluster : answer.clusters) {
        IssueCluster record = cache_form(cluster);  // the answer's ten fields and nothing else
        std::vector<std::int64_t> rows;
        for (const std::int64_t k : required(cluster.feedback_indices, "feedback_indices")) {
            if (k < 0 || static_cast<std::uint64_t>(k) >= batch.size()) continue;
            const DistinctItem& item = *batch[static_cast<size_t>(k)];
            rows.insert(rows.end(), item.original_indices.begin(), item.original_indices.end());
            if (cache != nullptr) {
                for (const auto& hash : item.hashes) cache_entries.push_back(CacheEntry{key_of(hash), record});
            }
        }
        record.feedback_indices = std::move(rows);
        run_clusters.push_back(std::move(record));
    }
    if (cache != nullptr) cache->save(cache_entries);
}

// The batch as the engine reads it: views into the distinct items.
std::vector<EngineText> engine_texts_of(const Batch& batch) {
    std::vector<EngineText> texts;
    texts.reserve(batch.size());
    for (const DistinctItem* item : batch) {
        texts.push_back(EngineText{item->representative_text, item->frequency, item->cleaned_text, item->language});
    }
    return texts;
}

// Four characters to a token: an estimate, not a count. Before: every row of the file; after:
// the distinct texts that went to the engine (none when the cache answered everything).
RunMetrics estimate_tokens(const std::string& file_id, const std::vector<std::string>& texts,
                           const std::vector<DistinctItem>& distinct_items) {
    double tokens_before = 0.0;
    for (const auto& text : texts) tokens_before += static_cast<double>(unicode::length(text)) / 4.0;
    double tokens_after = 0.0;
    for (const auto& item : distinct_items) {
        tokens_after += static_cast<double>(unicode::length(item.representative_text)) / 4.0;
    }
    double reduction = 100.0;
    if (tokens_before > 0) reduction = std::max(0.0, (tokens_before - tokens_after) / tokens_before * 100.0);
    RunMetrics metrics;
    metrics.file_id = file_id;
    metrics.tokens_before = static_cast<std::int64_t>(std::trunc(tokens_before));
    metrics.tokens_after = static_cast<std::int64_t>(std::trunc(tokens_after));
    metrics.reduction_percent = reduction;
    return metrics;
}

// One analysis of one file, step by step. Lives for one run_analysis call, on its thread.
class AnalysisRun {
  public:
    AnalysisRun(std::string filepath, std::string file_id, const RunReporter& report, const RunEnvironment& environment,
                const RunOptions& options)
        : filepath_(std::move(filepath)),
          file_id_(std::move(file_id)),
          name_(fs::path(filepath_).filename().string()),
          report_(report),
          environment_(environment),
          options_(options) {}

    bool execute();

  private:
    std::unique_ptr<AnalysisEngine> make_engine() const;
    std::string cache_key_of(const std::string& hash) const;
    void partition_by_cache(std::vector<FeedbackItem> items, std::vector<FeedbackItem>& new_items);
    void analyze_batches(const std::vector<Batch>& batches, AnalysisEngine& engine, Sleeper& sleeper);
    void analyze_batch(const Batch& batch, size_t number, AnalysisEngine& engine, Sleeper& sleeper,
                       CacheWriter& cache);
    void analyze_locally(const std::vector<DistinctItem>& items, AnalysisEngine& engine);
    void announce_engine() const;

    const std::string filepath_;
    const std::string file_id_;
    const std::string name_;  // the file name, for the activity log
    const RunReporter& report_;
    const RunEnvironment& environment_;
    const RunOptions& options_;

    std::shared_ptr<const Settings> settings_;
    EngineChoice engine_;
    IssueClusters run_clusters_;  // run form: the cached clusters first, then each answer's
};

std::unique_ptr<AnalysisEngine> AnalysisRun::make_engine() const {
    http::Limits limits;
    limits.abandon = [] { return stop_requested(); };  // the window closed mid-request
    switch (engine_.kind) {
        case EngineKind::local:
            return std::make_unique<LocalEngine>();
        case EngineKind::openai:
            return std::make_unique<OpenAiEngine>(std::move(limits));
        case EngineKind::gemini:
            break;
    }
    return std::make_unique<GeminiEngine>(std::move(limits));
}

std::string AnalysisRun::cache_key_of(const std::string& hash) const {
    return cache_key(engine_.kind, settings_->text(OPENAI_MODEL), hash);
}

// Looks every item up in the cache (one read transaction): a hit becomes a cluster with this
// file's rows, a miss goes on to the engine.
void AnalysisRun::partition_by_cache(std::vector<FeedbackItem> items, std::vector<FeedbackItem>& new_items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(cache_key_of(item.hash));
    // Every found record is a copy of its own, so it becomes the run's record without another.
    auto cached = get_cached_feedback_batch(keys);
    for (size_t k = 0; k < items.size(); ++k) {
        // The lookup reads a damaged entry as a miss: the engine answers the text again.
        if (std::optional<IssueCluster>& entry = cached[k]) {
            IssueCluster copy = std::move(*entry);
            copy.feedback_indices.emplace(items[k].original_indices.begin(), items[k].original_indices.end());
            run_clusters_.push_back(std::move(copy));
        } else {
            new_items.push_back(std::move(items[k]));
        }
    }
}

void AnalysisRun::announce_engine() const {
    if (engine_.announcement.empty()) return;
    print_line(engine_.announcement);
    report_.activity(engine_.announcement);
}

// Sends each batch, retrying busy answers after the waits; a batch whose attempts all fail adds
// nothing. Every batch is followed by a pause.
void AnalysisRun::analyze_batches(const std::vector<Batch>& batches, AnalysisEngine& engine, Sleeper& sleeper) {
    CacheWriter cache;
    for (size_t b = 0; b < batches.size(); ++b) {
        stop_if_requested();
        report_.stage("analyzing", b + 1, batches.size());
        print_line("Analyzing semantic batch " + std::to_string(b + 1) + "/" + std::to_string(batches.size()) +
                   " (size: " + std::to_string(batches[b].size()) + ")...");
        analyze_batch(batches[b], b + 1, engine, sleeper, cache);
        sleeper.sleep_for_seconds(kPauseAfterBatch);
    }
}

void AnalysisRun::analyze_batch(const Batch& batch, size_t number, AnalysisEngine& engine, Sleeper& sleeper,
                                CacheWriter& cache) {
    const std::vector<EngineText> texts = engine_texts_of(batch);
    for (size_t attempt = 1; attempt <= kAttempts; ++attempt) {
        stop_if_requested();
        BatchAnalysisResult answer;
        try {
            answer = engine.analyze_feedback_batch(texts);
        } catch (const std::exception& e) {
            const std::string description = e.what();
            if (!is_busy(e)) {
                print_line("Error processing batch " + std::to_string(number) + ": " + description);
                return;
            }
            if (attempt == kAttempts) {
                print_line("Failed to process batch " + std::to_string(number) + ": " + description);
                return;
            }
            const double wait = kBusyWaits[attempt - 1];
            print_line("API busy. Waiting " + std::to_string(static_cast<int>(wait)) + "s...");
            sleeper.sleep_for_seconds(wait);
            continue;
        }
        map_answer(answer, batch, &cache, [this](const std::string& hash) { return cache_key_of(hash); },
                   run_clusters_);
        return;
    }
}

// The local engine sees every distinct text at once and caches nothing: the cache spares paid
// requests, and an answer of one engine must never be served as another's.
void AnalysisRun::analyze_locally(const std::vector<DistinctItem>& items, AnalysisEngine& engine) {
    Batch all;
    all.reserve(items.size());
    for (const DistinctItem& item : items) all.push_back(&item);
    report_.stage("analyzing", 1, 1);
    const BatchAnalysisResult answer = engine.analyze_feedback_batch(engine_texts_of(all));
    map_answer(answer, all, nullptr, {}, run_clusters_);
}

bool AnalysisRun::execute() {
    settings_ = config::reload_settings();
    const double start = wall_clock_seconds();
    report_.activity("System started analysis on " + name_ + ".");
    engine_ = choose_engine(*settings_, options_.engine);

    report_.stage("loading");
    print_line("Loading data from " + filepath_ + "...");
    std::vector<std::string> texts;
    {
        Table table;
        try {
            table = load_file(filepath_);
        } catch (const FileNotFoundError&) {
            print_line("File " + filepath_ + " not found.");
            report_.activity("Error: File " + filepath_ + " not found.");
            return false;
        }
        print_line("Reading all columns from the dataset...");
        texts = flatten_rows(table);
    }

    report_.stage("preprocessing");
    PreprocessResult preprocessed = preprocess_feedbacks(texts, *settings_);
    const PreprocessStats& stats = preprocessed.stats;
    print_line("Preprocessing stats: " + format_stats(stats));
    report_.activity("Preprocessing removed " + std::to_string(stats.empty_or_short) + " empty/short, " +
                     std::to_string(stats.ignored_phrases) + " ignored, " + std::to_string(stats.emoji_punct_only) +
                     " noise.");

    report_.stage("cache");
    std::vector<FeedbackItem> new_items;
    if (engine_.kind == EngineKind::local) {
        new_items = std::move(preprocessed.valid_items);
    } else {
        partition_by_cache(std::move(preprocessed.valid_items), new_items);
    }
    print_line("Found " + std::to_string(run_clusters_.size()) + " items in cache. " + std::to_string(new_items.size()) +
               " items need Gemini analysis.");

    size_t duplicate_count = 0;
    std::vector<DistinctItem> distinct_items;
    if (!new_items.empty()) {
        report_.stage("deduplicating");
        DeduplicationResult deduplicated = deduplicate_feedbacks(new_items, *settings_);
        duplicate_count = deduplicated.duplicate_count;
        distinct_items = std::move(deduplicated.deduplicated_items);
        print_line("Deduplication merged " + std::to_string(duplicate_count) +
                   " items. Distinct items to process: " + std::to_string(distinct_items.size()));

        const std::unique_ptr<AnalysisEngine> own_engine = environment_.engine == nullptr ? make_engine() : nullptr;
        AnalysisEngine& engine = environment_.engine != nullptr ? *environment_.engine : *own_engine;
        announce_engine();
        if (engine_.kind == EngineKind::local) {
            analyze_locally(distinct_items, engine);
        } else {
            report_.stage("batching");
            const std::vector<Batch> batches = create_semantic_batches(distinct_items, *settings_);
            RealSleeper real_sleeper;
            analyze_batches(batches, engine, environment_.sleeper != nullptr ? *environment_.sleeper : real_sleeper);
        }
    }

    if (run_clusters_.empty()) {
        print_line("No feedback processed successfully.");
        return false;
    }

    report_.stage("merging");
    print_line("Merging clusters across batches...");
    IssueClusters clusters = run_stage("Exception in clustering", "merging clusters",
                                       [&] { return merge_batch_clusters(run_clusters_, texts); });
    report_.stage("scoring");
    print_line("Applying priority scoring logic...");
    run_stage("Exception in scoring", "scoring", [&] { score_clusters(clusters); });

    report_.stage("storing");
    RunMetrics metrics = estimate_tokens(file_id_, texts, distinct_items);
    metrics.duplicates_merged = static_cast<std::int64_t>(duplicate_count);
    metrics.engine = std::string(engine_name(engine_.kind));
    metrics.run_seconds = wall_clock_seconds() - start;
    const double reduction = metrics.reduction_percent;
    stop_if_requested();  // a window that closed meanwhile keeps the file's earlier results
    run_stage("Error saving clusters", "storing the results",
              [&] { save_analysis_results(file_id_, clusters, metrics); });

    print_line("Analysis complete. Results saved to DB. Tokens reduced by " + one_decimal(reduction) + "%");
    report_.activity("Analysis complete for " + name_ + ". Optimization saved " + one_decimal(reduction) + "% tokens.");
    print_top_issues(clusters);
    report_.stage("done");
    return true;
}

}  // namespace

bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                  const RunEnvironment& environment, const RunOptions& options) {
    const RunReporter report(api_ref);
    try {
        return AnalysisRun(filepath, file_id, report, environment, options).execute();
    } catch (const AnalysisStopped&) {
        print_line("Analysis of " + filepath + " stopped: the program is closing.");
        return false;
    } catch (const StageFailure& failure) {
        print_line(failure.line);
        report.activity("Analysis of " + fs::path(filepath).filename().string() + " failed while " + failure.stage +
                        ": " + failure.description + ". The file keeps its earlier results.");
        return false;
    } catch (...) {
        const std::string description = current_exception_description();
        print_line("Critical error in run_analysis: " + description);
        print_error_line("run_analysis failed with " + current_exception_type_name() + ": " + description);
        report.activity("Critical error: " + description);
        return false;
    }
}

}  // namespace vextora
