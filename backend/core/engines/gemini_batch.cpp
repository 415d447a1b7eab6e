#include "core/engines/gemini_batch.h"

#include <stdexcept>

#include "core/engines/engine.h"
#include "core/engines/gemini_engine.h"
#include "platform/json_text.h"

namespace vextora {
namespace {

constexpr std::pair<std::string_view, BatchJobState> kStates[] = {
    {"pending", BatchJobState::pending},     {"running", BatchJobState::running},
    {"succeeded", BatchJobState::succeeded}, {"failed", BatchJobState::failed},
    {"expired", BatchJobState::expired},     {"cancelled", BatchJobState::cancelled},
};

// The service's word for a state: "BATCH_STATE_RUNNING". An unknown word is taken as pending:
// the job is asked about again later.
BatchJobState state_of_word(const std::string& word) {
    constexpr std::string_view kPrefix = "BATCH_STATE_";
    std::string rest = word.rfind(kPrefix, 0) == 0 ? word.substr(kPrefix.size()) : word;
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (rest == "canceled") rest = "cancelled";
    return batch_job_state_named(rest).value_or(BatchJobState::pending);
}

// Counts come as decimal text ("int64 format") or, from some proxies, as numbers.
std::int64_t count_of(const Json& stats, const char* key) {
    const auto found = stats.is_object() ? stats.find(key) : stats.end();
    if (found == stats.end()) return 0;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_string()) {
        try {
            return std::stoll(found->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string error_message(const Json& error) {
    if (!error.is_object()) return "the service gave no reason";
    const std::string message = error.value("message", "");
    return message.empty() ? "the service gave no reason" : message;
}

std::vector<http::Header> headers_for(const Settings& settings) {
    const std::string key = settings.text(GEMINI_API_KEY);
    if (key.empty()) throw std::runtime_error(std::string(kMissingKeyMessage));
    return {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
}

Json parse_response(const http::Response& response) {
    if (response.status < 200 || response.status > 299) throw gemini_service_failure(response);
    try {
        return parse_json_text(response.body);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The service's response is not JSON: ") + e.what());
    }
}

}  // namespace

std::string_view batch_job_state_name(BatchJobState state) {
    for (const auto& [name, known] : kStates) {
        if (known == state) return name;
    }
    return "pending";
}

std::optional<BatchJobState> batch_job_state_named(std::string_view name) {
    for (const auto& [known_name, state] : kStates) {
        if (known_name == name) return state;
    }
    return std::nullopt;
}

bool is_finished(BatchJobState state) {
    return state != BatchJobState::pending && state != BatchJobState::running;
}

std::string submit_gemini_batch_job(const Settings& settings, std::string_view display_name,
                                    const std::vector<BatchJobRequest>& requests,
                                    size_t max_inline_bytes, const http::Limits& limits) {
    Json inline_requests = Json::array();
    for (const BatchJobRequest& request : requests) {
        inline_requests.push_back(Json{{"request", build_request_body(request.prompt)},
                                       {"metadata", {{"key", request.key}}}});
    }
    const Json body = {
        {"batch",
         {{"displayName", display_name},
          {"inputConfig", {{"requests", {{"requests", std::move(inline_requests)}}}}}}}};
    const std::string text = to_json_text(body);
    if (text.size() > max_inline_bytes) {
        throw std::invalid_argument(
            "the job's requests come to " + std::to_string(text.size() >> 20) + " MiB, above the " +
            std::to_string(max_inline_bytes >> 20) +
            " MiB a job sent in one request may hold; analyse the file in parts");
    }
    const std::string url = gemini_base_url(settings) + "/v1beta/models/" +
                            std::string(kGeminiModel) + ":batchGenerateContent";
    const Json operation = parse_response(http::post(url, headers_for(settings), text, limits));
    const std::string name = operation.is_object() ? operation.value("name", "") : "";
    if (name.empty())
        throw std::runtime_error("The service accepted the batch job but gave it no name.");
    return name;
}

BatchJobStatus get_gemini_batch_job(const Settings& settings, std::string_view name,
                                    const http::Limits& limits) {
    const Json operation = parse_response(http::get(
        gemini_base_url(settings) + "/v1beta/" + std::string(name), headers_for(settings), limits));
    BatchJobStatus status;
    const Json metadata =
        operation.is_object() ? operation.value("metadata", Json::object()) : Json::object();
    status.state = state_of_word(metadata.is_object() ? metadata.value("state", "") : "");
    const Json stats =
        metadata.is_object() ? metadata.value("batchStats", Json::object()) : Json::object();
    status.requests = count_of(stats, "requestCount");
    status.requests_done =
        count_of(stats, "successfulRequestCount") + count_of(stats, "failedRequestCount");
    if (const auto error = operation.find("error"); error != operation.end())
        status.failure = error_message(*error);
    if (status.state == BatchJobState::failed && status.failure.empty())
        status.failure = "the service gave no reason";

    const Json response = operation.value("response", Json::object());
    const Json outer =
        response.is_object() ? response.value("inlinedResponses", Json::object()) : Json::object();
    const Json items =
        outer.is_object() ? outer.value("inlinedResponses", Json::array()) : Json::array();
    if (!items.is_array()) return status;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        const Json item_metadata = item.value("metadata", Json::object());
        const std::string key = item_metadata.is_object() ? item_metadata.value("key", "") : "";
        if (key.empty()) continue;
        BatchJobAnswer answer;
        if (const auto error = item.find("error"); error != item.end()) {
            answer.failure = error_message(*error);
        } else if (const auto answered = item.find("response"); answered != item.end()) {
            try {
                answer.text = gemini_answer_text(to_json_text(*answered));
            } catch (const std::exception& e) {
                answer.failure = e.what();
            }
        } else {
            answer.failure = "the job holds no answer to this request";
        }
        status.answers[key] = std::move(answer);
    }
    return status;
}

}  // namespace vextora
