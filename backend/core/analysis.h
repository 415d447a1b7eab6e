// The analysis run: one whole analysis of one feedback file, from reading it to storing its
// scored issue clusters. One synchronous call that never lets a failure out.
// Safe to call from several threads at once; runs share only the database and the caches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/feedback_columns.h"
#include "core/run_metrics.h"

#include "platform/json_text.h"

namespace vextora {

class AnalysisEngine;

// Where the run is, for a progress display.
struct AnalysisProgress {
    std::string stage;   // "loading", "preprocessing", "cache", "deduplicating", "batching",
                         // "analyzing", "merging", "scoring", "storing", "done"
    size_t batch = 0;    // while analyzing: the batch under way, from 1
    size_t batches = 0;  // while analyzing: the number of batches
};

// Receives what a run reports beyond the console: the activities a user sees, and progress.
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
// Gemini engine and a sleeper that really waits (and wakes early when the program stops).
struct RunEnvironment {
    AnalysisEngine* engine = nullptr;
    Sleeper* sleeper = nullptr;
};

// Choices a caller makes for one run, beyond the settings.
struct RunOptions {
    // The engine for this run ("auto", "gemini", "local", "openai") instead of ANALYSIS_ENGINE.
    std::optional<std::string> engine;
    // The file's columns for this run instead of FEEDBACK_COLUMNS.
    std::optional<ColumnRequest> columns;
    // The file id names an upload: results are stored only while it is registered, so a file
    // deleted during its analysis leaves nothing behind.
    bool registered_file = false;
};

// What a run ended with: whether it stored results, and the lines that follow the run's own
// console output (which columns it read, what it kept out of the texts, the funnel of its
// numbers), for the caller to print after its own.
struct RunOutcome {
    bool stored = false;
    std::vector<std::string> notes;
    PartialResult partial;  // what a run that stored results could not analyse
    bool file_deleted = false;  // the upload was deleted during the run; nothing was stored
    std::string failure;        // why a run that stored nothing failed, in plain words
};

// Analyses the file and stores its results under file_id. Returns true when results were
// stored; false when the file was not found, nothing could be analysed, the program is
// stopping, or any other failure ended the run (reported on the console and, with a sink,
// as an activity). A run that fails never touches the file's stored results: the clusters, the
// file's status "analyzed" and the metrics row are written together at the end, or not at all.
bool run_analysis(const std::string& filepath, const std::string& file_id, ActivitySink* api_ref = nullptr,
                  const RunEnvironment& environment = {}, const RunOptions& options = {});

// The same run, its notes handed back instead of printed at its end.
RunOutcome run_analysis_with_notes(const std::string& filepath, const std::string& file_id,
                                   ActivitySink* api_ref = nullptr, const RunEnvironment& environment = {},
                                   const RunOptions& options = {});

}  // namespace vextora
