// The analysis run: one whole analysis of one feedback file, from reading it to storing its
// scored issue clusters. One synchronous call that never lets a failure out.
// Safe to call from several threads at once; runs share only the database and the caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/feedback_columns.h"
#include "core/language_notice.h"
#include "core/run_metrics.h"

#include "platform/json_text.h"

namespace vextora {

class AnalysisEngine;
class Cancellation;
class RateLimiter;

// Where the run is, for a progress display.
struct AnalysisProgress {
    std::string stage;   // "loading", "preprocessing", "cache", "deduplicating", "batching",
                         // "analyzing", "merging", "scoring", "storing", "done"; for batch jobs
                         // also "submitting" and "waiting_for_job"
    size_t batch = 0;    // while analyzing: the batch under way (the latest started), from 1
    size_t batches = 0;  // while analyzing: the number of batches
    size_t batches_done = 0;  // while analyzing: the batches answered or given up
    // Above 0 while the service is busy: the run waits this many seconds before attempt
    // `attempt` of at most `attempts` of a batch.
    double busy_wait_seconds = 0.0;
    size_t attempt = 0;
    size_t attempts = 0;
    // While waiting for a batch job: its name, and how many of its requests the service has
    // answered so far.
    std::string job;
    std::int64_t requests_done = 0;
    std::int64_t requests = 0;
};

// Receives what a run reports beyond the console: the activities a user sees, and progress.
// A run calls its sink from one thread at a time, also when it sends batches side by side.
class ActivitySink {
public:
    virtual ~ActivitySink() = default;
    virtual void log_activity(const Json& message) = 0;
    virtual void report_progress(const AnalysisProgress& progress) { (void)progress; }
};

// The waits between attempts of a busy batch and after every batch.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for_seconds(double seconds) = 0;
};

// What a run may be handed instead of the real thing; null members take the defaults: the
// Gemini engine, a sleeper that really waits (and wakes early when the program stops or the run
// is cancelled) and the process's rate limiter of the service.
struct RunEnvironment {
    AnalysisEngine* engine = nullptr;
    Sleeper* sleeper = nullptr;
    // Spaces the requests of a run with MAX_PARALLEL_REQUESTS above 1.
    RateLimiter* rate_limiter = nullptr;
    // A batch job whose requests come to more bytes than this goes up as a file; 0: the
    // service's own limit for a request.
    size_t max_inline_job_bytes = 0;
};

// Choices a caller makes for one run, beyond the settings.
struct RunOptions {
    // The engine for this run ("auto", "gemini", "local", "openai") instead of ANALYSIS_ENGINE.
    std::optional<std::string> engine;
    // What a model engine reads for this run ("batches", "topics") instead of ANALYSIS_MODE.
    std::optional<std::string> mode;
    // The file's columns for this run instead of FEEDBACK_COLUMNS.
    std::optional<ColumnRequest> columns;
    // Settings (key, value) that stand for this run instead of the current ones: a batch job
    // picked up again keeps those it was sent with.
    std::vector<std::pair<std::string, std::string>> settings;
    // The file id names an upload: results are stored only while it is registered, so a file
    // deleted during its analysis leaves nothing behind.
    bool registered_file = false;
    // Asked before every wait and request: once cancelled, the run stops there. Answers already
    // received stay in the cache; the file keeps its earlier results. Absent: never cancelled.
    const Cancellation* cancellation = nullptr;
};

// What a run ended with: whether it stored results, and the lines that follow the run's own
// console output (which columns it read, what it kept out of the texts, the funnel of its
// numbers), for the caller to print after its own.
struct RunOutcome {
    bool stored = false;
    std::vector<std::string> notes;
    PartialResult partial;  // what a run that stored results could not analyse
    bool file_deleted = false;  // the upload was deleted during the run; nothing was stored
    bool cancelled = false;     // the run was cancelled; nothing was stored
    std::string failure;        // why a run that stored nothing failed, in plain words
    // A run sent as a batch job and not yet collected: the job's name at the service.
    std::string batch_job;
};

// Analyses the file and stores its results under file_id. Returns true when results were
// stored; false when the file was not found, nothing could be analysed, the program is
// stopping, or any other failure ended the run (reported on the console and, with a sink,
// as an activity). A run that fails never touches the file's stored results: the clusters, the
// file's status "analyzed" and the metrics row are written together at the end, or not at all.
bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref = nullptr,
                  const RunEnvironment& environment = {}, const RunOptions& options = {});

// The same run, its notes handed back instead of printed at its end. A cancelled run has one
// note saying what was kept.
RunOutcome run_analysis_with_notes(const std::string& filepath, const std::string& file_id,
                                   ActivitySink* api_ref = nullptr, const RunEnvironment& environment = {},
                                   const RunOptions& options = {});

// What an analysis of the file would cost, worked out without sending anything or storing
// anything: the file is read, cleaned, looked up in the cache, merged and batched as a run would,
// and, with a model engine, grouped into topics as topics mode would.
struct AnalysisEstimate {
    std::int64_t texts = 0;            // rows of the file
    std::int64_t distinct_texts = 0;   // distinct texts that passed the filters
    std::int64_t cached = 0;           // of those, already answered in the cache
    std::int64_t texts_to_send = 0;    // distinct texts left after near-duplicates merged
    std::int64_t requests = 0;         // batches, one request each
    std::int64_t input_tokens = 0;     // of the prompts, four characters to a token
    double expected_seconds = 0.0;     // at the current settings, see estimated_run_seconds
    std::int64_t parallel_requests = 1;
    double requests_per_minute = 0.0;
    std::string engine;                // "gemini", "local" or "openai"
    LanguageMix languages;             // what LANGUAGE_WHITELIST would set aside
    std::string mode;                  // what a run would take: "batches" or "topics"
    // With a model engine, the same file in topics mode, beside the figures of batch mode above
    // (which hold whatever the mode): the topics the built-in engine finds, those answered in the
    // cache, the requests and their tokens, and the time.
    std::int64_t topics = 0;
    std::int64_t topics_cached = 0;
    std::int64_t topic_requests = 0;
    std::int64_t topic_input_tokens = 0;
    double topic_expected_seconds = 0.0;
};

// The estimate of a run of the file with these options. Throws on what would end the run (a
// file that is not found or cannot be read, a setting that is not valid).
AnalysisEstimate estimate_analysis(const std::string& filepath, const RunOptions& options = {});

// The wall time of `requests` requests at the settings, each answered in `answer_seconds`: one
// after another with the pause after each, or side by side, as many at once as allowed and no
// faster than the rate allows.
double estimated_run_seconds(std::int64_t requests, std::int64_t parallel_requests, double requests_per_minute,
                             double answer_seconds);

// The time an answer is assumed to take in an estimate: a batch of 50 texts with Gemini 2.5 Flash.
inline constexpr double kAssumedAnswerSeconds = 15.0;

}  // namespace vextora
