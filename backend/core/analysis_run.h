// The inside of an analysis run, shared by the run's source files: the interactive run
// (analysis.cpp, analysis_topics.cpp), the estimate, and the run sent as a batch job
// (batch_jobs.cpp). Not for callers outside the run: they use analysis.h and batch_jobs.h.
// An AnalysisRun lives for one call on its caller's thread; when it sends batches side by side,
// what the threads share is guarded as its members say.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis.h"
#include "core/batching.h"
#include "core/data_loader.h"
#include "core/deduplication.h"
#include "core/engines/engine.h"
#include "core/engines/engine_choice.h"
#include "core/feedback_columns.h"
#include "core/personal_data.h"
#include "core/preprocessing.h"
#include "core/request_sender.h"
#include "core/run_metrics.h"
#include "core/settings.h"
#include "core/storage/database.h"
#include "core/topic_requests.h"

namespace vextora {

// Waits before the second, third and fourth attempt of a busy batch.
inline constexpr std::array<double, 3> kBusyWaits = {5.0, 15.0, 30.0};
inline constexpr size_t kAttempts = kBusyWaits.size() + 1;
inline constexpr double kPauseAfterBatch = 2.0;

// The desktop window closed while the run was under way.
struct AnalysisStopped {};
// The run was cancelled (the Cancel button, Ctrl-C).
struct AnalysisCancelled {};
// Thrown when the uploaded file was deleted while it was being analysed.
struct FileDeleted {};

// A failure worth retrying after a wait: the service said it is overloaded or out of quota for
// now (429, 503). A failure that carries no HTTP status is judged by its words.
bool is_busy(const std::exception& failure);

// One digit after the point; printf rounds the exact binary value, ties to even.
std::string one_decimal(double value);

// The text ending in a full stop, as a sentence of the activity log.
std::string as_sentence(std::string text);

// Reports to the sink when there is one, one call at a time: batches sent side by side report
// from their own threads.
class RunReporter {
  public:
    explicit RunReporter(ActivitySink* sink) : sink_(sink) {}

    void activity(const std::string& message) const;
    void stage(const char* name, size_t batch = 0, size_t batches = 0,
               size_t batches_done = 0) const;
    void progress(const AnalysisProgress& progress) const;

  private:
    ActivitySink* sink_;
    mutable std::mutex mutex_;  // one call of the sink at a time
};

// An answer mapped to the rows of its batch: the clusters in run form, the cache entries of the
// items it named (under the key of every hash of their group; a later cluster naming the same
// item wins), and the rows of the items no cluster named.
struct MappedAnswer {
    IssueClusters clusters;
    std::vector<CacheEntry> cache_entries;
    std::int64_t rows_not_named = 0;
};

// Without `key_of` nothing is cached (the local engine).
MappedAnswer map_answer(const BatchAnalysisResult& answer, const Batch& batch,
                        const std::function<std::string(const std::string&)>& key_of);

// The rows of a batch's items.
std::int64_t rows_of(const Batch& batch);

// The texts of a batch as they leave the computer, personal data replaced, with what was replaced.
struct RedactedBatch {
    std::vector<std::string> texts;
    RedactionCounts counts;
};
RedactedBatch redact_batch(const Batch& batch);

// The batch as the engine reads it: views into the distinct items, or into `sent` where the text
// that leaves the computer differs from the customer's.
std::vector<EngineText> engine_texts_of(const Batch& batch,
                                        const std::vector<std::string>* sent = nullptr);

// Topics mode's plan of a run: the topics, their cache keys and answers (cached or received), the
// topics still to ask and the requests that ask them.
struct TopicPlan {
    std::vector<SampledTopic> topics;
    std::vector<std::string> keys;                    // per topic
    std::vector<std::optional<TopicAnswer>> answers;  // per topic; none while unanswered
    std::vector<SampledTopic> to_ask;                 // the topics not cached, in order
    std::vector<size_t> asked_topic;                  // per topic to ask: its index in `topics`
    std::vector<TopicRequest> requests;               // over to_ask
};

// One analysis of one file, step by step.
class AnalysisRun {
  public:
    AnalysisRun(std::string filepath, std::string file_id, const RunReporter& report,
                const RunEnvironment& environment, const RunOptions& options);

    // The whole run with the engine answering batch by batch.
    bool execute();

    // ---- The steps, in the order a run takes them ----

    // Takes the settings, chooses the engine and reads the file's texts and preprocesses them,
    // printing the run's first lines. False when the file was not found (reported).
    bool read_texts();
    // Looks every text up in the cache: the hits become the run's first clusters. Prints the
    // "Found ..." line.
    void look_up_cache();
    // Merges near-duplicates of the texts the cache did not answer and prints the line saying so.
    void merge_duplicates();
    // Groups the distinct texts into batches.
    void make_batches();
    // The engine's answers: the local engine at once, the others batch by batch.
    void analyze_new_texts();
    // Merges, scores and stores the run's clusters and prints the results; false, after saying
    // why, when there is nothing to store.
    bool finish();
    // The language notice after the funnel, when the whitelist set aside more than a fifth.
    void note_languages_set_aside();

    // Stops the run when the program is stopping or the run is cancelled.
    void check_stop() const;
    // The sleeper of the run: the one handed in, or one that really waits.
    Sleeper& sleeper();
    // True when the engine is outside this computer: Gemini, or a model server elsewhere.
    bool sends_out() const;
    bool redacts() const;
    std::string cache_key_of(const std::string& hash) const;
    std::unique_ptr<AnalysisEngine> make_engine() const;
    void note_failed_batch(const Batch& batch, size_t number, size_t batches,
                           const std::string& description);
    void note_redactions();

    const std::string& filepath() const { return filepath_; }
    const std::string& file_id() const { return file_id_; }
    const std::string& name() const { return name_; }
    const RunReporter& report() const { return report_; }
    const RunEnvironment& environment() const { return environment_; }
    const RunOptions& options() const { return options_; }
    const Settings& settings() const { return *settings_; }
    const EngineChoice& engine_choice() const { return engine_; }
    AnalysisMode mode() const { return mode_; }

    std::vector<std::string> take_notes() { return std::move(notes_); }
    const PartialResult& partial() const { return partial_; }
    // Why a run that stored nothing failed, in plain words; empty after a success.
    const std::string& failure() const { return failure_; }
    // Forgets the answers this run cached: they belong to a file that has been deleted.
    void forget_cached_answers() const { delete_cached_feedback(cached_keys_); }

    // What the steps hand on; the batch job reads and fills them as the interactive run does.
    std::vector<std::string> texts_;       // one per row
    std::vector<RowFacts> facts_;          // by row
    PreprocessResult preprocessed_;        // the feedback items, then only the stats
    std::vector<FeedbackItem> new_items_;  // the items the cache did not answer
    std::vector<DistinctItem> distinct_items_;
    size_t duplicate_count_ = 0;
    size_t cached_items_ = 0;            // the items the cache answered
    size_t cached_duplicate_count_ = 0;  // near-duplicates among them
    std::vector<Batch> batches_;
    size_t batches_answered_ = 0;
    IssueClusters run_clusters_;  // run form: the cached clusters first, then each answer's
    RedactionCounts redacted_;    // what was replaced in the texts sent out
    bool sent_out_ = false;       // some text went to a model outside this computer
    std::vector<std::string> notes_;
    PartialResult partial_;                 // what the run could not analyse
    std::vector<std::string> cached_keys_;  // the cache entries this run wrote
    std::string failure_;                   // why the run stored nothing
    // Set by a batch job's collection: the tokens of the texts it sent, when the distinct items
    // are no longer at hand.
    std::optional<double> tokens_sent_;

  private:
    FeedbackRows read_rows(const Table& table);
    // The sender of the run's requests, paced by MAX_PARALLEL_REQUESTS and REQUESTS_PER_MINUTE;
    // `unit` names a request in its failure lines.
    RequestSender make_sender(AnalysisEngine& engine, std::string unit);
    void analyze_batches(AnalysisEngine& engine);
    void analyze_topics(AnalysisEngine& engine);

  public:
    // ---- Topics mode, step by step (the interactive run and the batch job) ----

    // Samples the distinct texts' topics and finds the cached ones; prints what it found.
    TopicPlan plan_topics();
    // A request's texts as they leave the computer: with `sent`, redacted into it (counted in
    // `counts`), the views pointing there.
    std::vector<EngineText> topic_request_texts(const TopicPlan& plan, size_t request, std::vector<std::string>* sent,
                                                RedactionCounts* counts) const;
    // A request's answer by topic, cached at once through `cache`.
    std::vector<TopicAnswer> take_topic_answer(const TopicPlan& plan, size_t request, const BatchAnalysisResult& answer,
                                               CacheWriter& cache) const;
    void give_answers(TopicPlan& plan, size_t request, std::vector<TopicAnswer> answers);
    void note_failed_request(const TopicPlan& plan, size_t request, const std::string& failure);
    // The answered topics' members into the run's clusters.
    void place_topics(const TopicPlan& plan);

  private:
    void analyze_locally(AnalysisEngine& engine);
    void note_incomplete();
    void announce_engine() const;

    const std::string filepath_;
    const std::string file_id_;
    const std::string name_;  // the file name, for the activity log
    const RunReporter& report_;
    const RunEnvironment& environment_;
    const RunOptions& options_;
    std::shared_ptr<const Settings> settings_;
    EngineChoice engine_;
    AnalysisMode mode_ = AnalysisMode::batches;  // what a model engine reads
    double start_ = 0.0;
    std::unique_ptr<Sleeper> own_sleeper_;
};

// Runs the body, turning what ends a run into the outcome a caller sees: the console line, the
// activity and the failure of each kind of end. `run` is set by the body once it has made its run.
RunOutcome contain_run(const std::string& filepath, const RunReporter& report,
                       std::optional<AnalysisRun>& run, const std::function<bool()>& body);

}  // namespace vextora
