/*
 * Sends a set of prompts as one batch job and later reads back its state and answers.
 * submit_gemini_batch_job builds the request body, measures it, and either posts it whole or
 * uploads the requests as a file and posts a job that names the file. The name it returns is what
 * get_gemini_batch_job needs to ask about the job. Answers are matched to requests by key, not by
 * position, in both forms. Error replies and answer texts go through the helpers of
 * gemini_engine.h, so they are read as they are for a direct request.
 */
#include "core/engines/gemini_batch.h"

#include <stdexcept>

#include "core/engines/engine.h"
#include "core/engines/gemini_engine.h"
#include "platform/json_text.h"

namespace vextora {
namespace {

// One table serves both directions, state to name and name to state, so a new state needs its row
// here; without one its name reads "pending".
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
    // The spelling with one l is folded into the table's; otherwise a cancelled job would be taken
    // as pending and count as unfinished.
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
            // "12" gives 12; text that is no number, or one too large for the type, throws and
            // ends as 0.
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
    // Throws before the request at hand is sent, since its headers are built ahead of the call.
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
    // Failed, expired and cancelled jobs count as finished too. A state word the table lacks was
    // read as pending and so does not.
    return state != BatchJobState::pending && state != BatchJobState::running;
}

namespace {

// Uploads the JSONL text through the Files API (a resumable upload: one call to start it, one
// with the bytes) and returns the file's name, "files/...".
std::string upload_jsonl(const Settings& settings, std::string_view display_name,
                         const std::string& jsonl, const http::Limits& limits) {
    std::vector<http::Header> start = headers_for(settings);
    start.push_back({"X-Goog-Upload-Protocol", "resumable"});
    start.push_back({"X-Goog-Upload-Command", "start"});
    start.push_back({"X-Goog-Upload-Header-Content-Length", std::to_string(jsonl.size())});
    start.push_back({"X-Goog-Upload-Header-Content-Type", "application/jsonl"});
    const http::Response started =
        http::post(gemini_base_url(settings) + "/upload/v1beta/files", start,
                   to_json_text(Json{{"file", {{"displayName", display_name}}}}), limits);
    if (started.status < 200 || started.status > 299) throw gemini_service_failure(started);
    const auto address = started.headers.find("x-goog-upload-url");
    if (address == started.headers.end() || address->second.empty()) {
        throw std::runtime_error(
            "The service started the upload of the batch job's requests but gave no address.");
    }
    // A fresh set of headers, so that the start command is not repeated with the bytes. Offset 0
    // with "upload, finalize" sends the whole text in one piece and closes the upload.
    std::vector<http::Header> upload = headers_for(settings);
    upload.push_back({"X-Goog-Upload-Offset", "0"});
    upload.push_back({"X-Goog-Upload-Command", "upload, finalize"});
    const Json uploaded = parse_response(http::post(address->second, upload, jsonl, limits));
    const Json file =
        uploaded.is_object() ? uploaded.value("file", Json::object()) : Json::object();
    const std::string name = file.is_object() ? file.value("name", "") : "";
    if (name.empty())
        throw std::runtime_error(
            "The service took the batch job's requests but gave the file no name.");
    return name;
}

// The answer to one request, from an inline answer or from a line of the answers file.
BatchJobAnswer answer_of(const Json& item) {
    BatchJobAnswer answer;
    // An error wins over a response in the same item, and a status is consulted when neither is
    // there. On each path one of text and failure is set.
    if (const auto error = item.find("error"); error != item.end()) {
        answer.failure = error_message(*error);
    } else if (const auto answered = item.find("response"); answered != item.end()) {
        try {
            // The stored response has the shape of a direct reply, so it is turned back into JSON
            // text for the same reader. A blocked or empty answer throws there and becomes this
            // request's failure instead of ending the read of the whole job.
            answer.text = gemini_answer_text(to_json_text(*answered));
        } catch (const std::exception& e) {
            answer.failure = e.what();
        }
    } else if (const auto status = item.find("status"); status != item.end()) {
        answer.failure = error_message(*status);
    } else {
        answer.failure = "the job holds no answer to this request";
    }
    return answer;
}

// The answers of a job sent as a file: one JSON line a request, with its key. A damaged line
// leaves its request unanswered.
void read_answers_file(const std::string& body, std::map<std::string, BatchJobAnswer>& answers) {
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        // The last line may lack its newline. For "a", a newline and "b" the lines are [0,1) and
        // [2,3); start then becomes 4, past the size of 3, and the loop ends.
        if (end == std::string::npos) end = body.size();
        const std::string_view line(body.data() + start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        Json item;
        try {
            item = parse_json_text(line);
        } catch (const std::exception&) {
            continue;
        }
        // In the file form the key sits at the top level of the line; the inline form carries it
        // under metadata. A key seen twice keeps its later answer.
        if (!item.is_object() || !item.contains("key") || !item["key"].is_string()) continue;
        answers[item["key"].get<std::string>()] = answer_of(item);
    }
}

}  // namespace

std::string submit_gemini_batch_job(const Settings& settings, std::string_view display_name,
                                    const std::vector<BatchJobRequest>& requests,
                                    size_t max_inline_bytes, const http::Limits& limits) {
    Json inline_requests = Json::array();
    for (const BatchJobRequest& request : requests) {
        inline_requests.push_back(Json{{"request", build_request_body(request.prompt)},
                                       {"metadata", {{"key", request.key}}}});
    }
    // The body is built in full before the form is chosen, because the limit applies to the
    // finished text. The response schema is repeated in each request, so the size grows with their
    // number as well as with the prompts.
    std::string text = to_json_text(
        Json{{"batch",
              {{"displayName", display_name},
               {"inputConfig", {{"requests", {{"requests", std::move(inline_requests)}}}}}}}});
    // A body of exactly max_inline_bytes still goes inline; the default is 20 times 1,048,576, or
    // 20,971,520 bytes.
    if (text.size() > max_inline_bytes) {
        // Above the service's limit for one request the requests go up as a JSONL file, one
        // request a line, and the job names the file.
        std::string jsonl;
        // Built again from requests, because inline_requests was moved into the body above.
        for (const BatchJobRequest& request : requests) {
            jsonl += to_json_text(
                Json{{"key", request.key}, {"request", build_request_body(request.prompt)}});
            jsonl += '\n';
        }
        const std::string file = upload_jsonl(settings, display_name, jsonl, limits);
        text = to_json_text(Json{
            {"batch", {{"displayName", display_name}, {"inputConfig", {{"fileName", file}}}}}});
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
    // Failed requests count as done: 7 successful and 2 failed out of 10 give 9.
    status.requests_done =
        count_of(stats, "successfulRequestCount") + count_of(stats, "failedRequestCount");
    if (const auto error = operation.find("error"); error != operation.end())
        status.failure = error_message(*error);
    // The stock reason is for a failed job alone; an expired or cancelled one can keep an empty
    // failure.
    if (status.state == BatchJobState::failed && status.failure.empty())
        status.failure = "the service gave no reason";

    const Json response = operation.value("response", Json::object());
    const std::string answers_file =
        response.is_object() ? response.value("responsesFile", "") : "";
    // The presence of a file name picks the form, without a look at the job's state; when neither
    // form is present the answers stay empty.
    if (!answers_file.empty()) {
        const http::Response downloaded = http::get(
            gemini_base_url(settings) + "/download/v1beta/" + answers_file + ":download?alt=media",
            headers_for(settings), limits);
        // The status is checked here rather than through parse_response, because the file holds
        // one JSON value a line and is not a single JSON document.
        if (downloaded.status < 200 || downloaded.status > 299)
            throw gemini_service_failure(downloaded);
        read_answers_file(downloaded.body, status.answers);
        return status;
    }
    // The reply nests the name: the object inlinedResponses holds an array that is also called
    // inlinedResponses.
    const Json outer =
        response.is_object() ? response.value("inlinedResponses", Json::object()) : Json::object();
    const Json items =
        outer.is_object() ? outer.value("inlinedResponses", Json::array()) : Json::array();
    if (!items.is_array()) return status;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        const Json item_metadata = item.value("metadata", Json::object());
        const std::string key = item_metadata.is_object() ? item_metadata.value("key", "") : "";
        // An item without a key cannot be matched to its request and is dropped.
        if (!key.empty()) status.answers[key] = answer_of(item);
    }
    return status;
}

}  // namespace vextora
