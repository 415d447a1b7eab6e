// The team server's analyses as jobs in the database: queued by a page, claimed by one worker of
// one server process, followed by any page, cancelled by who started it or an admin. Everything a
// job is lives in its row, so a page reloaded (or served by another process on the same database)
// finds it again. Every function takes its own connection: safe from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_text.h"

namespace vextora {

// analysis: an interactive run; batch_job: a run sent as a Gemini batch job; batch_job_pickup:
// the collection of a batch job sent earlier whose answers were not yet collected.
enum class JobKind { analysis, batch_job, batch_job_pickup };

std::string_view job_kind_name(JobKind kind);
enum class JobState { queued, running, done, failed, cancelled };

std::string_view job_state_name(JobState state);

struct ServerJob {
    std::string id;
    std::string file_id;
    JobKind kind = JobKind::analysis;
    std::optional<std::string> mode;  // "batches" or "topics"; nullopt: the setting
    JobState state = JobState::queued;
    std::string started_by;  // the account's name
    bool cancel_requested = false;
    Json progress;  // the run's latest progress, as get_analysis_progress gives it; null before
    Json result;    // what analyze_file answered; null until the job ended
    std::string created_at;
};

// {"id", "file_id", "kind", "state", "started_by", "cancel_requested", "progress", "result",
// "created_at"}.
Json to_json(const ServerJob& job);

// A worker that has not reported for this long is taken for gone (its process ended): its job is
// failed, never run a second time, since a half-run analysis may have sent requests already.
// Workers report every second.
inline constexpr std::chrono::seconds kDefaultWorkerSilenceLimit{120};

// Queues an analysis of the file for the account. When a job of the file is queued or running
// already, answers that one instead (one analysis of a file at a time). Throws on failure.
ServerJob queue_job(std::string_view file_id, JobKind kind, const std::optional<std::string>& mode,
                    std::string_view started_by);

// Claims the oldest queued job for the named worker, marking it running, so two workers (of one
// process or several on one database) never take the same job. Running jobs whose worker has
// not reported within `silence_limit` are failed on the way. Nullopt when none is queued. Throws
// on failure.
std::optional<ServerJob> claim_next_job(std::string_view worker,
                                        std::chrono::seconds silence_limit = kDefaultWorkerSilenceLimit);

// The job, or nullopt for an unknown id. Throws on failure.
std::optional<ServerJob> find_job(std::string_view job_id);

// The job of the file that is queued or running, if any. Throws on failure.
std::optional<ServerJob> active_job_of_file(std::string_view file_id);

// The running (else the oldest queued) job that reported last, if any. Throws on failure.
std::optional<ServerJob> latest_active_job();

// Notes that the job's worker is alive and, when given, the run's latest progress. Answers
// whether a cancel was asked for meanwhile. Throws on failure.
bool report_job(std::string_view job_id, const Json* progress);

// Ends a running job with the run's answer: done, failed or cancelled. Throws on failure.
void finish_job(std::string_view job_id, JobState state, const Json& result);

// Asks the job to stop: a queued job is cancelled at once (answering the result it would have
// given), a running one is stopped by its worker at its next report. False when the job has
// ended already. Throws on failure.
bool request_job_cancel(std::string_view job_id, const Json& cancelled_result);

}  // namespace vextora
