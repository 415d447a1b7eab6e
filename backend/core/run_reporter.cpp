/*
 * Passes activities and progress on to the sink and does nothing without one; stage packs its
 * arguments into one progress value and goes through progress, so the mutex, which is not
 * recursive, is locked once per report.
 */
#include "core/run_reporter.h"

namespace vextora {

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

}  // namespace vextora
