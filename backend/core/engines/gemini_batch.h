// Gemini's Batch API: many generate-content requests sent as one job that the service answers
// within hours at half the price, and the job's state and answers when asked. Each call makes
// its own request and keeps nothing between calls: safe from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "platform/http.h"

namespace vextora {

enum class BatchJobState { pending, running, succeeded, failed, expired, cancelled };

// "pending", "running", "succeeded", "failed", "expired", "cancelled".
std::string_view batch_job_state_name(BatchJobState state);
// The state of its name; nullopt for a word that names none.
std::optional<BatchJobState> batch_job_state_named(std::string_view name);
// Whether the service has finished with the job, whatever the outcome.
bool is_finished(BatchJobState state);

// The service's limit on the size of a job sent inline, in bytes of its request body.
inline constexpr size_t kMaxInlineJobBytes = size_t{20} << 20;

// One request of a job: its key, which its answer carries back, and its prompt.
struct BatchJobRequest {
    std::string key;
    std::string prompt;
};

// The answer to one request: the model's answer text, or why there is none.
struct BatchJobAnswer {
    std::optional<std::string> text;
    std::string failure;
};

// What the service says of a job.
struct BatchJobStatus {
    BatchJobState state = BatchJobState::pending;
    std::int64_t requests = 0;       // in the job
    std::int64_t requests_done = 0;  // answered or given up so far
    std::string failure;             // why a failed job failed, in the service's words
    std::map<std::string, BatchJobAnswer> answers;  // by request key, once the job has finished
};

// Sends the requests as one job and returns its name ("batches/..."): inline up to
// `max_inline_bytes` of request body, above that as a JSONL file uploaded through the Files API
// first. Throws a ServiceError for the service's refusal, TransportError when it cannot be
// reached.
std::string submit_gemini_batch_job(const Settings& settings, std::string_view display_name,
                                    const std::vector<BatchJobRequest>& requests,
                                    size_t max_inline_bytes = kMaxInlineJobBytes,
                                    const http::Limits& limits = {});

// The job's state, and its answers once it has finished (inline, or downloaded from the answers
// file of a job sent as a file). Throws as submit does.
BatchJobStatus get_gemini_batch_job(const Settings& settings, std::string_view name,
                                    const http::Limits& limits = {});

}  // namespace vextora
