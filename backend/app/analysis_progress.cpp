#include "app/analysis_progress.h"

#include <algorithm>
#include <utility>

namespace vextora {
namespace {

// How far along a run is, for the bar: the stages before the requests take a fifth, the requests
// most of the rest, by batches done.
int progress_percent(const AnalysisProgress& progress) {
    static const std::pair<const char*, int> kStagePercent[] = {
        {"loading", 2}, {"preprocessing", 5}, {"cache", 10}, {"deduplicating", 14}, {"batching", 18},
        {"analyzing", 20}, {"merging", 92}, {"scoring", 95}, {"storing", 97}, {"done", 100},
    };
    if (progress.stage == "analyzing" && progress.batches > 0) {
        const size_t finished = progress.batch > 0 ? progress.batch - 1 : 0;
        return 20 + static_cast<int>(70 * finished / progress.batches);
    }
    for (const auto& [stage, percent] : kStagePercent) {
        if (progress.stage == stage) return percent;
    }
    return 0;
}

}  // namespace

void AnalysisProgressBoard::record(const std::string& file_id, const AnalysisProgress& progress) {
    std::lock_guard lock(mutex_);
    running_[file_id] = Entry{progress, ++sequence_};
}

void AnalysisProgressBoard::clear(const std::string& file_id) {
    std::lock_guard lock(mutex_);
    running_.erase(file_id);
}

Json AnalysisProgressBoard::latest() const {
    std::lock_guard lock(mutex_);
    const auto newest = std::max_element(running_.begin(), running_.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
    });
    if (newest == running_.end()) return Json{{"stage", "idle"}};
    const AnalysisProgress& progress = newest->second.progress;
    return Json{{"file_id", newest->first},
                {"stage", progress.stage},
                {"batch", progress.batch},
                {"batches", progress.batches},
                {"percent", progress_percent(progress)}};
}

}  // namespace vextora
