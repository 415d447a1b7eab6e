#include "server/job_workers.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "app/analysis_progress.h"
#include "core/console.h"
#include "core/guard.h"
#include "platform/crypto.h"

namespace vextora {
namespace {

// How often an idle worker looks for work queued by another process, and how often a busy one
// notes that it is alive and asks whether its job was cancelled.
constexpr std::chrono::seconds kIdleLook{1};
constexpr std::chrono::seconds kReportEvery{1};

JobState state_of_answer(const Json& answer) {
    const std::string status = answer.is_object() ? answer.value("status", "") : "";
    if (status == "success") return JobState::done;
    if (status == "cancelled") return JobState::cancelled;
    return JobState::failed;
}

}  // namespace

JobWorkers::JobWorkers(AccountBridges& bridges, size_t count, std::chrono::seconds silence_limit)
    : bridges_(bridges), silence_limit_(silence_limit) {
    // Names that tell the workers of several processes apart in the jobs' rows.
    const std::string process = std::to_string(::getpid()) + "-" + crypto::random_token(4);
    for (size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this, name = process + "-" + std::to_string(i + 1)] { work(name); });
    }
}

JobWorkers::~JobWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void JobWorkers::wake() { changed_.notify_all(); }

bool JobWorkers::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void JobWorkers::work(const std::string& worker_name) {
    while (!stopping()) {
        const std::optional<ServerJob> job = guarded("Error claiming a job", std::optional<ServerJob>(),
                                                     [&] { return claim_next_job(worker_name, silence_limit_); });
        if (job) {
            run_job(*job);
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kIdleLook, [this] { return stopping_; });
    }
}

void JobWorkers::run_job(const ServerJob& job) {
    Api& bridge = bridges_.for_account(job.started_by);
    // The run's progress, described as the window's progress panel describes it, waits here for
    // the reporter below to write it into the job's row.
    AnalysisProgressBoard board;
    std::mutex progress_mutex;  // guards latest and fresh
    Json latest;
    bool fresh = false;
    const std::function<void(const AnalysisProgress&)> on_progress = [&](const AnalysisProgress& progress) {
        board.record(job.file_id, progress);
        Json described = board.latest();
        described["job_id"] = job.id;
        described["started_by"] = job.started_by;
        std::lock_guard lock(progress_mutex);
        latest = std::move(described);
        fresh = true;
    };

    std::mutex reporter_mutex;  // guards run_ended
    std::condition_variable reporter_wake;
    bool run_ended = false;
    std::thread reporter([&] {
        bool cancel_delivered = false;
        std::unique_lock lock(reporter_mutex);
        while (!run_ended) {
            lock.unlock();
            Json progress;
            {
                std::lock_guard progress_lock(progress_mutex);
                if (fresh) progress = latest;
                fresh = false;
            }
            const bool cancel_asked = guarded("Error reporting a job", false, [&] {
                return report_job(job.id, progress.is_null() ? nullptr : &progress);
            });
            // Also when the program stops: the run ends at its next wait or request.
            if ((cancel_asked || stopping()) && !cancel_delivered) {
                // Until the run has registered itself, there is nothing to cancel yet: asked again
                // at the next round.
                cancel_delivered = bridge.cancel_analysis(Json(job.file_id)).value("status", "") == "success";
            }
            lock.lock();
            reporter_wake.wait_for(lock, kReportEvery, [&] { return run_ended; });
        }
    });

    Json answer = job.kind == JobKind::batch_job_pickup
                      ? bridge.collect_batch_job_observed(Json(job.file_id), on_progress)
                      : bridge.analyze_file_observed(Json(job.file_id), job.mode ? Json(*job.mode) : Json(nullptr),
                                                     job.kind == JobKind::batch_job, on_progress);
    {
        std::lock_guard lock(reporter_mutex);
        run_ended = true;
    }
    reporter_wake.notify_all();
    reporter.join();
    guarded("Error finishing a job", [&] { finish_job(job.id, state_of_answer(answer), answer); });
}

}  // namespace vextora
