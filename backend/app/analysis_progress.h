// Where the analyses that run inside the window are: the latest progress each run reported, by
// file id, for the page's progress bar, with what the run is doing in words, the time since it
// started and, once three batches are done, the time it still needs. Guarded by one mutex that
// lives here: safe from several threads (runs report from their own, the page asks from another).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/analysis.h"
#include "platform/json_text.h"

namespace vextora {

class AnalysisProgressBoard {
  public:
    // Seconds on a clock that never goes back; tests hand in their own.
    using Clock = std::function<double()>;

    AnalysisProgressBoard();
    explicit AnalysisProgressBoard(Clock clock);

    void record(const std::string& file_id, const AnalysisProgress& progress);
    void clear(const std::string& file_id);

    // The progress reported last by any run: {"file_id", "stage", "batch", "batches", "percent"}
    // and beside them "message" (what happens, in words), "elapsed_seconds" (since the run's
    // first report), "remaining_seconds" (an estimate once three batches or a tenth of a batch
    // job's requests are done, else null), "batches_done", "wait_seconds" and "attempt" of a
    // busy wait, "requests_done" and "requests" of a batch job; or {"stage": "idle"} while none
    // runs.
    Json latest() const;

  private:
    struct Entry {
        AnalysisProgress progress;
        unsigned long sequence = 0;  // the latest report wins
        double started = 0.0;        // the run's first report
        std::optional<double> asking_since;  // the first report while analyzing or waiting for a job
    };
    Clock clock_;
    mutable std::mutex mutex_;  // guards running_ and sequence_
    std::map<std::string, Entry> running_;
    unsigned long sequence_ = 0;
};

// What the run is doing, as the progress panel says it: "Asking the model: batch 3 of 80", "The
// service is busy; trying again in 15 s (attempt 2 of 4)", "Waiting for the batch job: 1,240 of
// 4,000 requests done".
std::string describe_progress(const AnalysisProgress& progress);

}  // namespace vextora
