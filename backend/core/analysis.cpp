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
#include "core/feedback_columns.h"
#include "core/funnel.h"
#include "core/personal_data.h"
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

// Thrown when the uploaded file was deleted while it was being analysed.
struct FileDeleted {};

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
// its group (one transaction per batch; a later cluster naming the same item wins). Returns the
// rows of the items that no cluster named: they were not analysed, are not cached, and go to the
// model again in the next run.
std::int64_t map_answer(const BatchAnalysisResult& answer, const Batch& batch, CacheWriter* cache,
                        const std::function<std::string(const std::string&)>& key_of, IssueClusters& run_clusters) {
    std::vector<CacheEntry> cache_entries;
    std::vector<bool> named(batch.size(), false);
    for (const IssueCluster& cluster : answer.clusters) {
        IssueCluster record = cache_form(cluster);  // the answer's ten fields and nothing else
        std::vector<std::int64_t> rows;
        for (const std::int64_t k : required(cluster.feedback_indices, "feedback_indices")) {
            if (k < 0 || static_cast<std::uint64_t>(k) >= batch.size()) continue;
            const DistinctItem& item = *batch[static_cast<size_t>(k)];
            named[static_cast<size_t>(k)] = true;
            rows.insert(rows.end(), item.original_indices.begin(), item.original_indices.end());
            if (cache != nullptr) {
                for (const auto& hash : item.hashes) cache_entries.push_back(CacheEntry{key_of(hash), record});
            }
        }
        record.feedback_indices = std::move(rows);
        run_clusters.push_back(std::move(record));
    }
    if (cache != nullptr) cache->save(cache_entries);
    std::int64_t rows_not_named = 0;
    for (size_t k = 0; k < batch.size(); ++k) {
        if (!named[k]) rows_not_named += static_cast<std::int64_t>(batch[k]->frequency);
    }
    return rows_not_named;
}

// The rows of a batch's items.
// The text ending in a full stop, as a sentence of the activity log: reasons that end in one
// already (a service's message often does) do not get a second.
std::string as_sentence(std::string text) {
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

std::int64_t rows_of(const Batch& batch) {
    std::int64_t rows = 0;
    for (const DistinctItem* item : batch) rows += static_cast<std::int64_t>(item->frequency);
    return rows;
}

// The batch as the engine reads it: views into the distinct items, or into `sent` where the text
// that leaves the computer differs from the customer's (personal data replaced).
std::vector<EngineText> engine_texts_of(const Batch& batch, const std::vector<std::string>* sent = nullptr) {
    std::vector<EngineText> texts;
    texts.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const DistinctItem* item = batch[i];
        const std::string_view text = sent != nullptr ? std::string_view((*sent)[i]) : item->representative_text;
        texts.push_back(EngineText{text, item->frequency, item->cleaned_text, item->language});
    }
    return texts;
}

// A server on this computer: what is sent to it stays here.
bool is_loopback_address(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view host = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.starts_with("[")) {
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// "Reading columns: feedback, title" and the facts taken beside the text.
std::string columns_line(const std::vector<std::string>& names) {
    std::string line = "Reading columns: ";
    for (size_t i = 0; i < names.size(); ++i) line += (i == 0 ? "" : ", ") + names[i];
    return line;
}

std::string facts_line(const ColumnPlan& plan, const Table& table) {
    static const std::pair<ColumnRole, const char*> kRoles[] = {
        {ColumnRole::date, "date"}, {ColumnRole::rating, "rating"}, {ColumnRole::source, "source"}, {ColumnRole::id, "reference"}};
    std::string parts;
    for (const auto& [role, word] : kRoles) {
        if (const auto column = plan.column_of(role)) {
            parts += std::string(parts.empty() ? "" : ", ") + word + " from '" + table.columns[*column] + "'";
        }
    }
    if (parts.empty()) return "";
    return "Each row's " + parts + "; the other columns are left out of the texts.";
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
    void analyze_batch(const Batch& batch, size_t number, size_t batches, AnalysisEngine& engine, Sleeper& sleeper,
                       CacheWriter& cache);
    void note_failed_batch(const Batch& batch, size_t number, size_t batches, const std::string& description);
    void note_incomplete();
    void analyze_locally(const std::vector<DistinctItem>& items, AnalysisEngine& engine);
    void announce_engine() const;
    FeedbackRows read_rows(const Table& table);
    bool redacts() const;
    std::vector<std::string> texts_to_send(const Batch& batch);

    const std::string filepath_;
    const std::string file_id_;
    const std::string name_;  // the file name, for the activity log
    const RunReporter& report_;
    const RunEnvironment& environment_;
    const RunOptions& options_;

    std::shared_ptr<const Settings> settings_;
    EngineChoice engine_;
    IssueClusters run_clusters_;  // run form: the cached clusters first, then each answer's
    RedactionCounts redacted_;    // what was replaced in the texts sent out
    bool sent_out_ = false;       // some text went to a model outside this computer
    std::vector<std::string> notes_;
    PartialResult partial_;       // what the run could not analyse
    std::vector<std::string> cached_keys_;  // the cache entries this run wrote
    std::string failure_;                   // why the run stored nothing

  public:
    std::vector<std::string> take_notes() { return std::move(notes_); }
    const PartialResult& partial() const { return partial_; }
    // Why a run that stored nothing failed, in plain words; empty after a success.
    const std::string& failure() const { return failure_; }
    // Forgets the answers this run cached: they belong to a file that has been deleted.
    void forget_cached_answers() const { delete_cached_feedback(cached_keys_); }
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

// Which columns make the texts: the caller's choice, else FEEDBACK_COLUMNS, else all of them.
FeedbackRows AnalysisRun::read_rows(const Table& table) {
    const ColumnRequest request =
        options_.columns ? *options_.columns : ColumnRequest::from_text(settings_->text(FEEDBACK_COLUMNS));
    const ColumnPlan plan = plan_columns(table, request);
    if (plan.all_columns) {
        print_line("Reading all columns from the dataset...");
        const std::vector<std::string> structured = structured_column_names(plan.profiles);
        if (!structured.empty()) {
            std::string names;
            for (const std::string& name : structured) names += (names.empty() ? "" : ", ") + name;
            notes_.push_back("Every column went into the texts, also " + names +
                             ", which look like ids, dates, numbers or addresses. Choose the feedback columns with "
                             "--columns auto, --columns NAME,... or the setting FEEDBACK_COLUMNS.");
        }
    } else {
        const std::string line = columns_line(plan.names_of(ColumnRole::text, table));
        print_line(line);
        std::string activity = line + ".";
        if (request.kind == ColumnRequest::Kind::assigned && !request.confirmed) {
            activity += " Nobody confirmed the columns of " + name_ + ", so the detected roles were used.";
        }
        report_.activity(activity);
        if (const std::string facts = facts_line(plan, table); !facts.empty()) notes_.push_back(facts);
    }
    return read_feedback_rows(table, plan);
}

// Personal data is replaced before a text leaves the computer: for Gemini, and for a model
// server that is not on this computer, unless REDACT_PERSONAL_DATA is false.
bool AnalysisRun::redacts() const {
    if (settings_->text(REDACT_PERSONAL_DATA) == "false") return false;
    if (engine_.kind == EngineKind::local) return false;
    if (engine_.kind == EngineKind::openai) return !is_loopback_address(settings_->text(OPENAI_BASE_URL));
    return true;
}

std::vector<std::string> AnalysisRun::texts_to_send(const Batch& batch) {
    std::vector<std::string> sent;
    sent.reserve(batch.size());
    for (const DistinctItem* item : batch) {
        Redacted redacted = redact_personal_data(item->representative_text);
        redacted_ += redacted.counts;
        sent.push_back(std::move(redacted.text));
    }
    return sent;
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
        analyze_batch(batches[b], b + 1, batches.size(), engine, sleeper, cache);
        cached_keys_ = cache.saved_keys();
        sleeper.sleep_for_seconds(kPauseAfterBatch);
    }
    partial_.batches = batches.size();
}

void AnalysisRun::analyze_batch(const Batch& batch, size_t number, size_t batches, AnalysisEngine& engine,
                                Sleeper& sleeper, CacheWriter& cache) {
    const bool redact = redacts();
    const std::vector<std::string> sent = redact ? texts_to_send(batch) : std::vector<std::string>();
    const std::vector<EngineText> texts = engine_texts_of(batch, redact ? &sent : nullptr);
    sent_out_ = sent_out_ || redact;
    for (size_t attempt = 1; attempt <= kAttempts; ++attempt) {
        stop_if_requested();
        BatchAnalysisResult answer;
        try {
            answer = engine.analyze_feedback_batch(texts);
        } catch (const std::exception& e) {
            const std::string description = e.what();
            if (!is_busy(e)) {
                print_line("Error processing batch " + std::to_string(number) + ": " + description);
                note_failed_batch(batch, number, batches, description);
                return;
            }
            if (attempt == kAttempts) {
                print_line("Failed to process batch " + std::to_string(number) + ": " + description);
                note_failed_batch(batch, number, batches, description);
                return;
            }
            const double wait = kBusyWaits[attempt - 1];
            print_line("API busy. Waiting " + std::to_string(static_cast<int>(wait)) + "s...");
            sleeper.sleep_for_seconds(wait);
            continue;
        }
        partial_.texts_not_analysed += map_answer(
            answer, batch, &cache, [this](const std::string& hash) { return cache_key_of(hash); }, run_clusters_);
        return;
    }
}

void AnalysisRun::note_failed_batch(const Batch& batch, size_t number, size_t batches, const std::string& description) {
    ++partial_.failed_batches;
    const std::int64_t rows = rows_of(batch);
    partial_.texts_not_analysed += rows;
    if (partial_.first_failure.empty()) partial_.first_failure = description;
    report_.activity("Batch " + std::to_string(number) + " of " + std::to_string(batches) + " of " + name_ +
                     " failed: " + as_sentence(description) + " Its " + std::to_string(rows) + (rows == 1 ? " text was" : " texts were") +
                     " not analysed; the other batches go on.");
}

// A run that stored results but left texts out says so, after its own lines.
void AnalysisRun::note_incomplete() {
    if (partial_.complete()) return;
    std::string line = "Analysis incomplete: ";
    if (partial_.failed_batches > 0) {
        line += std::to_string(partial_.failed_batches) + " of " + std::to_string(partial_.batches) + " batches failed; ";
    }
    line += std::to_string(partial_.texts_not_analysed) +
            (partial_.texts_not_analysed == 1 ? " text was" : " texts were") + " not analysed";
    if (partial_.failed_batches == 0) line += ": the model placed them in no issue";
    line += ". Run the analysis again to retry them; answered batches are cached.";
    notes_.push_back(line);
    std::string activity = "Analysis of " + name_ + " is incomplete: " + line.substr(std::string("Analysis incomplete: ").size());
    if (!partial_.first_failure.empty()) activity += " The first failure: " + partial_.first_failure;
    report_.activity(activity);
}

// The local engine sees every distinct text at once and caches nothing: the cache spares paid
// requests, and an answer of one engine must never be served as another's.
void AnalysisRun::analyze_locally(const std::vector<DistinctItem>& items, AnalysisEngine& engine) {
    Batch all;
    all.reserve(items.size());
    for (const DistinctItem& item : items) all.push_back(&item);
    report_.stage("analyzing", 1, 1);
    const BatchAnalysisResult answer = engine.analyze_feedback_batch(engine_texts_of(all));
    partial_.batches = 1;
    partial_.texts_not_analysed += map_answer(answer, all, nullptr, {}, run_clusters_);
}

bool AnalysisRun::execute() {
    settings_ = config::reload_settings();
    const double start = wall_clock_seconds();
    report_.activity("System started analysis on " + name_ + ".");
    engine_ = choose_engine(*settings_, options_.engine);

    report_.stage("loading");
    print_line("Loading data from " + filepath_ + "...");
    std::vector<std::string> texts;
    std::vector<RowFacts> facts;
    {
        Table table;
        try {
            table = load_file(filepath_);
        } catch (const FileNotFoundError&) {
            print_line("File " + filepath_ + " not found.");
            report_.activity("Error: File " + filepath_ + " not found.");
            failure_ = "the file " + name_ + " was not found";
            return false;
        }
        FeedbackRows rows = read_rows(table);
        texts = std::move(rows.texts);
        facts = std::move(rows.facts);
    }

    report_.stage("preprocessing");
    PreprocessResult preprocessed = preprocess_feedbacks(texts, *settings_);
    const PreprocessStats& stats = preprocessed.stats;
    print_line("Preprocessing stats: " + format_stats(stats));
    report_.activity("Preprocessing removed " + std::to_string(stats.empty_or_short) + " empty/short, " +
                     std::to_string(stats.ignored_phrases) + " ignored, " + std::to_string(stats.emoji_punct_only) +
                     " noise.");
    const Funnel filtered = funnel_of(stats, dropped_languages(stats, *settings_));
    if (filtered.other_languages > 0) {
        std::string languages;
        for (const auto& [code, rows] : filtered.languages_dropped) {
            languages += (languages.empty() ? "" : ", ") + code + " " + std::to_string(rows);
        }
        report_.activity("Preprocessing set aside " + std::to_string(filtered.other_languages) +
                         (filtered.other_languages == 1 ? " text" : " texts") +
                         " in languages outside the whitelist (" + languages + ") in " + name_ + ".");
    }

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
        if (sent_out_) {
            const std::string counts = describe_counts(redacted_);
            const std::string line = "Personal data replaced before sending: " + (counts.empty() ? "none found" : counts) + ".";
            notes_.push_back(line);
            report_.activity(line);
        }
    }

    if (run_clusters_.empty()) {
        print_line("No feedback processed successfully.");
        if (!partial_.first_failure.empty()) {
            failure_ = "no batch was answered; the first failure: " + partial_.first_failure;
        } else if (stats.valid_count == 0) {
            failure_ = "no text passed the filters";
        } else {
            failure_ = "the model placed no text in an issue";
        }
        report_.activity("Analysis of " + name_ + " stored nothing: " + as_sentence(failure_) +
                         " The file keeps its earlier results.");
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
    metrics.file_name = name_;
    Funnel funnel = funnel_of(stats, dropped_languages(stats, *settings_));
    funnel.duplicates_merged = static_cast<std::int64_t>(duplicate_count);
    for (const IssueCluster& cluster : clusters) {
        (is_suggestion(cluster) ? funnel.texts_in_suggestions : funnel.texts_in_issues) += cluster.frequency.value_or(0);
    }
    metrics.funnel = funnel;
    metrics.partial = partial_;
    metrics.run_seconds = wall_clock_seconds() - start;
    const double reduction = metrics.reduction_percent;
    stop_if_requested();  // a window that closed meanwhile keeps the file's earlier results
    const Registration registration =
        options_.registered_file ? Registration::required : Registration::not_required;
    CarriedStatuses carried;
    const bool saved = run_stage("Error saving clusters", "storing the results", [&] {
        return save_analysis_results(file_id_, clusters, metrics, facts, registration, &carried);
    });
    if (!saved) throw FileDeleted{};

    print_line("Analysis complete. Results saved to DB. Tokens reduced by " + one_decimal(reduction) + "%");
    report_.activity("Analysis complete for " + name_ + ". Optimization saved " + one_decimal(reduction) + "% tokens.");
    if (carried.triaged > 0) report_.activity(carried.sentence(name_));
    print_top_issues(clusters);
    note_incomplete();
    const std::string numbers = "The numbers of this analysis: " + describe_funnel(funnel) + ".";
    notes_.push_back(numbers);
    report_.activity(numbers);
    report_.stage("done");
    return true;
}

}  // namespace

RunOutcome run_analysis_with_notes(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                                   const RunEnvironment& environment, const RunOptions& options) {
    const RunReporter report(api_ref);
    RunOutcome outcome;
    std::optional<AnalysisRun> run;
    try {
        run.emplace(filepath, file_id, report, environment, options);
        outcome.stored = run->execute();
    } catch (const AnalysisStopped&) {
        print_line("Analysis of " + filepath + " stopped: the program is closing.");
    } catch (const FileDeleted&) {
        outcome.file_deleted = true;
        print_line("Analysis of " + filepath + " stopped: the file was deleted.");
        report.activity("Analysis of " + fs::path(filepath).filename().string() +
                        " stopped: the file was deleted. Nothing of it was stored.");
        guarded("Error deleting cached feedback", [&] { run->forget_cached_answers(); });
    } catch (const StageFailure& failure) {
        outcome.failure = failure.stage + ": " + failure.description;
        print_line(failure.line);
        report.activity("Analysis of " + fs::path(filepath).filename().string() + " failed while " + failure.stage +
                        ": " + failure.description + ". The file keeps its earlier results.");
    } catch (...) {
        const std::string description = current_exception_description();
        outcome.failure = description;
        print_line("Critical error in run_analysis: " + description);
        print_error_line("run_analysis failed with " + current_exception_type_name() + ": " + description);
        report.activity("Critical error: " + description);
    }
    if (run && outcome.failure.empty()) outcome.failure = run->failure();
    if (run) {
        outcome.notes = run->take_notes();
        outcome.partial = run->partial();
    }
    return outcome;
}

bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                  const RunEnvironment& environment, const RunOptions& options) {
    const RunOutcome outcome = run_analysis_with_notes(filepath, file_id, api_ref, environment, options);
    for (const std::string& note : outcome.notes) print_line(note);
    return outcome.stored;
}

}  // namespace vextora
