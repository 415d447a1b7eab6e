/*
 * Runs an in-process HTTP server that imitates the Gemini API, for single model calls and for
 * batch jobs. Each request is copied into a RecordedRequest and offered to serve_batch_api first;
 * what that declines goes to next_answer, which takes the oldest queued answer or else calls the
 * default responder. Batch requests leave the queue alone, and finished jobs draw their answers
 * from that same responder. The test and the server's threads share the script, recordings, jobs
 * and uploads under mutex_, which is released before a responder runs.
 */
#include "support/fake_gemini_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace vextora::testing {

Json RecordedRequest::json() const {
    return parse_json_text(body);
}

// Follows contents[0].parts[0].text with at(), so a request lacking a step of that path throws
// instead of yielding an empty prompt.
std::string RecordedRequest::prompt() const {
    return json().at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
}

// Names are stored in lower case, so the key is lowered too: "Content-Type" finds "content-type".
std::string RecordedRequest::header(std::string_view name) const {
    std::string key(name);
    // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
    // char parameter.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto found = headers.find(key);
    return found == headers.end() ? std::string() : found->second;
}

Json sample_cluster(std::string_view topic, std::vector<long long> indices) {
    return Json{{"topic", topic},
                {"issue_type", "Complaint"},
                {"criticality", 7},
                {"urgency", 6},
                {"impact", 5},
                {"users_affected_estimate", 10},
                {"confidence", 0.85},
                {"reasoning", "Several users describe the same failure."},
                {"recommended_action", "Reproduce it and ship a fix."},
                {"feedback_indices", indices}};
}

// Builds the response from the inside out: part, content, candidate. Json::array keeps the
// one-element lists arrays, which a bare brace list would not guarantee.
std::string model_text_body(std::string_view text) {
    const Json part = {{"text", text}};
    const Json content = {{"parts", Json::array({part})}, {"role", "model"}};
    const Json candidate = {{"content", content}, {"finishReason", "STOP"}, {"index", 0}};
    return to_json_text(
        Json{{"candidates", Json::array({candidate})},
             {"usageMetadata",
              {{"promptTokenCount", 120}, {"candidatesTokenCount", 80}, {"totalTokenCount", 200}}},
             {"modelVersion", "gemini-2.5-flash"}});
}

// The clusters are serialised twice, once as the answer text and again as a string inside the
// body, so a client has to parse the body, take the text and parse that.
std::string model_answer_body(const Json& clusters) {
    return model_text_body(to_json_text(Json{{"clusters", clusters}}));
}

ScriptedAnswer answer_with_clusters(const Json& clusters) {
    return ScriptedAnswer{.body = model_answer_body(clusters)};
}

ScriptedAnswer answer_with_text(std::string_view text) {
    return ScriptedAnswer{.body = model_text_body(text)};
}

ScriptedAnswer service_error(int code, std::string_view status, std::string_view message) {
    return ScriptedAnswer{
        .status = code,
        .body = to_json_text(
            Json{{"error", {{"code", code}, {"message", message}, {"status", status}}}})};
}

// The wait is given only in the error's details. A test that also wants a Retry-After header has
// to add it to the answer's headers.
ScriptedAnswer busy_with_retry_info(std::string_view retry_delay) {
    const Json detail = {{"@type", "type.googleapis.com/google.rpc.RetryInfo"},
                         {"retryDelay", retry_delay}};
    return ScriptedAnswer{
        .status = 429,
        .body = to_json_text(Json{{"error",
                                   {{"code", 429},
                                    {"message", "Quota exceeded for requests per minute."},
                                    {"status", "RESOURCE_EXHAUSTED"},
                                    {"details", Json::array({detail})}}}})};
}

// The status stays 200 and the candidates key is absent, so promptFeedback is the only sign of the
// block.
ScriptedAnswer blocked_prompt(std::string_view block_reason) {
    return ScriptedAnswer{.body =
                              to_json_text(Json{{"promptFeedback", {{"blockReason", block_reason}}},
                                                {"usageMetadata", {{"promptTokenCount", 120}}}})};
}

ScriptedAnswer candidate_without_text(std::string_view finish_reason) {
    const Json candidate = {{"finishReason", finish_reason}, {"index", 0}};
    return ScriptedAnswer{.body = to_json_text(Json{{"candidates", Json::array({candidate})}})};
}

// Sets the default answer and the routes before the thread starts, so no request can arrive ahead
// of them. The handlers capture this, so the object must stay at its address while the server
// runs.
FakeGeminiServer::FakeGeminiServer() : server_(std::make_unique<httplib::Server>()) {
    default_ = [](const RecordedRequest&) {
        return service_error(500, "INTERNAL",
                             "The fake server has no answer scripted for this request.");
    };
    // Runs on the server's threads, so it touches shared state only through methods that lock
    // mutex_.
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers) {
            std::string key = name;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // emplace does not overwrite, so a header sent more than once is recorded with a
            // single value.
            recorded.headers.emplace(key, value);
        }
        // Batch traffic is tried first so that submitting or polling a job never uses up an answer
        // queued for a model call.
        if (ScriptedAnswer batch; serve_batch_api(recorded, batch)) {
            response.status = batch.status;
            for (const auto& [name, value] : batch.headers) response.set_header(name, value);
            response.set_content(batch.body, batch.content_type);
            return;
        }
        const ScriptedAnswer answer = next_answer(recorded);
        // A false wait means the server is stopping; the scripted answer is then dropped so that
        // the destructor need not sit out the delay.
        if (answer.delay.count() > 0 && !wait(answer.delay)) return;
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        // Also catches 0 pieces, which would otherwise divide by zero below.
        if (answer.pieces <= 1) {
            response.set_content(answer.body, answer.content_type);
            return;
        }
        // The provider is called after this handler has returned and answer is gone, so it shares
        // ownership of the body.
        const auto body = std::make_shared<const std::string>(answer.body);
        // Rounds up, so pieces is an upper limit: 10 bytes in 4 pieces go out as 3, 3, 3 and 1,
        // while 5 bytes in 4 pieces go out as 2, 2 and 1.
        const size_t piece = (body->size() + answer.pieces - 1) / answer.pieces;
        const auto pause = answer.pause;
        response.set_chunked_content_provider(
            answer.content_type,
            [this, body, piece, pause](size_t offset, httplib::DataSink& sink) {
                // The offset is the number of bytes already sent. An empty body ends here on the
                // first call.
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // No pause comes before the first piece. Returning false aborts the transfer when
                // the server is stopping.
                if (offset > 0 && !wait(pause)) return false;
                return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
            });
    };
    // One request per connection, so no idle connection keeps a server thread occupied.
    server_->set_keep_alive_max_count(1);
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    // Binding happens here rather than on the thread, so the port is known before base_url() can
    // be called.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake Gemini server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the loop runs, so the server must be running before the
    // destructor could ever be reached.
    for (int tries = 0; !server_->is_running(); ++tries) {
        if (tries == 10000) {
            server_->stop();
            // The destructor does not run when a constructor throws, and destroying a joinable
            // std::thread would terminate the process.
            thread_.join();
            throw std::runtime_error("the fake Gemini server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The waits must be cut before stop() and join(), because a handler still sleeping through its
// delay would hold up the join. Setting the flag under the mutex ensures that a thread about to
// wait cannot miss the notification.
FakeGeminiServer::~FakeGeminiServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeGeminiServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGeminiServer::answer_with(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void FakeGeminiServer::answer_by_default(ScriptedAnswer answer) {
    answer_by_default([answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

// The responder is looked up when an answer is due, so a replacement also applies to batch jobs
// submitted earlier. It runs on a server thread and may run for several requests at once.
void FakeGeminiServer::answer_by_default(Responder responder) {
    std::lock_guard lock(mutex_);
    default_ = std::move(responder);
}

// Returns a copy, so the test can go through it while further requests are being recorded.
std::vector<RecordedRequest> FakeGeminiServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Records the request before choosing its answer, so a request is visible in requests() even while
// its answer is delayed.
ScriptedAnswer FakeGeminiServer::next_answer(const RecordedRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!queue_.empty()) {
            ScriptedAnswer answer = std::move(queue_.front());
            queue_.pop_front();
            return answer;
        }
        // Copied so that it can run without the lock: a responder may then call requests() or
        // answer_with(), which would deadlock on a mutex already held.
        responder = default_;
    }
    return responder(request);
}

// wait_for returns the predicate's value, so the negation gives true after the full time and false
// on stopping. The predicate keeps spurious wakeups from ending the wait early, and the mutex is
// free meanwhile for other requests.
bool FakeGeminiServer::wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

std::vector<std::string> FakeGeminiServer::batch_jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const BatchJob& job : batch_jobs_) names.push_back(job.name);
    return names;
}

// The state is stored unchecked, and any text other than the pending and running states counts as
// finished. Each call replaces answered and failure too, so leaving them out resets them to all
// answered and no failure.
void FakeGeminiServer::set_batch_job_state(const std::string& name, std::string_view state,
                                           size_t answered, std::string failure) {
    std::lock_guard lock(mutex_);
    for (BatchJob& job : batch_jobs_) {
        if (job.name != name) continue;
        job.state = state;
        job.answered = answered;
        job.failure = std::move(failure);
        return;
    }
    throw std::invalid_argument("no batch job named " + name);
}

// Replays each answered request through the responder as if it had been sent alone. With 3
// requests and answered at 2, the first two get a response and the third an error. Only the body
// of the responder's answer is used, and it must be JSON; status, headers and delay play no part.
std::vector<Json> FakeGeminiServer::job_answers(const BatchJob& job, const Responder& responder) {
    std::vector<Json> answers;
    for (size_t i = 0; i < job.requests.size(); ++i) {
        if (i < job.answered) {
            RecordedRequest alone;
            alone.method = "POST";
            alone.path = "/v1beta/models/gemini-2.5-flash:generateContent";
            alone.target = alone.path;
            alone.body = to_json_text(job.requests[i].at("request"));
            answers.push_back(Json{{"response", parse_json_text(responder(alone).body)}});
        } else {
            answers.push_back(
                Json{{"error",
                      {{"code", 4},
                       {"message", "The request was not answered before the job ended."}}}});
        }
    }
    return answers;
}

// Sorts the request into one of five kinds and declines the rest before recording them, since
// next_answer records those itself. Uploads and submissions are answered entirely under the lock;
// looks and downloads copy the job there and build their answer after it is released.
bool FakeGeminiServer::serve_batch_api(const RecordedRequest& request, ScriptedAnswer& answer) {
    constexpr std::string_view kSubmit = ":batchGenerateContent";
    constexpr std::string_view kJobs = "/v1beta/batches/";
    constexpr std::string_view kUploadStart = "/upload/v1beta/files";
    constexpr std::string_view kUploadSession = "/upload-session/";
    constexpr std::string_view kDownload = "/download/v1beta/";
    // The size check keeps the subtraction from wrapping around on a path shorter than the suffix.
    const bool submit =
        request.method == "POST" && request.path.size() > kSubmit.size() &&
        request.path.compare(request.path.size() - kSubmit.size(), kSubmit.size(), kSubmit) == 0;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    const bool look = request.method == "GET" && request.path.rfind(kJobs, 0) == 0;
    const bool upload_start = request.method == "POST" && request.path == kUploadStart;
    const bool upload = request.method == "POST" && request.path.rfind(kUploadSession, 0) == 0;
    const bool download = request.method == "GET" && request.path.rfind(kDownload, 0) == 0;
    if (!submit && !look && !upload_start && !upload && !download) return false;
    // Counts are sent as strings, the way Google's JSON writes 64-bit integers. For 5 requests
    // with answered at 3, a finished job reports 3 successful, 2 failed and 0 pending; an
    // unfinished one reports 5 pending. min caps the SIZE_MAX default at the real count.
    const auto stats = [](const BatchJob& job, bool finished) {
        const size_t count = job.requests.size();
        const size_t answered = finished ? std::min(job.answered, count) : 0;
        return Json{{"requestCount", std::to_string(count)},
                    {"successfulRequestCount", std::to_string(answered)},
                    {"failedRequestCount", std::to_string(finished ? count - answered : 0)},
                    {"pendingRequestCount", std::to_string(finished ? 0 : count)}};
    };
    const auto is_finished = [](const BatchJob& job) {
        return job.state != "BATCH_STATE_PENDING" && job.state != "BATCH_STATE_RUNNING";
    };
    constexpr const char* kBatchType =
        "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatch";
    // Filled under the lock and used after it, so a state change by the test cannot alter a job
    // halfway through its answer.
    Responder responder;
    BatchJob job;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The session number ties the two upload steps together: the first start hands out
        // /upload-session/1, and the body posted there is stored as files/input-1. base_url()
        // takes no lock, so it can be called here.
        if (upload_start) {
            answer.headers["X-Goog-Upload-URL"] =
                base_url() + std::string(kUploadSession) + std::to_string(++uploads_);
            answer.body = "{}";
            return true;
        }
        if (upload) {
            const std::string name = "files/input-" + request.path.substr(kUploadSession.size());
            files_[name] = request.body;
            answer.body =
                to_json_text(Json{{"file", {{"name", name}, {"mimeType", "application/jsonl"}}}});
            return true;
        }
        if (download) {
            // "/download/v1beta/files/output-1:download"
            const std::string rest = request.path.substr(kDownload.size());
            const std::string name = rest.substr(0, rest.find(':'));
            // Reverses the naming used for responsesFile below: files/output-job-1 leads back to
            // batches/job-1.
            const std::string job_name =
                "batches/" + name.substr(std::string_view("files/output-").size());
            const auto found =
                std::find_if(batch_jobs_.begin(), batch_jobs_.end(),
                             [&](const BatchJob& known) { return known.name == job_name; });
            if (found == batch_jobs_.end()) {
                answer.status = 404;
                answer.body =
                    to_json_text(Json{{"error", {{"code", 404}, {"message", "File not found."}}}});
                return true;
            }
            job = *found;
            responder = default_;
        } else if (submit) {
            BatchJob created;
            // Jobs are never removed, so the count gives unique names: job-1, job-2 and so on.
            created.name = "batches/job-" + std::to_string(batch_jobs_.size() + 1);
            const Json input = request.json().at("batch").at("inputConfig");
            if (input.contains("fileName")) {
                created.from_file = true;
                const std::string& lines = files_.at(input.at("fileName").get<std::string>());
                size_t start = 0;
                // A line is read only up to its newline, so the last line needs one as well.
                for (size_t end = lines.find('\n'); end != std::string::npos;
                     start = end + 1, end = lines.find('\n', start)) {
                    const Json line =
                        parse_json_text(std::string_view(lines).substr(start, end - start));
                    // Brings a file line into the shape of an inline request, with its key under
                    // metadata, so the code below can treat both kinds alike.
                    created.requests.push_back(Json{{"request", line.at("request")},
                                                    {"metadata", {{"key", line.at("key")}}}});
                }
            } else {
                for (const Json& item : input.at("requests").at("requests"))
                    created.requests.push_back(item);
            }
            batch_jobs_.push_back(created);
            answer.body = to_json_text(Json{{"name", created.name},
                                            {"metadata",
                                             {{"@type", kBatchType},
                                              {"name", created.name},
                                              {"state", created.state},
                                              {"batchStats", stats(created, false)}}}});
            return true;
        } else {
            // Drops only the version prefix: /v1beta/batches/job-1 becomes batches/job-1, the form
            // in which jobs are named.
            const std::string name = request.path.substr(std::string_view("/v1beta/").size());
            const auto found =
                std::find_if(batch_jobs_.begin(), batch_jobs_.end(),
                             [&](const BatchJob& known) { return known.name == name; });
            if (found == batch_jobs_.end()) {
                answer.status = 404;
                answer.body = to_json_text(Json{
                    {"error",
                     {{"code", 404}, {"message", "Batch not found."}, {"status", "NOT_FOUND"}}}});
                return true;
            }
            job = *found;
            responder = default_;
        }
    }
    // Runs without the lock because the responder may call back into this server. The answers are
    // worked out anew for each look or download, so they follow the default responder of that
    // moment.
    const std::vector<Json> answers =
        is_finished(job) ? job_answers(job, responder) : std::vector<Json>{};
    if (download) {
        for (size_t i = 0; i < answers.size(); ++i) {
            Json line = answers[i];
            // The key lets the client match a line to its request. Jobs sent as a file always have
            // one, set at submission.
            line["key"] = job.requests[i].at("metadata").at("key");
            answer.body += to_json_text(line) + "\n";
        }
        answer.content_type = "application/jsonl";
        return true;
    }
    Json operation = {{"name", job.name},
                      {"metadata",
                       {{"@type", kBatchType},
                        {"name", job.name},
                        {"state", job.state},
                        {"batchStats", stats(job, is_finished(job))}}},
                      {"done", is_finished(job)}};
    if (is_finished(job)) {
        Json output = {
            {"@type",
             "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatchOutput"}};
        // A job answers the way it was sent: a file job gives only the name of a file to download,
        // an inline job carries its answers here, each with its request's metadata.
        if (job.from_file) {
            output["responsesFile"] =
                "files/output-" + job.name.substr(std::string_view("batches/").size());
        } else {
            Json items = Json::array();
            for (size_t i = 0; i < answers.size(); ++i) {
                Json item = answers[i];
                item["metadata"] = job.requests[i].at("metadata");
                items.push_back(std::move(item));
            }
            output["inlinedResponses"] = {{"inlinedResponses", std::move(items)}};
        }
        operation["response"] = std::move(output);
        // The error stands beside the response, and only when a failure text was set; the state
        // alone does not add one.
        if (!job.failure.empty()) operation["error"] = {{"code", 13}, {"message", job.failure}};
    }
    answer.body = to_json_text(operation);
    return true;
}

}  // namespace vextora::testing
