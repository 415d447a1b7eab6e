// Batch analysis by the language model: one Gemini generate-content request per batch, the
// prompt, the response schema sent with it, and the validated answer. Every call reloads the
// settings file and reads the key and base address afresh, so it keeps no state between calls;
// safe from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/batching.h"
#include "core/cluster_record.h"
#include "core/config.h"
#include "core/settings.h"
#include "platform/http.h"

namespace vextora {

// One cluster of the model's answer; every field is required.
struct IssueCluster {
    std::string topic;
    std::string issue_type;
    std::int64_t criticality = 0;
    std::int64_t urgency = 0;
    std::int64_t impact = 0;
    std::int64_t users_affected_estimate = 0;
    double confidence = 0.0;
    std::string reasoning;
    std::string recommended_action;
    std::vector<std::int64_t> feedback_indices;  // positions in the batch, as the model gave them
};

// One batch's whole answer; the list may be empty.
struct BatchAnalysisResult {
    std::vector<IssueCluster> clusters;
};

inline constexpr std::string_view kGeminiModel = "gemini-2.5-flash";
inline constexpr std::string_view kMissingKeyMessage =
    "GEMINI_API_KEY is not set. Please set it in your .env file.";

// The response schema: BatchAnalysisResult in the API's schema form, the ten fields of
// IssueCluster with their types, descriptions, required list and order.
const Json& response_schema();

// The prompt of a batch: five fixed lines, one "[i] ..." line per item, an empty last line.
// An item with frequency above 1 reads "[i] {frequency} users reported: {text}".
std::string build_prompt(const Batch& batch);
std::string build_prompt(const std::vector<std::string>& texts);

// The request body: the prompt as the one user part, and the generation settings.
Json build_request_body(std::string_view prompt);

// Parses and validates the model's answer text. A whole-valued number (7.0) is taken for an
// integer field; a fraction or a text is not. An integer confidence is held as a double.
// Members the schema does not name are dropped. Throws std::runtime_error saying what is wrong.
BatchAnalysisResult parse_batch_analysis(std::string_view answer_text);

// What analyses a batch. The Gemini client is one; an engine that works offline can stand
// beside it behind the same interface.
class FeedbackAnalyzer {
  public:
    virtual ~FeedbackAnalyzer() = default;

    // Analyses the batch's items in order; the answer's indices are positions in the batch.
    // Throws on every failure; the description says why.
    virtual BatchAnalysisResult analyze_feedback_batch(const Batch& batch) = 0;

    // Plain texts, each taken as an item of frequency 1.
    BatchAnalysisResult analyze_feedback_batch(const std::vector<std::string>& texts);
};

// The Gemini API over HTTP(S). One request per call and no retries: the caller owns retrying.
// A failure prints "Exception in ai_engine: {e}" once and is thrown on with that description:
// the service's failures as "{HTTP status} {status word}. {message}" (e.g. "429
// RESOURCE_EXHAUSTED. Quota exceeded ..."), transport failures with libcurl's message. The API
// key goes in a header, never in the address, and never into a description.
class GeminiAnalyzer : public FeedbackAnalyzer {
  public:
    // Gives the settings of one request. The default reads the settings file again, so that a
    // key saved on the settings page is used by the next request.
    using SettingsSource = std::function<std::shared_ptr<const Settings>()>;

    explicit GeminiAnalyzer(http::Limits limits = {}, SettingsSource settings = config::reload_settings)
        : limits_(std::move(limits)), settings_(std::move(settings)) {}
    using FeedbackAnalyzer::analyze_feedback_batch;
    BatchAnalysisResult analyze_feedback_batch(const Batch& batch) override;

  private:
    http::Limits limits_;
    SettingsSource settings_;
};

// One request to Gemini with the default limits.
BatchAnalysisResult analyze_feedback_batch(const Batch& batch_items);
BatchAnalysisResult analyze_feedback_batch(const std::vector<std::string>& batch_items);

}  // namespace vextora
