#include "core/engines/gemini_engine.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "platform/unicode.h"

namespace vextora {
namespace {

struct SchemaField {
    std::string_view name;
    std::string_view type;
    std::string_view description;
};

// Sent with every request exactly as written: the model reads them as its instructions.
constexpr SchemaField kSchemaFields[] = {
    {"topic", "STRING",
     "A short 1-3 word key topic representing the cluster (e.g., 'Cyberbullying', 'Transport "
     "Delays')"},
    {"issue_type", "STRING", "E.g., Complaint, Suggestion, Request, Safety Concern"},
    {"criticality", "INTEGER", "Score from 1-10 on how critical the issue is"},
    {"urgency", "INTEGER", "Score from 1-10 on how quickly it needs to be addressed"},
    {"impact", "INTEGER", "Score from 1-10 on the potential impact of fixing/ignoring it"},
    {"users_affected_estimate", "INTEGER",
     "Estimated number of users affected (e.g. 1, 10, 100) based on context"},
    {"confidence", "NUMBER", "AI confidence score between 0.0 and 1.0 on its analysis"},
    {"reasoning", "STRING",
     "Explanation of why these scores were given, making the priority defensible"},
    {"recommended_action", "STRING", "Actionable recommendation on what to do next"},
    {"feedback_indices", "ARRAY",
     "Indices (starting from 0) of the original feedback items in the provided batch that "
     "belong to this cluster"},
};

constexpr std::string_view kPromptHead =
    "You are an advanced Decision Intelligence AI.\n"
    "Group the following batch of feedback comments into meaningful clusters based on their "
    "core topic.\n"
    "For each cluster, calculate the severity scores, provide reasoning, recommend an action, "
    "and list the exact indices of the feedback items that belong to it.\n"
    "\n"
    "Feedback Batch:\n";

std::string prompt_line(size_t position, size_t frequency, std::string_view text) {
    std::string line = "[" + std::to_string(position) + "] ";
    if (frequency > 1) line += std::to_string(frequency) + " users reported: ";
    line += text;
    line += '\n';
    return line;
}

// ---- The answer's validation ----

std::runtime_error schema_error(const std::string& what) {
    return std::runtime_error("The model's answer does not match the schema: " + what);
}

const Json& field(const Json& cluster, std::string_view name, const std::string& where) {
    const auto found = cluster.find(std::string(name));
    if (found == cluster.end()) throw schema_error(where + " has no '" + std::string(name) + "'");
    return *found;
}

std::string text_field(const Json& cluster, std::string_view name, const std::string& where) {
    const Json& value = field(cluster, name, where);
    if (!value.is_string()) throw schema_error(where + "." + std::string(name) + " is not a text");
    return value.get<std::string>();
}

// An integer, or a double with no fraction that fits: the model sometimes writes 7.0.
std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!std::isfinite(number) || number != std::trunc(number) || number < -kLimit ||
            number >= kLimit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::int64_t integer_field(const Json& cluster, std::string_view name, const std::string& where) {
    const auto number = whole_number(field(cluster, name, where));
    if (!number) throw schema_error(where + "." + std::string(name) + " is not an integer");
    return *number;
}

double number_field(const Json& cluster, std::string_view name, const std::string& where) {
    const Json& value = field(cluster, name, where);
    if (!value.is_number())
        throw schema_error(where + "." + std::string(name) + " is not a number");
    return value.get<double>();
}

std::vector<std::int64_t> indices_field(const Json& cluster, std::string_view name,
                                        const std::string& where) {
    const Json& value = field(cluster, name, where);
    const std::string path = where + "." + std::string(name);
    if (!value.is_array()) throw schema_error(path + " is not a list");
    std::vector<std::int64_t> indices;
    indices.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        const auto number = whole_number(value[k]);
        if (!number) throw schema_error(path + "[" + std::to_string(k) + "] is not an integer");
        indices.push_back(*number);
    }
    return indices;
}

IssueCluster to_issue_cluster(const Json& value, size_t position) {
    const std::string where = "clusters[" + std::to_string(position) + "]";
    if (!value.is_object()) throw schema_error(where + " is not an object");
    IssueCluster cluster;
    cluster.topic = text_field(value, "topic", where);
    cluster.issue_type = text_field(value, "issue_type", where);
    cluster.criticality = integer_field(value, "criticality", where);
    cluster.urgency = integer_field(value, "urgency", where);
    cluster.impact = integer_field(value, "impact", where);
    cluster.users_affected_estimate = integer_field(value, "users_affected_estimate", where);
    cluster.confidence = number_field(value, "confidence", where);
    cluster.reasoning = text_field(value, "reasoning", where);
    cluster.recommended_action = text_field(value, "recommended_action", where);
    cluster.feedback_indices = indices_field(value, "feedback_indices", where);
    return cluster;
}

// ---- The service's response ----

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// A body that is not the service's error shape (a gateway's page, say): its start on one line.
std::string body_excerpt(std::string_view body) {
    constexpr size_t kMaxCodePoints = 200;
    std::string excerpt;
    bool blank_pending = false;
    size_t count = 0;
    for (size_t i = 0; i < body.size() && count < kMaxCodePoints;) {
        const size_t start = i;
        const char32_t code_point = unicode::next_code_point(body, i);
        if (unicode::is_white_space(code_point) || code_point < 0x20 || code_point == 0x7F) {
            blank_pending = !excerpt.empty();
            continue;
        }
        if (blank_pending) excerpt += ' ', blank_pending = false, ++count;
        excerpt.append(body.substr(start, i - start));
        ++count;
    }
    return excerpt;
}

// "{status} {status word}. {message}", from the service's {"error": {...}} when it sent one.
std::string service_failure(const http::Response& response) {
    std::string status_word;
    std::string message;
    try {
        const Json body = parse_json_text(response.body);
        const auto error = body.is_object() ? body.find("error") : body.end();
        if (error != body.end() && error->is_object()) {
            if (const auto status = error->find("status");
                status != error->end() && status->is_string()) {
                status_word = status->get<std::string>();
            }
            if (const auto text = error->find("message");
                text != error->end() && text->is_string()) {
                message = text->get<std::string>();
            }
        }
    } catch (const std::exception&) {
        // Not JSON: described by its reason phrase and the start of the body.
    }
    if (status_word.empty()) status_word = reason_phrase(response.status);
    if (message.empty()) message = body_excerpt(response.body);
    std::string description = std::to_string(response.status);
    if (!status_word.empty()) description += " " + status_word;
    description += ".";
    if (!message.empty()) description += " " + message;
    return description;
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
                text += piece->get<std::string>();
            }
        }
    }
    if (text.empty()) {
        std::string description = "The model's answer holds no text";
        if (const std::string reason = member_text(first, "finishReason"); !reason.empty()) {
            description += " (finish reason: " + reason + ")";
        }
        throw std::runtime_error(description + ".");
    }
    return text;
}

// The key must never reach a console line or a log, whatever a server echoes back.
std::string without_key(std::string text, const std::string& key) {
    if (key.empty()) return text;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
        text.replace(at, key.size(), "***");
    }
    return text;
}

std::string generate_content_url(const Settings& settings) {
    std::string base = settings.text(GEMINI_API_BASE_URL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1beta/models/" + std::string(kGeminiModel) + ":generateContent";
}

}  // namespace

const Json& response_schema() {
    static const Json schema = [] {
        Json properties = Json::object();
        Json names = Json::array();
        for (const SchemaField& field : kSchemaFields) {
            Json property = {{"type", field.type}, {"description", field.description}};
            if (field.type == "ARRAY") property["items"] = {{"type", "INTEGER"}};
            properties[std::string(field.name)] = std::move(property);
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

std::string build_prompt(const Batch& batch) {
    std::string prompt(kPromptHead);
    for (size_t i = 0; i < batch.size(); ++i) {
        if (batch[i] == nullptr) {
            throw std::invalid_argument("the batch holds no item at position " + std::to_string(i));
        }
        prompt += prompt_line(i, batch[i]->frequency, batch[i]->representative_text);
    }
    prompt += '\n';
    return prompt;
}

std::string build_prompt(const std::vector<std::string>& texts) {
    std::string prompt(kPromptHead);
    for (size_t i = 0; i < texts.size(); ++i) prompt += prompt_line(i, 1, texts[i]);
    prompt += '\n';
    return prompt;
}

Json build_request_body(std::string_view prompt) {
    return Json{{"contents",
                 Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", prompt}}})}}})},
                {"generationConfig",
                 {{"responseMimeType", "application/json"},
                  {"responseSchema", response_schema()},
                  {"temperature", 0.1}}}};
}

BatchAnalysisResult parse_batch_analysis(std::string_view answer_text) {
    Json answer;
    try {
        answer = parse_json_text(answer_text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The model's answer is not valid JSON: ") + e.what());
    }
    if (!answer.is_object()) throw schema_error("the answer is not an object");
    const auto clusters = answer.find("clusters");
    if (clusters == answer.end()) throw schema_error("the answer has no 'clusters'");
    if (!clusters->is_array()) throw schema_error("'clusters' is not a list");
    BatchAnalysisResult result;
    result.clusters.reserve(clusters->size());
    for (size_t i = 0; i < clusters->size(); ++i) {
        result.clusters.push_back(to_issue_cluster((*clusters)[i], i));
    }
    return result;
}

BatchAnalysisResult FeedbackAnalyzer::analyze_feedback_batch(
    const std::vector<std::string>& texts) {
    std::vector<DistinctItem> items(texts.size());
    Batch batch;
    batch.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        items[i].representative_text = texts[i];
        items[i].frequency = 1;
        batch.push_back(&items[i]);
    }
    return analyze_feedback_batch(batch);
}

BatchAnalysisResult GeminiAnalyzer::analyze_feedback_batch(const Batch& batch) {
    std::string key;
    try {
        const std::shared_ptr<const Settings> settings = settings_();
        key = settings->text(GEMINI_API_KEY);
        if (key.empty()) throw std::runtime_error(std::string(kMissingKeyMessage));
        const std::string url = generate_content_url(*settings);
        const std::string body = to_json_text(build_request_body(build_prompt(batch)));
        const http::Response response = http::post(
            url, {{"Content-Type", "application/json"}, {"x-goog-api-key", key}}, body, limits_);
        if (response.status < 200 || response.status > 299)
            throw std::runtime_error(service_failure(response));
        return parse_batch_analysis(answer_text(response.body));
    } catch (...) {
        const std::string raw = current_exception_description();
        const std::string description = without_key(raw, key);
        print_line("Exception in ai_engine: " + description);
        if (description == raw) throw;
        throw std::runtime_error(description);
    }
}

BatchAnalysisResult analyze_feedback_batch(const Batch& batch_items) {
    return GeminiAnalyzer().analyze_feedback_batch(batch_items);
}

BatchAnalysisResult analyze_feedback_batch(const std::vector<std::string>& batch_items) {
    return GeminiAnalyzer().analyze_feedback_batch(batch_items);
}

}  // namespace vextora
