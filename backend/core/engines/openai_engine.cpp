#include "core/engines/openai_engine.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "core/console.h"
#include "core/engines/model_answer.h"
#include "core/guard.h"

namespace vextora {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& pieces) {
    return std::any_of(pieces.begin(), pieces.end(),
                       [&](std::string_view piece) { return text.find(piece) != text.npos; });
}

std::string member_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return "";
    const auto found = object.find(std::string(key));
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

bool succeeded(const http::Response& response) {
    return response.status >= 200 && response.status <= 299;
}

// ---- The request ----

std::string chat_completions_url(const Settings& settings) {
    std::string base(trimmed(settings.text(OPENAI_BASE_URL)));
    if (base.empty()) throw std::runtime_error(std::string(kMissingBaseUrlMessage));
    const std::string lower = lower_ascii(base);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
        throw std::runtime_error(
            "OPENAI_BASE_URL must be an http:// or https:// address, e.g. "
            "http://localhost:11434/v1, not \"" +
            base + "\". Correct it in the settings.");
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/chat/completions";
}

// ---- The server's failures ----

// What a server's error body says. The servers agree on OpenAI's shape
//   {"error": {"message", "type", "param", "code"}}  (OpenAI, Ollama, llama.cpp, vLLM, gateways)
// but not all of them always use it:
//   {"error": "text"}                                  Ollama's own routes, some proxies
//   {"object": "error", "message", "type", "code"}    older vLLM releases
//   {"detail": "text" or [{"loc", "msg"}, ...]}       FastAPI servers and gateways
struct ErrorReport {
    std::string status_word;
    std::string message;
};

// A textual code is the most specific word ("rate_limit_exceeded", "invalid_api_key", where the
// type may only say "requests" or "invalid_request_error"); numeric codes (llama.cpp, vLLM) repeat
// the HTTP status, so the type says more than they do.
std::string status_word_of(const Json& error) {
    const std::string code = member_text(error, "code");
    if (!code.empty() && code.find_first_not_of("0123456789") != std::string::npos) return code;
    return member_text(error, "type");
}

// FastAPI's validation failures: "body.response_format.type: Input should be ..." per entry.
std::string detail_text(const Json& detail) {
    if (detail.is_string()) return detail.get<std::string>();
    if (detail.is_object()) return member_text(detail, "message");
    if (!detail.is_array()) return "";
    std::string text;
    for (const Json& entry : detail) {
        const std::string message = member_text(entry, "msg");
        if (message.empty()) continue;
        if (!text.empty()) text += "; ";
        if (entry.contains("loc") && entry["loc"].is_array()) {
            std::string where;
            for (const Json& part : entry["loc"]) {
                if (!where.empty()) where += '.';
                where += part.is_string() ? part.get<std::string>() : to_json_text(part);
            }
            if (!where.empty()) text += where + ": ";
        }
        text += message;
    }
    return text;
}

ErrorReport error_report(std::string_view body) {
    ErrorReport report;
    Json parsed;
    try {
        parsed = parse_json_text(body);
    } catch (const std::exception&) {
        return report;  // not JSON: the caller describes it by the start of the body
    }
    if (!parsed.is_object()) return report;
    if (const auto error = parsed.find("error"); error != parsed.end()) {
        if (error->is_object()) {
            report.status_word = status_word_of(*error);
            report.message = member_text(*error, "message");
        } else if (error->is_string()) {
            report.message = error->get<std::string>();
        }
    } else if (const auto detail = parsed.find("detail"); detail != parsed.end()) {
        report.message = detail_text(*detail);
    } else if (member_text(parsed, "object") == "error") {
        report.status_word = status_word_of(parsed);
        report.message = member_text(parsed, "message");
    }
    return report;
}

// The wait the server asks for. OpenAI also sends retry-after-ms, the finer figure, which its own
// client libraries read first.
std::optional<std::chrono::milliseconds> retry_delay_of(const http::Response& response) {
    if (const auto found = response.headers.find("retry-after-ms");
        found != response.headers.end()) {
        const std::string& value = found->second;
        if (!value.empty() && value.size() <= 9 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            return std::chrono::milliseconds(std::stol(value));
        }
    }
    return http::retry_after(response);
}

ServiceError service_failure(const http::Response& response) {
    ErrorReport report = error_report(response.body);
    if (report.status_word.empty()) report.status_word = http::reason_phrase(response.status);
    if (report.message.empty()) report.message = http::body_excerpt(response.body);
    return ServiceError(response.status, std::move(report.status_word), std::move(report.message),
                        retry_delay_of(response));
}

// True when the server turned the request down for its response_format "json_schema": the
// servers word it differently, and all name the field or the format and say that it is refused.
//   OpenAI     400 "Invalid parameter: 'response_format' of type 'json_schema' is not supported
//                  with this model."
//   llama.cpp  400, or 500 in older releases: "response_format type must be one of \"text\" or
//                  \"json_object\", but got: json_schema"
//   vLLM       400 (FastAPI validation): "... response_format ... Input should be 'text' or
//                  'json_object' ..."; a schema its grammar backend cannot take: "The provided
//                  JSON schema contains features not supported by xgrammar."
//              Some builds refuse a schema outright when they add a grammar of their own:
//                  "Either \"json_schema\" or \"grammar\" can be specified, but not both"
//   Ollama     takes the schema (older releases ignore it, which the answer's check catches)
// Besides 400: 422 is FastAPI's status for a request it cannot validate, 501 llama.cpp's for a
// feature it lacks, and 500 what older llama.cpp releases answer with.
bool refuses_json_schema(const http::Response& response) {
    if (response.status != 400 && response.status != 422 && response.status != 500 &&
        response.status != 501) {
        return false;
    }
    ErrorReport report = error_report(response.body);
    if (report.message.empty()) report.message = http::body_excerpt(response.body);
    const std::string text = lower_ascii(report.message);
    static constexpr std::array<std::string_view, 3> kFormat = {"json_schema", "json schema",
                                                                "response_format"};
    static constexpr std::array<std::string_view, 9> kRefusal = {
        "not support",     "unsupported",     "doesn't support", "invalid",     "must be one of",
        "input should be", "not implemented", "unknown",         "but not both"};
    return contains_any(text, kFormat) && contains_any(text, kRefusal);
}

// ---- The answer ----

// The message's text: a string, or (from some gateways) a list of text parts.
std::string content_text(const Json& message) {
    if (!message.is_object()) return "";
    const auto content = message.find("content");
    if (content == message.end()) return "";
    if (content->is_string()) return content->get<std::string>();
    std::string text;
    if (content->is_array()) {
        for (const Json& part : *content) text += member_text(part, "text");
    }
    return text;
}

// The text of the first choice's message.
std::string answer_text(const std::string& body) {
    Json response;
    try {
        response = parse_json_text(body);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The service's response is not JSON: ") + e.what());
    }
    const auto choices = response.is_object() ? response.find("choices") : response.end();
    if (choices == response.end() || !choices->is_array() || choices->empty()) {
        // Some gateways report a failure upstream with status 200 and an error body.
        const ErrorReport report = error_report(body);
        std::string description = "The model gave no answer (the response holds no choices)";
        if (!report.message.empty()) description += ": " + report.message;
        throw std::runtime_error(description + ".");
    }
    const Json& first = (*choices)[0];
    const Json message = first.is_object() ? first.value("message", Json()) : Json();
    std::string text = content_text(message);
    if (!trimmed(text).empty()) return text;

    const std::string finish_reason = member_text(first, "finish_reason");
    const std::string refusal = member_text(message, "refusal");
    const std::string reason =
        finish_reason.empty() ? "" : " (finish reason: " + finish_reason + ")";
    if (!refusal.empty() || finish_reason == "content_filter") {
        std::string description = "The model refused to answer" + reason + ".";
        if (!refusal.empty()) description += " " + refusal;
        throw std::runtime_error(description);
    }
    throw std::runtime_error("The model's answer holds no text" + reason + ".");
}

// The JSON inside the answer: servers that do not hold the model to a format often get it back
// in a Markdown fence (```json ... ```), and reasoning models may open with <think>...</think>.
std::string_view unwrapped(std::string_view text) {
    text = trimmed(text);
    constexpr std::string_view kThinkOpen = "<think>", kThinkClose = "</think>";
    if (text.starts_with(kThinkOpen)) {
        if (const size_t close = text.find(kThinkClose); close != text.npos) {
            text = trimmed(text.substr(close + kThinkClose.size()));
        }
    }
    constexpr std::string_view kFence = "```";
    if (text.size() >= 2 * kFence.size() && text.starts_with(kFence) && text.ends_with(kFence)) {
        const size_t first_line_end = text.find('\n');
        if (first_line_end != text.npos && first_line_end < text.size() - kFence.size()) {
            text = trimmed(
                text.substr(first_line_end + 1, text.size() - kFence.size() - first_line_end - 1));
        }
    }
    return text;
}

}  // namespace

const Json& openai_answer_schema() {
    static const Json schema = [] {
        Json properties = Json::object();
        Json names = Json::array();
        for (const SchemaField& field : schema_fields()) {
            Json property = {{"type", lower_ascii(field.type)}, {"description", field.description}};
            if (field.type == "ARRAY") property["items"] = {{"type", "integer"}};
            properties[std::string(field.name)] = std::move(property);
            names.push_back(field.name);
        }
        const Json cluster = {{"type", "object"},
                              {"properties", std::move(properties)},
                              {"required", std::move(names)},
                              {"additionalProperties", false}};
        return Json{{"type", "object"},
                    {"properties", {{"clusters", {{"type", "array"}, {"items", cluster}}}}},
                    {"required", Json::array({"clusters"})},
                    {"additionalProperties", false}};
    }();
    return schema;
}

Json build_chat_request(std::string_view model, std::string_view prompt, AnswerFormat format) {
    std::string content(prompt);
    Json response_format;
    if (format == AnswerFormat::json_schema) {
        response_format = {
            {"type", "json_schema"},
            {"json_schema",
             {{"name", "batch_analysis"}, {"strict", true}, {"schema", openai_answer_schema()}}}};
    } else {
        content += "Answer with one JSON object and nothing else, following this JSON Schema:\n" +
                   to_json_text(openai_answer_schema()) + "\n";
        response_format = {{"type", "json_object"}};
    }
    return Json{{"model", model},
                {"messages", Json::array({{{"role", "user"}, {"content", content}}})},
                {"temperature", 0.1},
                {"response_format", std::move(response_format)}};
}

std::string describe_openai_server(const Settings& settings) {
    const std::string base_url = settings.text(OPENAI_BASE_URL);
    std::string_view address = trimmed(base_url);
    if (const size_t scheme_end = address.find("://"); scheme_end != address.npos) {
        address.remove_prefix(scheme_end + 3);
    }
    address = address.substr(0, address.find_first_of("/?#"));
    // A user name and password in the address stay off the console.
    if (const size_t at = address.rfind('@'); at != address.npos) address.remove_prefix(at + 1);
    const std::string model(trimmed(settings.text(OPENAI_MODEL)));
    return (address.empty() ? std::string("no server address") : std::string(address)) + ", " +
           (model.empty() ? std::string("no model") : "model " + model);
}

BatchAnalysisResult OpenAiEngine::analyze_feedback_batch(const std::vector<EngineText>& batch) {
    std::string key;
    try {
        const std::shared_ptr<const Settings> settings = settings_();
        key = std::string(trimmed(settings->text(OPENAI_API_KEY)));
        const std::string url = chat_completions_url(*settings);
        const std::string model(trimmed(settings->text(OPENAI_MODEL)));
        if (model.empty()) throw std::runtime_error(std::string(kMissingModelMessage));

        // Local servers need no key; sending an empty bearer would only confuse a gateway.
        std::vector<http::Header> headers = {{"Content-Type", "application/json"}};
        if (!key.empty()) headers.push_back({"Authorization", "Bearer " + key});
        const std::string prompt = build_prompt(batch);
        const auto ask = [&](AnswerFormat format) {
            return http::post(url, headers, to_json_text(build_chat_request(model, prompt, format)),
                              limits_);
        };

        const AnswerFormat format = answer_format();
        http::Response response = ask(format);
        if (format == AnswerFormat::json_schema && !succeeded(response) &&
            refuses_json_schema(response)) {
            bool was_set = false;
            if (json_object_only_.compare_exchange_strong(was_set, true)) {
                print_line(
                    "The model server does not take a JSON schema for its answers; asking it for "
                    "a JSON object from now on.");
            }
            response = ask(AnswerFormat::json_object);
        }
        if (!succeeded(response)) throw service_failure(response);
        return parse_batch_analysis(unwrapped(answer_text(response.body)));
    } catch (const ServiceError& failure) {
        const ServiceError masked(failure.http_status(), mask_secret(failure.status_word(), key),
                                  mask_secret(failure.message(), key), failure.retry_delay());
        print_line("Exception in ai_engine: " + std::string(masked.what()));
        throw masked;
    } catch (...) {
        const std::string raw = current_exception_description();
        const std::string description = mask_secret(raw, key);
        print_line("Exception in ai_engine: " + description);
        if (description == raw) throw;
        throw std::runtime_error(description);
    }
}

}  // namespace vextora
