// Where the analyses that run inside the window are: the latest progress each run reported, by
// file id, for the page's progress bar. Guarded by one mutex that lives here: safe from several
// threads (runs report from their own, the page asks from another).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/analysis.h"
#include "platform/json_text.h"

namespace vextora {

class AnalysisProgressBoard {
  public:
    void record(const std::string& file_id, const AnalysisProgress& progress);
    void clear(const std::string& file_id);

    // {"file_id", "stage", "batch", "batches", "percent"} of the progress reported last by any
    // run, or {"stage": "idle"} while none runs.
    Json latest() const;

  private:
    struct Entry {
        AnalysisProgress progress;
        unsigned long sequence = 0;  // the latest report wins
    };
    mutable std::mutex mutex_;  // guards running_ and sequence_
    std::map<std::string, Entry> running_;
    unsigned long sequence_ = 0;
};

}  // namespace vextora
