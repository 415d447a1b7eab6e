// An analysis sent to Gemini as one batch job instead of request by request: half the price,
// answered within hours. The job's name is stored with the file at once, so a program that stops
// while the service works loses nothing: the job is picked up again later, and its answers go
// through the same validation, caching, merging and scoring as an interactive run's. Each call
// runs on its caller's thread; calls for different jobs may overlap.
#pragma once

#include <string>
#include <vector>

#include "core/analysis.h"
#include "core/storage/database.h"

namespace vextora {

// Reads and prepares the file as a run does, sends its batches as one job, records the job and
// waits for it (asking the service with growing pauses, from 5 s up to a minute), then stores
// the results. A run whose texts are all answered by the cache sends no job. Cancelling (or the
// program stopping) while it waits leaves the job open: the outcome is `cancelled` with
// `batch_job` set and a note saying how to pick it up.
RunOutcome run_as_batch_job(const std::string& filepath, const std::string& file_id,
                            ActivitySink* sink = nullptr, const RunEnvironment& environment = {},
                            const RunOptions& options = {});

// Waits for an open job recorded earlier and stores its results, as run_as_batch_job does after
// submitting. A job the service reports failed, expired or cancelled says so; the answers it
// holds are kept, and the job is closed.
RunOutcome resume_batch_job(const StoredBatchJob& job, ActivitySink* sink = nullptr,
                            const RunEnvironment& environment = {}, const RunOptions& options = {});

}  // namespace vextora
