// Where an analysis run reports beyond the console: the activities a user sees, and progress.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "core/analysis.h"

namespace vextora {

// Reports to the sink when there is one, one call at a time: requests sent side by side report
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

}  // namespace vextora
