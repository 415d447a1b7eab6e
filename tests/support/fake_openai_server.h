// A fake OpenAI-compatible model server for tests: a real HTTP server on 127.0.0.1 at a free
// port, run by a thread of the test process, that serves POST {any prefix}/chat/completions,
// records every request and answers each as scripted (a queue of answers, then a default), with
// any extra response headers. Other paths get the 404 a real server gives. Safe to script and
// read from the test while requests are being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json_text.h"

namespace httplib {
class Server;
}

// Nested: the Gemini fake has records of the same names.
namespace vextora::testing::openai {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    // The body as JSON (throws when it is not JSON).
    Json json() const;
    // The content of the first message.
    std::string prompt() const;
    // response_format's "type", or the empty text.
    std::string format_type() const;
    // A header's value, or the empty text.
    std::string header(std::string_view name) const;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    // Sent besides Content-Type: Retry-After, say.
    std::vector<std::pair<std::string, std::string>> headers{};
};

// ---- Answers as the servers give them ----

// A chat completion whose one choice holds `message` and ended for `finish_reason`.
std::string chat_completion_body(const Json& message, std::string_view finish_reason);
// The model's answer text as the assistant message's content.
ScriptedAnswer answer_with_text(std::string_view content);
// The answer {"clusters": clusters}.
ScriptedAnswer answer_with_clusters(const Json& clusters);
// A choice without content: the model declined, with OpenAI's refusal text when not empty.
ScriptedAnswer refusal(std::string_view finish_reason, std::string_view refusal_text);
// {"error": {"message", "type", "param": null, "code"}} with the HTTP status `status`.
ScriptedAnswer service_error(int status, std::string_view type, std::string_view message,
                             Json code = nullptr);

class FakeOpenAiServer {
  public:
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    // Listening when the constructor returns. The default answer is a 500 saying that nothing
    // was scripted, so a forgotten script fails loudly.
    FakeOpenAiServer();
    FakeOpenAiServer(const FakeOpenAiServer&) = delete;
    FakeOpenAiServer& operator=(const FakeOpenAiServer&) = delete;
    // Stops the server and joins its thread.
    ~FakeOpenAiServer();

    // "http://127.0.0.1:{port}"; the chat-completions path goes after whatever prefix follows.
    std::string base_url() const;

    // Queues an answer for the next chat-completions request that finds the queue's front.
    void answer_with(ScriptedAnswer answer);
    // The answer, or a function of the request, for every request the queue does not serve.
    void answer_by_default(ScriptedAnswer answer);
    void answer_by_default(Responder responder);

    std::vector<RecordedRequest> requests() const;

  private:
    ScriptedAnswer next_answer(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    // Guards everything below; the server's threads and the test share it.
    mutable std::mutex mutex_;
    std::deque<ScriptedAnswer> queue_;
    Responder default_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace vextora::testing::openai
