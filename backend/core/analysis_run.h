// The inside of an analysis run, shared by the run's source files: the interactive run, the
// estimate, and the run sent as a batch job. Not for callers outside the run: they use
// analysis.h and batch_jobs.h.
//
// A run is a sequence of stages, each taking the values the one before handed on and giving its
// own: the file's texts (FileTexts) → what the cache answered (CacheLookup) → the distinct texts
// once near-duplicates are merged (DistinctTexts) → batches, or topics (TopicPlan) → the engine's
// answers (EngineAnswers) → merged, scored and stored (RunResults). What every stage reads is the
// RunContext: the file, the settings and the engine the run took, where it reports, and the
// record the caller turns into the outcome (its notes, what it sent, why it failed).
// A RunContext lives for one run on its caller's thread; when requests go side by side, their
// threads touch only the sender's handlers, which say what they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
#include "core/run_reporter.h"
#include "core/settings.h"
#include "core/storage/database.h"
#include "core/topic_requests.h"

namespace vextora {

// The desktop window closed while the run was under way.
struct AnalysisStopped {};
// The run was cancelled (the Cancel button, Ctrl-C).
struct AnalysisCancelled {};
// Thrown when the uploaded file was deleted while it was being analysed.
struct FileDeleted {};

// A stage of the run that failed after the texts were read: its console line is the stage's own
// ("Exception in clustering: {e}"), and the file keeps its earlier results.
struct StageFailure {
    std::string line;   // the console line
    std::string stage;  // "merging clusters", "scoring", "storing the results"
    std::string description;
};

// One digit after the point; printf rounds the exact binary value, ties to even.
std::string one_decimal(double value);

// The text ending in a full stop, as a sentence of the activity log.
std::string as_sentence(std::string text);

// ---- What the stages hand on ----

// The file as read: a text per row, the facts beside each, and what preprocessing kept.
struct FileTexts {
    std::vector<std::string> texts;  // one per row
    std::vector<RowFacts> facts;     // by row
    PreprocessResult preprocessed;   // the feedback items, until the cache takes them, and the stats
};

// The cache's answers as clusters of this file's rows, and the items it did not know.
struct CacheLookup {
    IssueClusters answered;       // run form
    size_t answered_items = 0;
    size_t answered_duplicates = 0;  // near-duplicates among them, as the run that asked counted
    std::vector<FeedbackItem> new_items;
};

// The texts the engine reads: the new items, near-duplicates merged.
struct DistinctTexts {
    std::vector<DistinctItem> items;
    size_t duplicates_merged = 0;

    // Of the texts, four characters to a token.
    double tokens() const;
};

// What the engine's answers give the run.
struct EngineAnswers {
    IssueClusters clusters;  // run form, in request order
    PartialResult partial;   // what the run could not analyse
    RedactionCounts redacted;  // what was replaced in the texts sent out
    bool sent_out = false;     // some text went to a model outside this computer
};

// What is merged, scored and stored: the cache's clusters, then the engine's.
struct RunResults {
    IssueClusters clusters;
    PartialResult partial;
    size_t duplicates_merged = 0;  // among the texts sent and the texts the cache answered
    double tokens_sent = 0.0;      // of the distinct texts the engine read, four characters each

    // The engine's answers after the cache's: their clusters follow, their partial result is the
    // run's.
    void add(EngineAnswers answers);
};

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

// ---- The run's context ----

// What the run sent, for the outcome of a run that ends before it stores anything: the note of a
// cancel, and the cache entries to forget when the file goes.
struct SentRecord {
    const char* unit = "batch";  // what one request is called
    size_t requests = 0;         // 0 while nothing is being sent
    size_t answered = 0;         // answered and cached
    std::vector<std::string> cached_keys;
};

// The cache writers of a run's requests, one per worker of its sender: an answer is cached on the
// thread that got it, before the answers ahead of it are in, so that it is never paid for twice.
class RequestCaches {
  public:
    RequestCaches(const RequestSender& sender, size_t count);

    // The worker's own writer; the answer it saves counts as answered.
    CacheWriter& writer_of(size_t worker);
    // Sends the requests, then records what was answered and cached, also when the sending ends
    // early: an answer that came back while one before it was still under way is cached though
    // never handed on, and a cancel's note counts it with the others.
    void send_all(RequestSender& sender, size_t count, const RequestSender::Handlers& handlers,
                  SentRecord& record);

  private:
    std::vector<std::unique_ptr<CacheWriter>> writers_;
    std::atomic<size_t> answered_{0};
};

// What the caller turns into the run's outcome.
struct RunRecord {
    std::vector<std::string> notes;  // the lines after the run's own
    std::string failure;             // why a run that stored nothing failed
    PartialResult partial;           // what a run that stored results could not analyse
    SentRecord sent;
};

class RunContext {
  public:
    RunContext(std::string filepath, std::string file_id, const RunReporter& report,
               const RunEnvironment& environment, const RunOptions& options);

    // Takes the settings (with those the options pin), says which lines it refused, chooses the
    // engine and the mode, and starts the clock. First thing of every run.
    void begin();

    // Stops the run when the program is stopping or the run is cancelled.
    void check_stop() const;
    // The sleeper of the run: the one handed in, or one that really waits.
    Sleeper& sleeper();
    // True when the engine is outside this computer: Gemini, or a model server elsewhere.
    bool sends_out() const;
    bool redacts() const;
    std::string cache_key_of(const std::string& hash) const;
    // The engine handed in, else one of the chosen kind, made once.
    AnalysisEngine& engine();
    // The sender of the run's requests, paced by MAX_PARALLEL_REQUESTS and REQUESTS_PER_MINUTE;
    // `unit` names a request in its failure lines.
    RequestSender make_sender(std::string unit);
    // A line after the run's own, also an activity.
    void note(const std::string& line);

    const std::string& filepath() const { return filepath_; }
    const std::string& file_id() const { return file_id_; }
    const std::string& name() const { return name_; }
    const RunReporter& report() const { return report_; }
    const RunEnvironment& environment() const { return environment_; }
    const RunOptions& options() const { return options_; }
    const Settings& settings() const { return *settings_; }
    const EngineChoice& engine_choice() const { return engine_; }
    AnalysisMode mode() const { return mode_; }
    double started() const { return start_; }

    RunRecord& record() { return record_; }
    const RunRecord& record() const { return record_; }

  private:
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
    std::unique_ptr<AnalysisEngine> own_engine_;
    RunRecord record_;
};

// ---- The stages, in the order a run takes them ----

// Reads the file's texts with the columns chosen and preprocesses them, printing the run's first
// lines. None when the file was not found (reported, the record's failure set).
std::optional<FileTexts> read_texts(RunContext& run);
// Looks every item up in the cache (the local engine and topics mode ask it nothing here) and
// prints the "Found ..." line.
CacheLookup look_up_cache(RunContext& run, std::vector<FeedbackItem> items);
// Merges near-duplicates and prints the line saying so.
DistinctTexts merge_near_duplicates(RunContext& run, std::vector<FeedbackItem> items);

// Batch mode: the distinct texts grouped into batches, a request each.
std::vector<Batch> make_batches(RunContext& run, const std::vector<DistinctItem>& items);
EngineAnswers ask_in_batches(RunContext& run, const std::vector<Batch>& batches);
// The local engine: every distinct text at once, nothing cached.
EngineAnswers ask_locally(RunContext& run, const std::vector<DistinctItem>& items);
// Topics mode: the texts grouped into topics, their samples and cached answers; prints what it
// found. Then the topics not cached asked, and every member placed.
TopicPlan plan_topics(RunContext& run, const std::vector<DistinctItem>& items);
EngineAnswers ask_about_topics(RunContext& run, TopicPlan& plan, const std::vector<DistinctItem>& items);

// Merges, scores and stores the clusters and prints the results; false, after saying why, when
// there is nothing to store.
bool store_results(RunContext& run, const FileTexts& file, RunResults results);

// ---- Parts of the stages that a batch job takes one by one ----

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

// A batch given up: counted in `partial`, said in the activity log.
void note_failed_batch(const RunContext& run, const Batch& batch, size_t number, size_t batches,
                       const std::string& description, PartialResult& partial);

// A topic request's texts as they leave the computer: with `sent`, redacted into it (counted in
// `counts`), the views pointing there.
std::vector<EngineText> topic_request_texts(const TopicPlan& plan, const std::vector<DistinctItem>& items,
                                            size_t request, std::vector<std::string>* sent,
                                            RedactionCounts* counts);
// A request's answer by topic, cached at once through `cache`.
std::vector<TopicAnswer> take_topic_answer(const TopicPlan& plan, size_t request,
                                           const BatchAnalysisResult& answer, CacheWriter& cache);
void give_answers(TopicPlan& plan, size_t request, std::vector<TopicAnswer> answers);
// A topic request given up: counted in `partial`, said in the activity log.
void note_failed_request(const RunContext& run, const TopicPlan& plan, const std::vector<DistinctItem>& items,
                         size_t request, const std::string& failure, PartialResult& partial);
// The answered topics' members into clusters of the run's rows.
void place_topics(const TopicPlan& plan, const std::vector<DistinctItem>& items, EngineAnswers& answers);

// "Personal data replaced before sending: ..." when texts went out.
void note_redactions(RunContext& run, const EngineAnswers& answers);

// Runs the body, turning what ends a run into the outcome a caller sees: the console line, the
// activity and the failure of each kind of end. `run` is set by the body once it has made its run.
RunOutcome contain_run(const std::string& filepath, const RunReporter& report,
                       std::optional<RunContext>& run, const std::function<bool()>& body);

}  // namespace vextora
