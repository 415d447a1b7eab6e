#include "core/analysis.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/analysis_run.h"
#include "core/batching.h"
#include "core/cancellation.h"
#include "core/clustering.h"
#include "core/config.h"
#include "core/console.h"
#include "core/data_loader.h"
#include "core/deduplication.h"
#include "core/engines/engine_choice.h"
#include "core/engines/gemini_engine.h"
#include "core/engines/local_engine.h"
#include "core/engines/model_answer.h"
#include "core/engines/openai_engine.h"
#include "core/feedback_columns.h"
#include "core/funnel.h"
#include "core/guard.h"
#include "core/language_notice.h"
#include "core/personal_data.h"
#include "core/preprocessing.h"
#include "core/reports.h"
#include "core/rate_limiter.h"
#include "core/request_sender.h"
#include "core/run_metrics.h"
#include "core/scoring.h"
#include "core/stop_signal.h"
#include "core/storage/database.h"
#include "platform/diagnostics.h"
#include "platform/http.h"
#include "platform/time_stamp.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// Waits for real; wakes early, and ends the run, when the program stops or the run is cancelled.
class RealSleeper final : public Sleeper {
  public:
    explicit RealSleeper(const Cancellation* cancellation) : cancellation_(cancellation) {}

    void sleep_for_seconds(double seconds) override {
        if (cancellation_ == nullptr) {
            if (!sleep_unless_stopped(seconds)) throw AnalysisStopped{};
            return;
        }
        if (!cancellation_->sleep_unless_cancelled(seconds)) {
            if (stop_requested()) throw AnalysisStopped{};
            throw AnalysisCancelled{};
        }
    }

  private:
    const Cancellation* cancellation_;
};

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
    } catch (const AnalysisCancelled&) {
        throw;
    } catch (...) {
        const std::string description = current_exception_description();
        throw StageFailure{std::string(line_text) + ": " + description, stage, description};
    }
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
RunMetrics estimate_tokens(const std::string& file_id, const std::vector<std::string>& texts, double tokens_after) {
    double tokens_before = 0.0;
    for (const auto& text : texts) tokens_before += static_cast<double>(unicode::length(text)) / 4.0;
    double reduction = 100.0;
    if (tokens_before > 0) reduction = std::max(0.0, (tokens_before - tokens_after) / tokens_before * 100.0);
    RunMetrics metrics;
    metrics.file_id = file_id;
    metrics.tokens_before = static_cast<std::int64_t>(std::trunc(tokens_before));
    metrics.tokens_after = static_cast<std::int64_t>(std::trunc(tokens_after));
    metrics.reduction_percent = reduction;
    return metrics;
}

double tokens_of(const std::vector<DistinctItem>& distinct_items) {
    double tokens = 0.0;
    for (const auto& item : distinct_items) tokens += static_cast<double>(unicode::length(item.representative_text)) / 4.0;
    return tokens;
}

}  // namespace

bool is_busy(const std::exception& failure) {
    if (const auto* service = dynamic_cast<const ServiceError*>(&failure)) return service->is_busy();
    const std::string description = failure.what();
    return description.find("429") != std::string::npos ||
           description.find("Too Many Requests") != std::string::npos ||
           unicode::to_lower(description).find("quota") != std::string::npos ||
           description.find("503") != std::string::npos || description.find("Unavailable") != std::string::npos;
}

std::string one_decimal(double value) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
    return buffer.data();
}

// Reasons that end in a full stop already (a service's message often does) do not get a second.
std::string as_sentence(std::string text) {
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

void RunReporter::activity(const std::string& message) const {
    if (sink_ == nullptr) return;
    std::lock_guard lock(mutex_);
    sink_->log_activity(message);
}

void RunReporter::stage(const char* name, size_t batch, size_t batches, size_t batches_done) const {
    AnalysisProgress progress;
    progress.stage = name;
    progress.batch = batch;
    progress.batches = batches;
    progress.batches_done = batches_done;
    this->progress(progress);
}

void RunReporter::progress(const AnalysisProgress& progress) const {
    if (sink_ == nullptr) return;
    std::lock_guard lock(mutex_);
    sink_->report_progress(progress);
}

MappedAnswer map_answer(const BatchAnalysisResult& answer, const Batch& batch,
                        const std::function<std::string(const std::string&)>& key_of) {
    MappedAnswer mapped;
    std::vector<bool> named(batch.size(), false);
    for (const IssueCluster& cluster : answer.clusters) {
        IssueCluster record = cache_form(cluster);  // the answer's ten fields and nothing else
        std::vector<std::int64_t> rows;
        for (const std::int64_t k : required(cluster.feedback_indices, "feedback_indices")) {
            if (k < 0 || static_cast<std::uint64_t>(k) >= batch.size()) continue;
            const DistinctItem& item = *batch[static_cast<size_t>(k)];
            named[static_cast<size_t>(k)] = true;
            rows.insert(rows.end(), item.original_indices.begin(), item.original_indices.end());
            if (key_of) {
                for (const auto& hash : item.hashes) mapped.cache_entries.push_back(CacheEntry{key_of(hash), record});
            }
        }
        record.feedback_indices = std::move(rows);
        mapped.clusters.push_back(std::move(record));
    }
    for (size_t k = 0; k < batch.size(); ++k) {
        if (!named[k]) mapped.rows_not_named += static_cast<std::int64_t>(batch[k]->frequency);
    }
    return mapped;
}

std::int64_t rows_of(const Batch& batch) {
    std::int64_t rows = 0;
    for (const DistinctItem* item : batch) rows += static_cast<std::int64_t>(item->frequency);
    return rows;
}

RedactedBatch redact_batch(const Batch& batch) {
    RedactedBatch redacted;
    redacted.texts.reserve(batch.size());
    for (const DistinctItem* item : batch) {
        Redacted one = redact_personal_data(item->representative_text);
        redacted.counts += one.counts;
        redacted.texts.push_back(std::move(one.text));
    }
    return redacted;
}

std::vector<EngineText> engine_texts_of(const Batch& batch, const std::vector<std::string>* sent) {
    std::vector<EngineText> texts;
    texts.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const DistinctItem* item = batch[i];
        const std::string_view text = sent != nullptr ? std::string_view((*sent)[i]) : item->representative_text;
        texts.push_back(EngineText{text, item->frequency, item->cleaned_text, item->language});
    }
    return texts;
}

AnalysisRun::AnalysisRun(std::string filepath, std::string file_id, const RunReporter& report,
                         const RunEnvironment& environment, const RunOptions& options)
    : filepath_(std::move(filepath)),
      file_id_(std::move(file_id)),
      name_(fs::path(filepath_).filename().string()),
      report_(report),
      environment_(environment),
      options_(options) {}

void AnalysisRun::check_stop() const {
    if (stop_requested()) throw AnalysisStopped{};
    if (options_.cancellation != nullptr && options_.cancellation->cancelled()) throw AnalysisCancelled{};
}

Sleeper& AnalysisRun::sleeper() {
    if (environment_.sleeper != nullptr) return *environment_.sleeper;
    if (!own_sleeper_) own_sleeper_ = std::make_unique<RealSleeper>(options_.cancellation);
    return *own_sleeper_;
}

std::unique_ptr<AnalysisEngine> AnalysisRun::make_engine() const {
    http::Limits limits;
    // The window closed, or the run was cancelled, mid-request.
    limits.abandon = [cancellation = options_.cancellation] {
        return stop_requested() || (cancellation != nullptr && cancellation->cancelled());
    };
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

// Which columns make the texts: the caller's choice, else FEEDBACK_COLUMNS, else all of them.
FeedbackRows AnalysisRun::read_rows(const Table& table) {
    const ColumnRequest request =
        options_.columns ? *options_.columns : ColumnRequest::from_text(settings_->text(FEEDBACK_COLUMNS));
    ColumnPlan plan = plan_columns(table, request);
    if (plan.all_columns) {
        print_line("Reading all columns from the dataset...");
        // Names, pictures, addresses and the company's replies tell a model nothing about the
        // issues; a model outside this computer gets them only when someone chose them.
        const std::vector<std::string> left_out =
            sends_out() ? leave_out_personal_columns(plan, table) : std::vector<std::string>{};
        std::vector<std::string> structured;
        for (std::string& name : structured_column_names(plan.profiles)) {
            if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
                structured.push_back(std::move(name));
            }
        }
        if (!left_out.empty()) {
            std::string names;
            for (const std::string& name : left_out) names += (names.empty() ? "" : ", ") + name;
            const std::string line =
                "Left out of the texts sent to the model, as names, pictures, addresses "
                "or replies: " +
                names + ". Choose them with --columns to send them.";
            notes_.push_back(line);
            report_.activity(line);
        }
        if (!structured.empty()) {
            std::string names;
            for (const std::string& name : structured) names += (names.empty() ? "" : ", ") + name;
            notes_.push_back(std::string(left_out.empty() ? "Every column" : "Every other column") +
                             " went into the texts, also " + names +
                             ", which look like ids, dates, numbers or addresses. Choose the "
                             "feedback columns with "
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

// Gemini, and a model server whose address is not this computer's own. A name that merely
// begins like a loopback address (127.0.0.1.example.com) is somewhere else.
bool AnalysisRun::sends_out() const {
    if (engine_.kind == EngineKind::local) return false;
    if (engine_.kind == EngineKind::openai)
        return !http::is_loopback_address(settings_->text(OPENAI_BASE_URL));
    return true;
}

// Personal data is replaced before a text leaves the computer, unless REDACT_PERSONAL_DATA is
// false.
bool AnalysisRun::redacts() const {
    return sends_out() && settings_->text(REDACT_PERSONAL_DATA) != "false";
}

void AnalysisRun::announce_engine() const {
    if (engine_.announcement.empty()) return;
    print_line(engine_.announcement);
    report_.activity(engine_.announcement);
}

bool AnalysisRun::read_texts() {
    settings_ = config::reload_settings();
    if (!options_.settings.empty()) {
        Settings pinned = *settings_;
        for (const auto& [key, value] : options_.settings)
            pinned.values.insert_or_assign(key, value);
        settings_ = std::make_shared<const Settings>(std::move(pinned));
    }
    start_ = wall_clock_seconds();
    report_.activity("System started analysis on " + name_ + ".");
    // The run goes on with the values in use; the user learns which lines were not taken.
    for (const Settings::Refused& refused : settings_->refused) {
        notes_.push_back(refused.sentence);
        report_.activity(refused.sentence);
    }
    engine_ = choose_engine(*settings_, options_.engine);
    mode_ = parse_analysis_mode(options_.mode ? *options_.mode : settings_->text(ANALYSIS_MODE));

    report_.stage("loading");
    print_line("Loading data from " + filepath_ + "...");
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
        texts_ = std::move(rows.texts);
        facts_ = std::move(rows.facts);
    }

    report_.stage("preprocessing");
    preprocessed_ = preprocess_feedbacks(texts_, *settings_);
    const PreprocessStats& stats = preprocessed_.stats;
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
    return true;
}

// Looks every item up in the cache (one read transaction): a hit becomes a cluster with this
// file's rows, a miss goes on to the engine. The local engine does not use the cache.
void AnalysisRun::look_up_cache() {
    report_.stage("cache");
    std::vector<FeedbackItem> items = std::move(preprocessed_.valid_items);
    preprocessed_.valid_items.clear();
    // The local engine caches nothing; topics mode caches whole topics, looked up once they are
    // made.
    if (engine_.kind == EngineKind::local || mode_ == AnalysisMode::topics) {
        new_items_ = std::move(items);
    } else {
        std::vector<std::string> keys;
        keys.reserve(items.size());
        for (const auto& item : items) keys.push_back(cache_key_of(item.hash));
        // Every found record is a copy of its own, so it becomes the run's record without another.
        auto cached = get_cached_feedback_batch(keys);
        // The texts one cluster of an answer named are cached with the same record: they become
        // one cluster again, as in the run that asked, so that merging weighs, averages and adds
        // up the same figures (per text, users would add up once for every text, and the
        // confidence would be averaged in another order).
        std::unordered_map<std::string, size_t> cluster_of_record;
        std::vector<FeedbackItem> answered;
        for (size_t k = 0; k < items.size(); ++k) {
            // The lookup reads a damaged entry as a miss: the engine answers the text again.
            if (std::optional<IssueCluster>& entry = cached[k]) {
                const auto [found, added] = cluster_of_record.try_emplace(
                    to_json_text(to_json(*entry)), run_clusters_.size());
                if (added) {
                    IssueCluster copy = std::move(*entry);
                    copy.feedback_indices.emplace();
                    run_clusters_.push_back(std::move(copy));
                }
                std::vector<std::int64_t>& rows = *run_clusters_[found->second].feedback_indices;
                rows.insert(rows.end(), items[k].original_indices.begin(),
                            items[k].original_indices.end());
                answered.push_back(std::move(items[k]));
            } else {
                new_items_.push_back(std::move(items[k]));
            }
        }
        // The run that asked merged near-duplicates among these texts before sending them; the
        // count is that run's again. No line of its own: nothing is sent for them.
        if (!answered.empty())
            cached_duplicate_count_ = deduplicate_feedbacks(answered, *settings_).duplicate_count;
        cached_items_ = answered.size();
    }
    print_line("Found " + std::to_string(cached_items_) + " items in cache. " +
               std::to_string(new_items_.size()) + " items need Gemini analysis.");
}

void AnalysisRun::merge_duplicates() {
    report_.stage("deduplicating");
    // The items are not needed after this: their texts move to the distinct items.
    DeduplicationResult deduplicated = deduplicate_feedbacks(std::move(new_items_), *settings_);
    duplicate_count_ = deduplicated.duplicate_count;
    distinct_items_ = std::move(deduplicated.deduplicated_items);
    print_line("Deduplication merged " + std::to_string(duplicate_count_) +
               " items. Distinct items to process: " + std::to_string(distinct_items_.size()));
}

void AnalysisRun::make_batches() {
    report_.stage("batching");
    batches_ = create_semantic_batches(distinct_items_, *settings_);
}

void AnalysisRun::analyze_new_texts() {
    const std::unique_ptr<AnalysisEngine> own_engine = environment_.engine == nullptr ? make_engine() : nullptr;
    AnalysisEngine& engine = environment_.engine != nullptr ? *environment_.engine : *own_engine;
    announce_engine();
    if (engine_.kind == EngineKind::local) {
        analyze_locally(engine);
    } else if (mode_ == AnalysisMode::topics) {
        analyze_topics(engine);
    } else {
        make_batches();
        analyze_batches(engine);
    }
    note_redactions();
}

void AnalysisRun::note_redactions() {
    if (!sent_out_) return;
    const std::string counts = describe_counts(redacted_);
    const std::string line = "Personal data replaced before sending: " + (counts.empty() ? "none found" : counts) + ".";
    notes_.push_back(line);
    report_.activity(line);
}

RequestSender AnalysisRun::make_sender(AnalysisEngine& engine, std::string unit) {
    const long long parallel = settings_->whole_number(MAX_PARALLEL_REQUESTS);
    if (parallel < 1) throw std::invalid_argument("MAX_PARALLEL_REQUESTS must be 1 or more, not " + std::to_string(parallel));
    RequestSender::Pacing pacing;
    pacing.parallel = static_cast<size_t>(parallel);
    if (parallel > 1) {
        pacing.per_minute = settings_->decimal_number(REQUESTS_PER_MINUTE);
        if (!(pacing.per_minute > 0)) throw std::invalid_argument("REQUESTS_PER_MINUTE must be above 0");
        // One limiter per service: the Gemini key's quota, or the OpenAI-compatible server's.
        const std::string service = engine_.kind == EngineKind::openai ? "openai " + settings_->text(OPENAI_BASE_URL)
                                                                       : std::string(engine_name(engine_.kind));
        pacing.limiter =
            environment_.rate_limiter != nullptr ? environment_.rate_limiter : &shared_rate_limiter(service);
    }
    return RequestSender(engine, sleeper(), report_, [this] { check_stop(); }, pacing, std::move(unit));
}

// Sends the batches through the run's sender; a batch whose attempts all fail adds nothing. Each
// answer is mapped and cached on the thread that got it, and taken into the run in batch order.
void AnalysisRun::analyze_batches(AnalysisEngine& engine) {
    RequestSender sender = make_sender(engine, "batch");
    const size_t count = batches_.size();
    const bool redact = redacts();
    std::vector<std::unique_ptr<CacheWriter>> caches;  // one per worker
    for (size_t w = 0; w < sender.workers(count); ++w) caches.push_back(std::make_unique<CacheWriter>());
    std::vector<RedactedBatch> sent(count);             // each slot written by the thread that sends it
    std::vector<std::optional<MappedAnswer>> mapped(count);
    // Batches answered and cached, delivered or not: what a cancelled run kept.
    std::atomic<size_t> cached_batches{0};

    RequestSender::Handlers handlers;
    handlers.line = [&](size_t i) {
        return "Analyzing semantic batch " + std::to_string(i + 1) + "/" + std::to_string(count) +
               " (size: " + std::to_string(batches_[i].size()) + ")...";
    };
    handlers.texts = [&](size_t i) {
        if (redact) sent[i] = redact_batch(batches_[i]);
        return engine_texts_of(batches_[i], redact ? &sent[i].texts : nullptr);
    };
    handlers.answered = [&](size_t worker, size_t i, const BatchAnalysisResult& answer) {
        MappedAnswer one = map_answer(answer, batches_[i], [this](const std::string& hash) { return cache_key_of(hash); });
        caches[worker]->save(one.cache_entries);  // committed now, whatever happens to the batches before it
        mapped[i] = std::move(one);
        ++cached_batches;
    };
    handlers.deliver = [&](size_t i, const std::string* failure) {
        redacted_ += sent[i].counts;
        sent_out_ = sent_out_ || redact;
        sent[i] = RedactedBatch{};
        if (failure != nullptr) {
            note_failed_batch(batches_[i], i + 1, count, *failure);
            return;
        }
        partial_.texts_not_analysed += mapped[i]->rows_not_named;
        for (IssueCluster& cluster : mapped[i]->clusters) run_clusters_.push_back(std::move(cluster));
        mapped[i].reset();
        ++batches_answered_;
    };
    const auto remember_cached_keys = [&] {
        cached_keys_.clear();
        for (const auto& cache : caches)
            cached_keys_.insert(cached_keys_.end(), cache->saved_keys().begin(), cache->saved_keys().end());
    };
    try {
        sender.send_all(count, handlers);
    } catch (...) {
        remember_cached_keys();
        // A batch answered after one still under way is cached though never delivered; the
        // cancel's note counts it with the others.
        batches_answered_ = cached_batches.load();
        throw;
    }
    remember_cached_keys();
    partial_.batches = count;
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
void AnalysisRun::analyze_locally(AnalysisEngine& engine) {
    Batch all;
    all.reserve(distinct_items_.size());
    for (const DistinctItem& item : distinct_items_) all.push_back(&item);
    report_.stage("analyzing", 1, 1);
    const BatchAnalysisResult answer = engine.analyze_feedback_batch(engine_texts_of(all));
    partial_.batches = 1;
    MappedAnswer mapped = map_answer(answer, all, {});
    partial_.texts_not_analysed += mapped.rows_not_named;
    for (IssueCluster& cluster : mapped.clusters) run_clusters_.push_back(std::move(cluster));
}

// A whitelist that sets aside more than a fifth of the texts is said after the funnel, where the
// user reads the run's numbers, and not only counted in them.
void AnalysisRun::note_languages_set_aside() {
    if (const std::optional<std::string> notice =
            language_notice_of(preprocessed_.stats, *settings_)) {
        notes_.push_back(*notice);
        report_.activity(*notice);
    }
}

bool AnalysisRun::finish() {
    const PreprocessStats& stats = preprocessed_.stats;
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
        note_languages_set_aside();
        return false;
    }

    // The distinct items' texts are not needed past this point; a run of a 50 MB cell would
    // otherwise hold it twice more while its results are stored.
    const double tokens = tokens_sent_ ? *tokens_sent_ : tokens_of(distinct_items_);
    batches_.clear();
    std::vector<DistinctItem>().swap(distinct_items_);

    report_.stage("merging");
    print_line("Merging clusters across batches...");
    IssueClusters clusters = run_stage("Exception in clustering", "merging clusters",
                                       [&] { return merge_batch_clusters(run_clusters_, texts_); });
    report_.stage("scoring");
    print_line("Applying priority scoring logic...");
    run_stage("Exception in scoring", "scoring", [&] { score_clusters(clusters); });

    report_.stage("storing");
    RunMetrics metrics = estimate_tokens(file_id_, texts_, tokens);
    metrics.duplicates_merged =
        static_cast<std::int64_t>(duplicate_count_ + cached_duplicate_count_);
    metrics.engine = std::string(engine_name(engine_.kind));
    metrics.file_name = name_;
    Funnel funnel = funnel_of(stats, dropped_languages(stats, *settings_));
    funnel.duplicates_merged =
        static_cast<std::int64_t>(duplicate_count_ + cached_duplicate_count_);
    for (const IssueCluster& cluster : clusters) {
        (is_suggestion(cluster) ? funnel.texts_in_suggestions : funnel.texts_in_issues) += cluster.frequency.value_or(0);
    }
    metrics.funnel = funnel;
    metrics.partial = partial_;
    metrics.run_seconds = wall_clock_seconds() - start_;
    const double reduction = metrics.reduction_percent;
    check_stop();  // a window that closed meanwhile keeps the file's earlier results
    const Registration registration =
        options_.registered_file ? Registration::required : Registration::not_required;
    CarriedStatuses carried;
    const bool saved = run_stage("Error saving clusters", "storing the results", [&] {
        return save_analysis_results(file_id_, clusters, metrics, facts_, registration, &carried);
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
    note_languages_set_aside();
    report_.stage("done");
    return true;
}

bool AnalysisRun::execute() {
    if (!read_texts()) return false;
    look_up_cache();
    if (!new_items_.empty()) {
        merge_duplicates();
        analyze_new_texts();
    }
    return finish();
}

RunOutcome contain_run(const std::string& filepath, const RunReporter& report, std::optional<AnalysisRun>& run,
                       const std::function<bool()>& body) {
    RunOutcome outcome;
    const std::string name = fs::path(filepath).filename().string();
    try {
        outcome.stored = body();
    } catch (const AnalysisStopped&) {
        print_line("Analysis of " + filepath + " stopped: the program is closing.");
    } catch (const AnalysisCancelled&) {
        outcome.cancelled = true;
        outcome.failure = "the analysis was cancelled";
        std::string kept = "Nothing had been sent yet.";
        if (run && !run->batches_.empty()) {
            const size_t answered = run->batches_answered_;
            kept = std::to_string(answered) + " of " + std::to_string(run->batches_.size()) + " batches " +
                   (answered == 1 ? "was" : "were") + " answered before the cancel" +
                   (answered > 0 ? "; their answers are cached for the next run." : ".");
        }
        const std::string line = "Analysis of " + name + " cancelled. " + kept + " The file keeps its earlier results.";
        outcome.notes.push_back(line);
        report.activity(line);
    } catch (const FileDeleted&) {
        outcome.file_deleted = true;
        print_line("Analysis of " + filepath + " stopped: the file was deleted.");
        report.activity("Analysis of " + name + " stopped: the file was deleted. Nothing of it was stored.");
        guarded("Error deleting cached feedback", [&] { run->forget_cached_answers(); });
    } catch (const StageFailure& failure) {
        outcome.failure = failure.stage + ": " + failure.description;
        print_line(failure.line);
        report.activity("Analysis of " + name + " failed while " + failure.stage + ": " + failure.description +
                        ". The file keeps its earlier results.");
    } catch (...) {
        const std::string description = current_exception_description();
        outcome.failure = description;
        print_line("Critical error in run_analysis: " + description);
        print_error_line("run_analysis failed with " + current_exception_type_name() + ": " + description);
        report.activity("Critical error: " + description);
    }
    if (run && outcome.failure.empty()) outcome.failure = run->failure();
    if (run) {
        std::vector<std::string> notes = run->take_notes();
        // The run's own notes first (what it read, what it sent), then what the cancel kept.
        notes.insert(notes.end(), outcome.notes.begin(), outcome.notes.end());
        outcome.notes = std::move(notes);
        outcome.partial = run->partial();
    }
    return outcome;
}

RunOutcome run_analysis_with_notes(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                                   const RunEnvironment& environment, const RunOptions& options) {
    const RunReporter report(api_ref);
    std::optional<AnalysisRun> run;
    return contain_run(filepath, report, run, [&] {
        run.emplace(filepath, file_id, report, environment, options);
        return run->execute();
    });
}

bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref,
                  const RunEnvironment& environment, const RunOptions& options) {
    const RunOutcome outcome = run_analysis_with_notes(filepath, file_id, api_ref, environment, options);
    for (const std::string& note : outcome.notes) print_line(note);
    return outcome.stored;
}

double estimated_run_seconds(std::int64_t requests, std::int64_t parallel_requests, double requests_per_minute,
                             double answer_seconds) {
    if (requests <= 0) return 0.0;
    const auto n = static_cast<double>(requests);
    if (parallel_requests <= 1) return n * (answer_seconds + kPauseAfterBatch);
    // Side by side: no faster than the rate lets them start, nor than the answers come back with
    // as many at once as allowed.
    const double spacing = 60.0 / requests_per_minute;
    const double rounds = std::ceil(n / static_cast<double>(parallel_requests));
    return std::max((n - 1.0) * spacing + answer_seconds, rounds * answer_seconds);
}

AnalysisEstimate estimate_analysis(const std::string& filepath, const RunOptions& options) {
    // The run's steps, without their console lines and without a sink: nothing leaves the
    // computer and nothing is stored. Batch mode's figures first, whatever the mode.
    const ConsoleLineCapture silence;
    const RunReporter report(nullptr);
    const RunEnvironment environment;
    RunOptions in_batches = options;
    in_batches.mode = std::string(analysis_mode_name(AnalysisMode::batches));
    AnalysisRun run(filepath, "", report, environment, in_batches);
    if (!run.read_texts()) throw FileNotFoundError("File " + filepath + " not found.");
    AnalysisEstimate estimate;
    estimate.texts = static_cast<std::int64_t>(run.texts_.size());
    estimate.distinct_texts = static_cast<std::int64_t>(run.preprocessed_.valid_items.size());
    estimate.languages = language_mix_of(run.preprocessed_.stats, run.settings());
    estimate.mode = std::string(analysis_mode_name(
        parse_analysis_mode(options.mode ? *options.mode : run.settings().text(ANALYSIS_MODE))));
    run.look_up_cache();
    estimate.cached = static_cast<std::int64_t>(run.cached_items_);
    estimate.engine = std::string(engine_name(run.engine_choice().kind));
    estimate.parallel_requests = run.settings().whole_number(MAX_PARALLEL_REQUESTS);
    estimate.requests_per_minute = run.settings().decimal_number(REQUESTS_PER_MINUTE);
    if (estimate.parallel_requests < 1) throw std::invalid_argument("MAX_PARALLEL_REQUESTS must be 1 or more");
    if (!(estimate.requests_per_minute > 0)) throw std::invalid_argument("REQUESTS_PER_MINUTE must be above 0");
    if (!run.new_items_.empty()) {
        run.merge_duplicates();
        estimate.texts_to_send = static_cast<std::int64_t>(run.distinct_items_.size());
    }
    // The local engine asks no service: no requests, no tokens sent.
    if (run.engine_choice().kind == EngineKind::local) return estimate;
    if (!run.distinct_items_.empty()) {
        run.make_batches();
        estimate.requests = static_cast<std::int64_t>(run.batches_.size());
        const bool redact = run.redacts();
        double tokens = 0.0;
        for (const Batch& batch : run.batches_) {
            const RedactedBatch sent = redact ? redact_batch(batch) : RedactedBatch{};
            tokens += static_cast<double>(unicode::length(build_prompt(engine_texts_of(batch, redact ? &sent.texts : nullptr)))) / 4.0;
        }
        estimate.input_tokens = static_cast<std::int64_t>(std::trunc(tokens));
    }
    estimate.expected_seconds = estimated_run_seconds(estimate.requests, estimate.parallel_requests,
                                                      estimate.requests_per_minute, kAssumedAnswerSeconds);

    // Topics mode: every distinct text grouped, the topics' cache looked up, the requests made.
    RunOptions in_topics = options;
    in_topics.mode = std::string(analysis_mode_name(AnalysisMode::topics));
    AnalysisRun topics_run(filepath, "", report, environment, in_topics);
    if (!topics_run.read_texts()) throw FileNotFoundError("File " + filepath + " not found.");
    topics_run.look_up_cache();
    if (!topics_run.new_items_.empty()) {
        topics_run.merge_duplicates();
        const TopicPlan plan = topics_run.plan_topics();
        estimate.topics = static_cast<std::int64_t>(plan.topics.size());
        estimate.topics_cached = static_cast<std::int64_t>(plan.topics.size() - plan.to_ask.size());
        estimate.topic_requests = static_cast<std::int64_t>(plan.requests.size());
        const bool redact = topics_run.redacts();
        double tokens = 0.0;
        for (size_t r = 0; r < plan.requests.size(); ++r) {
            std::vector<std::string> sent;
            RedactionCounts counts;
            tokens += static_cast<double>(unicode::length(
                          build_prompt(topics_run.topic_request_texts(plan, r, redact ? &sent : nullptr, &counts)))) /
                      4.0;
        }
        estimate.topic_input_tokens = static_cast<std::int64_t>(std::trunc(tokens));
    }
    estimate.topic_expected_seconds = estimated_run_seconds(estimate.topic_requests, estimate.parallel_requests,
                                                            estimate.requests_per_minute, kAssumedAnswerSeconds);
    return estimate;
}

}  // namespace vextora
