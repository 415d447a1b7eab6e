/*
 * Runs an in-process HTTP server that imitates an OpenAI-compatible chat API. Each request is
 * recorded; a POST to a chat-completions path gets the oldest queued answer or else the default
 * responder's, and other GET and POST requests get a 404. The free functions build the response
 * bodies that tests put in the queue or return from a responder. The test and the server's threads
 * share the queue, the default and the recordings under mutex_, which is not held while a
 * responder runs.
 */
#include "support/fake_openai_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace vextora::testing::openai {
namespace {

// Used both when storing header names and when looking them up, so the two sides agree. The
// unsigned char parameter matters because tolower is undefined for negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Json RecordedRequest::json() const {
    return parse_json_text(body);
}

// Reads messages[0] whatever its role; at() throws when the list is empty or the content is
// missing, and get throws when the content is not a string.
std::string RecordedRequest::prompt() const {
    return json().at("messages").at(0).at("content").get<std::string>();
}

std::string RecordedRequest::format_type() const {
    const Json request = json();
    // The check has to come first, since operator[] on a const Json must not be given a missing
    // key.
    if (!request.contains("response_format")) return "";
    return request["response_format"].value("type", "");
}

std::string RecordedRequest::header(std::string_view name) const {
    const auto found = headers.find(lower(std::string(name)));
    return found == headers.end() ? std::string() : found->second;
}

// Only the message and the finish reason vary; the id, time, model and token usage are fixed, so
// tests can rely on equal bodies for equal input.
std::string chat_completion_body(const Json& message, std::string_view finish_reason) {
    const Json choice = {{"index", 0},
                         {"message", message},
                         {"logprobs", nullptr},
                         {"finish_reason", finish_reason}};
    return to_json_text(Json{
        {"id", "chatcmpl-7"},
        {"object", "chat.completion"},
        {"created", 1767225600},
        {"model", "llama3.1"},
        {"system_fingerprint", "fp_test"},
        {"choices", Json::array({choice})},
        {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 80}, {"total_tokens", 200}}}});
}

ScriptedAnswer answer_with_text(std::string_view content) {
    const Json message = {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}};
    return ScriptedAnswer{.body = chat_completion_body(message, "stop")};
}

// The clusters become JSON text inside the message's content, so a client parses twice: the body,
// then the content.
ScriptedAnswer answer_with_clusters(const Json& clusters) {
    return answer_with_text(to_json_text(Json{{"clusters", clusters}}));
}

// The content is null rather than empty text. With no refusal text the refusal field stays null
// too, leaving the finish reason as the only sign.
ScriptedAnswer refusal(std::string_view finish_reason, std::string_view refusal_text) {
    Json message = {{"role", "assistant"}, {"content", nullptr}, {"refusal", nullptr}};
    if (!refusal_text.empty()) message["refusal"] = refusal_text;
    return ScriptedAnswer{.body = chat_completion_body(message, finish_reason)};
}

// The code is a Json value so that it can be null, a string or a number.
ScriptedAnswer service_error(int status, std::string_view type, std::string_view message,
                             Json code) {
    return ScriptedAnswer{.status = status,
                          .body = to_json_text(Json{{"error",
                                                     {{"message", message},
                                                      {"type", type},
                                                      {"param", nullptr},
                                                      {"code", std::move(code)}}}})};
}

FakeOpenAiServer::FakeOpenAiServer() : server_(std::make_unique<httplib::Server>()) {
    default_ = [](const RecordedRequest&) {
        return service_error(500, "server_error",
                             "The fake server has no answer scripted for this request.");
    };
    // Runs on the server's threads, so every access to shared members here is made under mutex_.
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers)
            recorded.headers.emplace(lower(name), value);
        ScriptedAnswer answer;
        // Matching the end of the path accepts any prefix in the client's base URL, such as
        // /v1/chat/completions.
        if (request.method == "POST" && request.path.ends_with("/chat/completions")) {
            answer = next_answer(recorded);
        } else {
            {
                // next_answer records the requests it serves, so this branch must record its own.
                // The queue is untouched, and a stray request cannot use up a scripted answer.
                std::lock_guard lock(mutex_);
                requests_.push_back(recorded);
            }
            answer = service_error(404, "not_found_error",
                                   "Unknown request URL: " + request.method + " " + request.path);
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        response.set_content(answer.body, answer.content_type);
    };
    server_->set_keep_alive_max_count(1);
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    // Bound before the thread starts, so base_url() has its port as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake OpenAI server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the loop runs, so the server must be running before the
    // destructor could ever be reached.
    for (int tries = 0; !server_->is_running(); ++tries) {
        if (tries == 10000) {
            server_->stop();
            // A constructor that throws gets no destructor call, and a std::thread destroyed while
            // joinable ends the process.
            thread_.join();
            throw std::runtime_error("the fake OpenAI server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Answers here have no delays to cut short, so stopping and joining is enough.
FakeOpenAiServer::~FakeOpenAiServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeOpenAiServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeOpenAiServer::answer_with(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void FakeOpenAiServer::answer_by_default(ScriptedAnswer answer) {
    answer_by_default([answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

// Replaces the default for requests answered from now on; one that has already copied the old
// responder still finishes with it.
void FakeOpenAiServer::answer_by_default(Responder responder) {
    std::lock_guard lock(mutex_);
    default_ = std::move(responder);
}

std::vector<RecordedRequest> FakeOpenAiServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Recording and taking from the queue happen under one lock, so concurrent requests receive queued
// answers in the order they were recorded.
ScriptedAnswer FakeOpenAiServer::next_answer(const RecordedRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!queue_.empty()) {
            ScriptedAnswer answer = std::move(queue_.front());
            queue_.pop_front();
            return answer;
        }
        responder = default_;
    }
    // Called with the lock released, so a responder can use the server's own methods without
    // deadlock. It may run on several threads at once.
    return responder(request);
}

}  // namespace vextora::testing::openai
