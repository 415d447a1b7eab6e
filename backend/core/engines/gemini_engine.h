// The Gemini engine: one generate-content request per batch to Google's Gemini API, with the
// prompt, the response schema and the key, and the validated answer. Every call takes a fresh
// settings snapshot and makes its own request, so it keeps no state between calls; safe from
// several threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/config.h"
#include "core/engines/engine.h"
#include "core/settings.h"
#include "platform/http.h"
#include "platform/json_text.h"

namespace vextora {

inline constexpr std::string_view kGeminiModel = "gemini-2.5-flash";
inline constexpr std::string_view kMissingKeyMessage = "GEMINI_API_KEY is not set. Please set it in your .env file.";

// The response schema in the API's form: the answer type with the ten fields of a cluster, their
// types, descriptions, required list and order.
const Json& response_schema();

// The request body: the prompt as the one user part, and the generation settings.
Json build_request_body(std::string_view prompt);

// The service's failure from a response outside 2xx: its status, status word, message and
// retry delay.
ServiceError gemini_service_failure(const http::Response& response);
// The answer text of a generate-content response: the first candidate's text parts. Throws
// saying why there is none (blocked, no text).
std::string gemini_answer_text(const std::string& body);
// GEMINI_API_BASE_URL without a slash at its end.
std::string gemini_base_url(const Settings& settings);

// One request per call and no retries: the caller owns retrying. A failure prints
// "Exception in ai_engine: {e}" once and is thrown on with that description: the service's
// failures as a ServiceError ("429 RESOURCE_EXHAUSTED. Quota exceeded ..."), transport failures
// with libcurl's message. The API key goes in a header, never in the address, and never into a
// description.
class GeminiEngine : public AnalysisEngine {
  public:
    // Gives the settings of one request. The default reads the settings file again, so that a
    // key saved on the settings page is used by the next request.
    using SettingsSource = std::function<std::shared_ptr<const Settings>()>;

    explicit GeminiEngine(http::Limits limits = {}, SettingsSource settings = config::reload_settings)
        : limits_(std::move(limits)), settings_(std::move(settings)) {}
    BatchAnalysisResult analyze_feedback_batch(const std::vector<EngineText>& batch) override;

  private:
    http::Limits limits_;
    SettingsSource settings_;
};

}  // namespace vextora
