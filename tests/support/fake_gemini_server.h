// A fake of the Gemini generate-content endpoint, and of the Batch API's jobs, for tests: a real HTTP server on 127.0.0.1 at
// a free port, run by a thread of the test process, that records every request and answers
// each as scripted (a queue of answers, then a default). Safe to script and read from the test
// while requests are being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json_text.h"

namespace httplib {
class Server;
}

namespace vextora::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path with its query, as the client sent it
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    // The body as JSON (throws when it is not JSON).
    Json json() const;
    // The prompt: the text of the request's first content part.
    std::string prompt() const;
    // A header's value, or the empty text.
    std::string header(std::string_view name) const;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    // Silence before anything is sent: a model that thinks long, or a dead connection.
    std::chrono::milliseconds delay{0};
    // When above 1: the body goes out in this many pieces with `pause` between them, a slow
    // answer that keeps arriving.
    size_t pieces = 1;
    std::chrono::milliseconds pause{0};
    // Response headers beyond the content type ("Retry-After").
    std::map<std::string, std::string> headers{};
};

// ---- Answers as the service gives them ----

// A full cluster of the answer, every field valid; tests change the fields they care about.
Json sample_cluster(std::string_view topic, std::vector<long long> indices);
// The body of a successful response whose answer text is `text`.
std::string model_text_body(std::string_view text);
// The body of a successful response whose answer is {"clusters": clusters}.
std::string model_answer_body(const Json& clusters);

ScriptedAnswer answer_with_clusters(const Json& clusters);
ScriptedAnswer answer_with_text(std::string_view text);
// {"error": {"code", "message", "status"}} with the HTTP status `code`.
ScriptedAnswer service_error(int code, std::string_view status, std::string_view message);
// A 429 whose error carries Google's RetryInfo detail asking for `retry_delay` ("7s").
ScriptedAnswer busy_with_retry_info(std::string_view retry_delay);
// No candidate: the prompt was blocked for `block_reason`.
ScriptedAnswer blocked_prompt(std::string_view block_reason);
// One candidate without content, ended for `finish_reason`.
ScriptedAnswer candidate_without_text(std::string_view finish_reason);

class FakeGeminiServer {
  public:
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    // Listening when the constructor returns. The default answer is a 500 saying that nothing
    // was scripted, so a forgotten script fails loudly.
    FakeGeminiServer();
    FakeGeminiServer(const FakeGeminiServer&) = delete;
    FakeGeminiServer& operator=(const FakeGeminiServer&) = delete;
    // Cuts every pending delay short, stops the server and joins its thread.
    ~FakeGeminiServer();

    // "http://127.0.0.1:{port}", for GEMINI_API_BASE_URL.
    std::string base_url() const;

    // Queues an answer for the next request that finds the queue's front.
    void answer_with(ScriptedAnswer answer);
    // The answer, or a function of the request, for every request the queue does not serve.
    void answer_by_default(ScriptedAnswer answer);
    void answer_by_default(Responder responder);

    std::vector<RecordedRequest> requests() const;

    // ---- Batch jobs (models/...:batchGenerateContent, then GET batches/...) ----
    // A job is sent inline, or as a JSONL file uploaded first (/upload/v1beta/files, resumable);
    // a job sent as a file answers in a file (/download/v1beta/files/...:download). It starts
    // pending and stays so until the test moves it on. Once finished, its first
    // `answered` requests carry the answer the default responder gives to the same request sent
    // alone, the others an error; a failed job carries `failure` as its error.
    std::vector<std::string> batch_jobs() const;  // names in the order submitted
    void set_batch_job_state(const std::string& name, std::string_view state, size_t answered = SIZE_MAX,
                             std::string failure = "");

  private:
    struct BatchJob {
        std::string name;
        std::string state = "BATCH_STATE_PENDING";
        std::vector<Json> requests;  // {"request", "metadata"} as sent
        size_t answered = SIZE_MAX;
        std::string failure;
        bool from_file = false;
    };
    // Answers a Batch API or Files API request; false for any other request.
    bool serve_batch_api(const RecordedRequest& request, ScriptedAnswer& answer);
    // The finished job's answer to each request, in order: {"response"} or {"error"}.
    static std::vector<Json> job_answers(const BatchJob& job, const Responder& responder);

    ScriptedAnswer next_answer(const RecordedRequest& request);
    // Waits up to `duration`; false when the server is stopping.
    bool wait(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    // Guards everything below; the server's threads and the test share it.
    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::deque<ScriptedAnswer> queue_;
    Responder default_;
    std::vector<RecordedRequest> requests_;
    std::vector<BatchJob> batch_jobs_;
    std::map<std::string, std::string> files_;  // uploaded, by name
    size_t uploads_ = 0;
};

}  // namespace vextora::testing
