/*
 * Turns the progress reports of analysis runs into a percentage, a sentence and an estimate of the
 * time left. The board keeps one entry per file id: each report replaces the progress before it,
 * while the times of the first report and of the first request stage stay. A counter shared by all
 * entries tells which report came last, and the answer is worked out from that entry when asked
 * for, so elapsed and remaining time move on between reports. Clearing a file id drops its times
 * too, so a later run of the same file starts afresh.
 */
#include "app/analysis_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace vextora {
namespace {

// How far along a run is, for the bar: the stages before the requests take a fifth, the requests
// most of the rest, by batches done (or a batch job's requests answered).
int progress_percent(const AnalysisProgress& progress) {
    static const std::pair<const char*, int> kStagePercent[] = {
        {"loading", 2},   {"preprocessing", 5}, {"cache", 10},   {"deduplicating", 14}, {"batching", 18},
        {"submitting", 19}, {"analyzing", 20},  {"waiting_for_job", 20}, {"merging", 92}, {"scoring", 95},
        {"storing", 97},  {"done", 100},
    };
    // With 3 of 80 batches done this is 20 + 2 (70 * 3 / 80, cut to a whole number) = 22. The cap
    // on the batches done keeps the result at 90 or below, under the 92 of "merging", so the bar
    // does not jump back there.
    if (progress.stage == "analyzing" && progress.batches > 0) {
        return 20 + static_cast<int>(70 * std::min(progress.batches_done, progress.batches) / progress.batches);
    }
    // The same span for a batch job: 1,240 of 4,000 requests give 20 + 21 = 41. Without a total,
    // either stage falls through to its fixed 20 in the table.
    if (progress.stage == "waiting_for_job" && progress.requests > 0) {
        return 20 + static_cast<int>(70 * std::clamp<std::int64_t>(progress.requests_done, 0, progress.requests) /
                                     progress.requests);
    }
    for (const auto& [stage, percent] : kStagePercent) {
        if (progress.stage == stage) return percent;
    }
    return 0;
}

// 1,240: the thousands marked as the page marks them.
std::string with_thousands(std::int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // Works from the right, so an inserted comma does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. The sign is added afterwards, so it is not counted as a
    // digit.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return (number < 0 ? "-" : "") + digits;
}

// Only differences between two readings mean anything; setting the system time does not disturb
// them.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string describe_progress(const AnalysisProgress& progress) {
    // A busy wait goes before every stage text. The seconds are rounded up, so 0.3 reads as 1 s
    // and a wait still running is not shown as 0 s.
    if (progress.busy_wait_seconds > 0) {
        std::string text = "The service is busy; trying again in " +
                           std::to_string(static_cast<long long>(std::ceil(progress.busy_wait_seconds))) + " s";
        if (progress.attempt > 0 && progress.attempts > 0) {
            text += " (attempt " + std::to_string(progress.attempt) + " of " + std::to_string(progress.attempts) + ")";
        }
        return text;
    }
    if (progress.stage == "analyzing") {
        if (progress.batches == 0) return "Asking the model";
        // A batch number of 0 is shown as 1. The words follow `batch`, while the percentage
        // follows `batches_done`, so the two need not move together.
        return "Asking the model: batch " + with_thousands(static_cast<std::int64_t>(std::max<size_t>(progress.batch, 1))) +
               " of " + with_thousands(static_cast<std::int64_t>(progress.batches));
    }
    if (progress.stage == "waiting_for_job") {
        if (progress.requests == 0) return "Waiting for the batch job";
        return "Waiting for the batch job: " + with_thousands(progress.requests_done) + " of " +
               with_thousands(progress.requests) + " requests done";
    }
    static const std::pair<const char*, const char*> kStages[] = {
        {"loading", "Reading the file"},
        {"preprocessing", "Cleaning and filtering the texts"},
        {"cache", "Reusing answers for texts analyzed before"},
        {"deduplicating", "Merging near-duplicates"},
        {"batching", "Grouping related texts"},
        {"submitting", "Sending the batch job"},
        {"merging", "Merging the issues of all batches"},
        {"scoring", "Scoring priorities"},
        {"storing", "Saving the results"},
        {"done", "Finishing"},
    };
    for (const auto& [stage, text] : kStages) {
        if (progress.stage == stage) return text;
    }
    return "Starting the analysis";
}

AnalysisProgressBoard::AnalysisProgressBoard() : AnalysisProgressBoard(steady_seconds) {}

AnalysisProgressBoard::AnalysisProgressBoard(Clock clock) : clock_(std::move(clock)) {}

void AnalysisProgressBoard::record(const std::string& file_id, const AnalysisProgress& progress) {
    const double now = clock_();
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry as it is, so `started` is set by the first report only.
    auto [entry, is_new] = running_.try_emplace(file_id);
    if (is_new) entry->second.started = now;
    // Set once, at the first request stage, so that the time spent on reading and preparing the
    // texts does not slow the pace the estimate is built on.
    if (!entry->second.asking_since && (progress.stage == "analyzing" || progress.stage == "waiting_for_job")) {
        entry->second.asking_since = now;
    }
    entry->second.progress = progress;
    // Counted under the lock across all files, so no two reports share a number, as two clock
    // readings might.
    entry->second.sequence = ++sequence_;
}

void AnalysisProgressBoard::clear(const std::string& file_id) {
    std::lock_guard lock(mutex_);
    running_.erase(file_id);
}

Json AnalysisProgressBoard::latest() const {
    // Read before the lock is taken, so a run recorded by another thread in between may have
    // started later than `now`; the elapsed time is therefore held at 0 or above.
    const double now = clock_();
    std::lock_guard lock(mutex_);
    const auto newest = std::max_element(running_.begin(), running_.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
    });
    // max_element gives end() for an empty map.
    if (newest == running_.end()) return Json{{"stage", "idle"}};
    const Entry& entry = newest->second;
    const AnalysisProgress& progress = entry.progress;
    // The time left, from the pace so far: the batches done since the first request went out, or
    // the share of a batch job's requests the service has answered.
    Json remaining = nullptr;
    if (entry.asking_since) {
        const double asking = now - *entry.asking_since;
        if (progress.stage == "analyzing" && progress.batches_done >= 3 && progress.batches >= progress.batches_done) {
            const auto done = static_cast<double>(progress.batches_done);
            // With 4 of 10 batches done in 20 s: 20 / 4 * 6 = 30 s left.
            remaining = std::max(0.0, asking / done * (static_cast<double>(progress.batches) - done));
        } else if (progress.stage == "waiting_for_job" && progress.requests > 0 &&
                   progress.requests_done * 10 >= progress.requests && progress.requests_done < progress.requests) {
            // At least 1 here, since a tenth of a positive total is done, so the division below is
            // defined. 400 of 4,000 requests in 600 s give 600 / 400 * 3600 = 5400 s.
            const auto done = static_cast<double>(progress.requests_done);
            remaining = asking / done * (static_cast<double>(progress.requests) - done);
        }
    }
    return Json{{"file_id", newest->first},
                {"stage", progress.stage},
                {"batch", progress.batch},
                {"batches", progress.batches},
                {"percent", progress_percent(progress)},
                // Beside the members the page always had.
                {"message", describe_progress(progress)},
                {"elapsed_seconds", std::max(0.0, now - entry.started)},
                {"remaining_seconds", remaining},
                {"batches_done", progress.batches_done},
                {"wait_seconds", progress.busy_wait_seconds},
                {"attempt", progress.attempt},
                {"requests_done", progress.requests_done},
                {"requests", progress.requests}};
}

}  // namespace vextora
