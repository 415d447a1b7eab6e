/*
 * Asks Gemini's generate-content endpoint about a batch and turns the reply into clusters. A call
 * fetches the settings, wraps the prompt and the response schema in a body, posts it, lifts the
 * answer's text out of the reply and hands it to parse_batch_analysis. A status outside 200-299
 * becomes a ServiceError, with the wait if one was asked for. Failures leave through handlers that
 * mask the key before printing and throwing. The helpers for the base URL, the body, failures and
 * answer texts are shared with the batch jobs.
 */
#include "core/engines/gemini_engine.h"

#include <optional>
#include <stdexcept>

#include "core/console.h"
#include "core/engines/model_answer.h"
#include "core/guard.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

// ---- The service's response ----

// How long the service asks to wait: the HTTP Retry-After header (seconds), or the RetryInfo
// detail of its error ("retryDelay": "30s"), the longer of the two.
std::optional<std::chrono::milliseconds> retry_delay_of(const http::Response& response, const Json& error) {
    std::optional<std::chrono::milliseconds> delay = http::retry_after(response);
    const auto details = error.is_object() ? error.find("details") : error.end();
    if (details == error.end() || !details->is_array()) return delay;
    for (const Json& detail : *details) {
        if (!detail.is_object() || detail.value("@type", "") != "type.googleapis.com/google.rpc.RetryInfo") continue;
        const std::string text = detail.value("retryDelay", "");
        if (text.empty() || text.back() != 's') continue;
        try {
            const double seconds = std::stod(text.substr(0, text.size() - 1));
            // Written as a positive test so that NaN fails it too; the upper bound also keeps the
            // conversion to milliseconds in range. "1.5s" gives 1500, and "30s" beats a
            // Retry-After of 10 seconds.
            if (!(seconds >= 0 && seconds < 86400)) continue;
            const std::chrono::milliseconds asked{static_cast<long long>(seconds * 1000)};
            if (!delay || asked > *delay) delay = asked;
        } catch (const std::exception&) {
            // Not a number of seconds: no delay from it.
        }
    }
    return delay;
}

// The service's failure from its {"error": {...}} when it sent one; the reason phrase and the
// start of the body otherwise.
ServiceError service_failure(const http::Response& response) {
    std::string status_word;
    std::string message;
    Json error;
    try {
        const Json body = parse_json_text(response.body);
        const auto found = body.is_object() ? body.find("error") : body.end();
        if (found != body.end() && found->is_object()) {
            // Copied out, because body ends with this block while the error's details are still
            // needed for the delay.
            error = *found;
            if (const auto status = error.find("status"); status != error.end() && status->is_string()) {
                status_word = status->get<std::string>();
            }
            if (const auto text = error.find("message"); text != error.end() && text->is_string()) {
                message = text->get<std::string>();
            }
        }
    } catch (const std::exception&) {
        // Not JSON: described by its reason phrase and the start of the body.
    }
    // Each gap is filled by itself: an error with a message but no status keeps its message and
    // takes the reason phrase.
    if (status_word.empty()) status_word = http::reason_phrase(response.status);
    if (message.empty()) message = http::body_excerpt(response.body);
    return ServiceError(response.status, std::move(status_word), std::move(message), retry_delay_of(response, error));
}

std::string member_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return "";
    const auto found = object.find(std::string(key));
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The text parts of the first candidate, joined; thought summaries are not the answer.
std::string answer_text(const std::string& body) {
    Json response;
    try {
        response = parse_json_text(body);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The service's response is not JSON: ") + e.what());
    }
    const auto candidates = response.is_object() ? response.find("candidates") : response.end();
    // A blocked prompt comes back as a success without candidates, so the reason is taken from
    // promptFeedback, as in "The model gave no answer (block reason: SAFETY)."
    if (candidates == response.end() || !candidates->is_array() || candidates->empty()) {
        std::string description = "The model gave no answer";
        const Json feedback =
            response.is_object() ? response.value("promptFeedback", Json::object()) : Json();
        if (const std::string reason = member_text(feedback, "blockReason"); !reason.empty()) {
            description += " (block reason: " + reason + ")";
        }
        description += ".";
        if (const std::string detail = member_text(feedback, "blockReasonMessage");
            !detail.empty()) {
            description += " " + detail;
        }
        throw std::runtime_error(description);
    }
    const Json& first = (*candidates)[0];
    std::string text;
    if (first.is_object() && first.contains("content") && first["content"].is_object() &&
        first["content"].contains("parts") && first["content"]["parts"].is_array()) {
        for (const Json& part : first["content"]["parts"]) {
            if (!part.is_object() || part.value("thought", false) == true) continue;
            if (const auto piece = part.find("text"); piece != part.end() && piece->is_string()) {
                // An answer may be split over several parts. They are joined without a separator,
                // which could otherwise land inside a JSON string.
                text += piece->get<std::string>();
            }
        }
    }
    // Reached when the parts are missing, hold no text or are all thoughts; a finish reason such
    // as MAX_TOKENS then helps to say why.
    if (text.empty()) {
        std::string description = "The model's answer holds no text";
        if (const std::string reason = member_text(first, "finishReason"); !reason.empty()) {
            description += " (finish reason: " + reason + ")";
        }
        throw std::runtime_error(description + ".");
    }
    return text;
}

}  // namespace

std::string gemini_base_url(const Settings& settings) {
    // Trailing slashes go, since callers append paths that begin with one and would otherwise
    // produce a double slash.
    std::string base = settings.text(GEMINI_API_BASE_URL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

namespace {

std::string generate_content_url(const Settings& settings) {
    return gemini_base_url(settings) + "/v1beta/models/" + std::string(kGeminiModel) + ":generateContent";
}

}  // namespace

ServiceError gemini_service_failure(const http::Response& response) { return service_failure(response); }

std::string gemini_answer_text(const std::string& body) { return answer_text(body); }

const Json& response_schema() {
    // The initialiser runs once, even when several threads arrive together, so callers can share
    // the returned reference.
    static const Json schema = [] {
        Json properties = Json::object();
        Json names = Json::array();
        for (const SchemaField& field : schema_fields()) {
            Json property = {{"type", field.type}, {"description", field.description}};
            if (field.type == "ARRAY") property["items"] = {{"type", "INTEGER"}};
            properties[std::string(field.name)] = std::move(property);
            // This one list serves as both required and propertyOrdering below, so each field is
            // mandatory and comes in the order of schema_fields().
            names.push_back(field.name);
        }
        const Json cluster = {{"type", "OBJECT"},
                              {"properties", std::move(properties)},
                              {"required", names},
                              {"propertyOrdering", names}};
        return Json{{"type", "OBJECT"},
                    {"properties", {{"clusters", {{"type", "ARRAY"}, {"items", cluster}}}}},
                    {"required", Json::array({"clusters"})},
                    {"propertyOrdering", Json::array({"clusters"})}};
    }();
    return schema;
}

Json build_request_body(std::string_view prompt) {
    // The MIME type and the schema ask the model for JSON, which parse_batch_analysis needs; the
    // low temperature keeps answers from varying much. Batch jobs embed this same body for each
    // request.
    return Json{{"contents",
                 Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", prompt}}})}}})},
                {"generationConfig",
                 {{"responseMimeType", "application/json"},
                  {"responseSchema", response_schema()},
                  {"temperature", 0.1}}}};
}

BatchAnalysisResult GeminiEngine::analyze_feedback_batch(const std::vector<EngineText>& batch) {
    // Declared outside the try so that both handlers can mask it. It is still empty if settings_
    // throws, and mask_secret then leaves the text as it is.
    std::string key;
    try {
        const std::shared_ptr<const Settings> settings = settings_();
        key = settings->text(GEMINI_API_KEY);
        if (key.empty()) throw std::runtime_error(std::string(kMissingKeyMessage));
        const std::string url = generate_content_url(*settings);
        const std::string body = to_json_text(build_request_body(build_prompt(batch)));
        const http::Response response =
            http::post(url, {{"Content-Type", "application/json"}, {"x-goog-api-key", key}}, body, limits_);
        if (response.status < 200 || response.status > 299) throw service_failure(response);
        return parse_batch_analysis(answer_text(response.body));
    } catch (const ServiceError& failure) {
        // Handled ahead of the general case and rebuilt as a ServiceError, because a plain
        // exception would lose the status and the delay that a retry depends on. what() is
        // composed anew from the masked parts.
        const ServiceError masked(failure.http_status(), mask_secret(failure.status_word(), key),
                                  mask_secret(failure.message(), key), failure.retry_delay());
        print_line("Exception in ai_engine: " + std::string(masked.what()));
        throw masked;
    } catch (...) {
        const std::string raw = current_exception_description();
        const std::string description = mask_secret(raw, key);
        print_line("Exception in ai_engine: " + description);
        // When nothing was masked the original goes on with its own type. Otherwise a plain
        // runtime_error replaces it, since rethrowing would carry the key along.
        if (description == raw) throw;
        throw std::runtime_error(description);
    }
}

}  // namespace vextora
