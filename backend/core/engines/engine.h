// What analyses feedback texts: an engine takes a batch of distinct texts and answers with issue
// clusters whose feedback_indices are positions in the batch. The remote engines make one request
// per call and own no retrying; the analysis run does. Engines keep no state between calls that
// callers could see; each documents its own thread safety.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/issue_cluster.h"

namespace vextora {

// One distinct text of a batch, as the engines read it. Views into the caller's items, which
// outlive the call.
struct EngineText {
    std::string_view text;          // the text as the customer wrote it
    std::size_t frequency = 1;      // rows that voiced it
    std::string_view cleaned;       // lower-cased and normalised (the local engine's input)
    std::string_view language;      // language code, or "unknown"
};

// One batch's answer: clusters with all ten fields, feedback_indices being positions in the
// batch as the engine gave them (unchecked).
struct BatchAnalysisResult {
    IssueClusters clusters;
};

// A failure the model service reported, kept typed so that nobody has to search its text: the
// HTTP status, the service's status word ("RESOURCE_EXHAUSTED", "rate_limit_error"), its message,
// and the wait it asked for before a retry (Retry-After, or Gemini's RetryInfo), when it did.
// what() reads "{status} {status word}. {message}".
class ServiceError : public std::runtime_error {
  public:
    ServiceError(long http_status, std::string status_word, std::string message,
                 std::optional<std::chrono::milliseconds> retry_delay);

    long http_status() const { return http_status_; }
    const std::string& status_word() const { return status_word_; }
    const std::string& message() const { return message_; }
    const std::optional<std::chrono::milliseconds>& retry_delay() const { return retry_delay_; }

    // 429 Too Many Requests and 503 Service Unavailable: the service is overloaded or out of
    // quota for now, and asking again later may succeed.
    bool is_busy() const { return http_status_ == 429 || http_status_ == 503; }

  private:
    long http_status_;
    std::string status_word_;
    std::string message_;
    std::optional<std::chrono::milliseconds> retry_delay_;
};

class AnalysisEngine {
  public:
    virtual ~AnalysisEngine() = default;

    // Analyses the batch's texts in order. Throws on every failure (a ServiceError for what the
    // service reported); the description says why.
    virtual BatchAnalysisResult analyze_feedback_batch(const std::vector<EngineText>& batch) = 0;
};

// The text with every occurrence of the secret (an API key) replaced by "***": whatever a server
// echoes back must never reach a console line, a log or a page.
std::string mask_secret(std::string text, std::string_view secret);

// Plain texts as a batch, each of frequency 1. The views point into `texts`.
std::vector<EngineText> engine_texts(const std::vector<std::string>& texts);

}  // namespace vextora
