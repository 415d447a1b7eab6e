// The engine for any model server that speaks OpenAI's chat-completions protocol (OpenAI itself,
// Ollama, llama.cpp's server, vLLM, gateways): one request per batch with the prompt and the
// answer's JSON Schema, and the validated answer. Every call takes a fresh settings snapshot; the
// one thing an engine object remembers is that its server refused JSON schemas, held in an atomic
// flag, so one engine is safe to use from several threads at once.
#pragma once

#include <atomic>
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

inline constexpr std::string_view kMissingBaseUrlMessage =
    "OPENAI_BASE_URL is not set. Set the address of your model server, e.g. "
    "http://localhost:11434/v1, in the settings.";
inline constexpr std::string_view kMissingModelMessage =
    "OPENAI_MODEL is not set. Set the name of the model your server runs, e.g. llama3.1, in the "
    "settings.";

// How the answer's form is asked for: a JSON Schema the server holds the model to
// (response_format "json_schema"), or, for servers that refuse those, any JSON object
// ("json_object") with the schema written into the prompt instead.
enum class AnswerFormat { json_schema, json_object };

// The answer's structure in standard JSON Schema, as strict structured outputs need it: an object
// with the one required property "clusters", a list of objects with the ten fields of a cluster
// (their types and descriptions), every property required and no other property allowed at both
// object levels.
const Json& openai_answer_schema();

// The request body: the model, the prompt as the one user message, the temperature and the
// response format. In the json_object form the prompt is followed by the schema, since the model
// then learns the fields only from the prompt (and OpenAI refuses JSON mode unless the messages
// mention JSON).
Json build_chat_request(std::string_view model, std::string_view prompt, AnswerFormat format);

// One line naming the server for the run's console: "localhost:11434, model llama3.1" (host and
// port of OPENAI_BASE_URL, without any user name or password in it, and OPENAI_MODEL).
// "no server address" or "no model" stands for a setting that is empty. Never throws.
std::string describe_openai_server(const Settings& settings);

// One request per call and no retries, except this one: when the server answers that it does not
// support response_format "json_schema", the same call asks again for a JSON object, and the
// engine asks for JSON objects from then on. A failure prints "Exception in ai_engine: {e}" once
// and is thrown on with that description: the server's failures as a ServiceError ("429
// rate_limit_exceeded. Rate limit reached ...", with the Retry-After wait), a missing or wrong
// setting before any request, transport failures with libcurl's message. The API key goes only in
// the Authorization header, and is masked in every description.
class OpenAiEngine : public AnalysisEngine {
  public:
    // Gives the settings of one request. The default reads the settings file again, so that an
    // address, model or key saved on the settings page is used by the next request.
    using SettingsSource = std::function<std::shared_ptr<const Settings>()>;

    explicit OpenAiEngine(http::Limits limits = {},
                          SettingsSource settings = config::reload_settings)
        : limits_(std::move(limits)), settings_(std::move(settings)) {}
    BatchAnalysisResult analyze_feedback_batch(const std::vector<EngineText>& batch) override;

    // The form the next request asks for.
    AnswerFormat answer_format() const {
        return json_object_only_.load() ? AnswerFormat::json_object : AnswerFormat::json_schema;
    }

  private:
    http::Limits limits_;
    SettingsSource settings_;
    // Set once the server has refused a JSON schema; never cleared. A run keeps one engine, so
    // the refusal is learnt once per run.
    std::atomic<bool> json_object_only_{false};
};

}  // namespace vextora
