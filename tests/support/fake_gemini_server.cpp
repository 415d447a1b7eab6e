#include "support/fake_gemini_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace vextora::testing {

Json RecordedRequest::json() const {
    return parse_json_text(body);
}

std::string RecordedRequest::prompt() const {
    return json().at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
}

std::string RecordedRequest::header(std::string_view name) const {
    std::string key(name);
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

ScriptedAnswer busy_with_retry_info(std::string_view retry_delay) {
    const Json detail = {{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", retry_delay}};
    return ScriptedAnswer{
        .status = 429,
        .body = to_json_text(Json{{"error",
                                   {{"code", 429},
                                    {"message", "Quota exceeded for requests per minute."},
                                    {"status", "RESOURCE_EXHAUSTED"},
                                    {"details", Json::array({detail})}}}})};
}

ScriptedAnswer blocked_prompt(std::string_view block_reason) {
    return ScriptedAnswer{.body =
                              to_json_text(Json{{"promptFeedback", {{"blockReason", block_reason}}},
                                                {"usageMetadata", {{"promptTokenCount", 120}}}})};
}

ScriptedAnswer candidate_without_text(std::string_view finish_reason) {
    const Json candidate = {{"finishReason", finish_reason}, {"index", 0}};
    return ScriptedAnswer{.body = to_json_text(Json{{"candidates", Json::array({candidate})}})};
}

FakeGeminiServer::FakeGeminiServer() : server_(std::make_unique<httplib::Server>()) {
    default_ = [](const RecordedRequest&) {
        return service_error(500, "INTERNAL",
                             "The fake server has no answer scripted for this request.");
    };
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
            recorded.headers.emplace(key, value);
        }
        int batch_status = 0;
        std::string batch_body;
        if (serve_batch_api(recorded, batch_status, batch_body)) {
            response.status = batch_status;
            response.set_content(batch_body, "application/json");
            return;
        }
        const ScriptedAnswer answer = next_answer(recorded);
        if (answer.delay.count() > 0 && !wait(answer.delay)) return;
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (answer.pieces <= 1) {
            response.set_content(answer.body, answer.content_type);
            return;
        }
        const auto body = std::make_shared<const std::string>(answer.body);
        const size_t piece = (body->size() + answer.pieces - 1) / answer.pieces;
        const auto pause = answer.pause;
        response.set_chunked_content_provider(
            answer.content_type,
            [this, body, piece, pause](size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                if (offset > 0 && !wait(pause)) return false;
                return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
            });
    };
    server_->set_keep_alive_max_count(1);
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake Gemini server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the loop runs, so the server must be running before the
    // destructor could ever be reached.
    for (int tries = 0; !server_->is_running(); ++tries) {
        if (tries == 10000) {
            server_->stop();
            thread_.join();
            throw std::runtime_error("the fake Gemini server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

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

void FakeGeminiServer::answer_by_default(Responder responder) {
    std::lock_guard lock(mutex_);
    default_ = std::move(responder);
}

std::vector<RecordedRequest> FakeGeminiServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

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
        responder = default_;
    }
    return responder(request);
}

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

void FakeGeminiServer::set_batch_job_state(const std::string& name, std::string_view state, size_t answered,
                                           std::string failure) {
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

bool FakeGeminiServer::serve_batch_api(const RecordedRequest& request, int& status, std::string& body) {
    constexpr std::string_view kSubmit = ":batchGenerateContent";
    constexpr std::string_view kJobs = "/v1beta/batches/";
    const bool submit = request.method == "POST" && request.path.size() > kSubmit.size() &&
                        request.path.compare(request.path.size() - kSubmit.size(), kSubmit.size(), kSubmit) == 0;
    const bool look = request.method == "GET" && request.path.rfind(kJobs, 0) == 0;
    if (!submit && !look) return false;
    const auto stats = [](const BatchJob& job, bool finished) {
        const size_t count = job.requests.size();
        const size_t answered = finished ? std::min(job.answered, count) : 0;
        return Json{{"requestCount", std::to_string(count)},
                    {"successfulRequestCount", std::to_string(answered)},
                    {"failedRequestCount", std::to_string(finished ? count - answered : 0)},
                    {"pendingRequestCount", std::to_string(finished ? 0 : count)}};
    };
    Responder responder;
    BatchJob job;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (submit) {
            BatchJob created;
            created.name = "batches/job-" + std::to_string(batch_jobs_.size() + 1);
            const Json sent = request.json().at("batch").at("inputConfig").at("requests").at("requests");
            for (const Json& item : sent) created.requests.push_back(item);
            batch_jobs_.push_back(created);
            status = 200;
            body = to_json_text(Json{{"name", created.name},
                                     {"metadata",
                                      {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatch"},
                                       {"name", created.name},
                                       {"state", created.state},
                                       {"batchStats", stats(created, false)}}}});
            return true;
        }
        const std::string name = request.path.substr(std::string_view("/v1beta/").size());
        const auto found = std::find_if(batch_jobs_.begin(), batch_jobs_.end(),
                                        [&](const BatchJob& known) { return known.name == name; });
        if (found == batch_jobs_.end()) {
            status = 404;
            body = to_json_text(Json{{"error", {{"code", 404}, {"message", "Batch not found."}, {"status", "NOT_FOUND"}}}});
            return true;
        }
        job = *found;
        responder = default_;
    }
    const bool finished = job.state != "BATCH_STATE_PENDING" && job.state != "BATCH_STATE_RUNNING";
    Json operation = {{"name", job.name},
                      {"metadata",
                       {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatch"},
                        {"name", job.name},
                        {"state", job.state},
                        {"batchStats", stats(job, finished)}}},
                      {"done", finished}};
    if (finished) {
        Json answers = Json::array();
        for (size_t i = 0; i < job.requests.size(); ++i) {
            Json item = {{"metadata", job.requests[i].at("metadata")}};
            if (i < job.answered) {
                RecordedRequest alone;
                alone.method = "POST";
                alone.path = "/v1beta/models/gemini-2.5-flash:generateContent";
                alone.target = alone.path;
                alone.body = to_json_text(job.requests[i].at("request"));
                item["response"] = parse_json_text(responder(alone).body);
            } else {
                item["error"] = {{"code", 4}, {"message", "The request was not answered before the job ended."}};
            }
            answers.push_back(std::move(item));
        }
        operation["response"] = {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1main.GenerateContentBatchOutput"},
                                 {"inlinedResponses", {{"inlinedResponses", std::move(answers)}}}};
        if (!job.failure.empty()) operation["error"] = {{"code", 13}, {"message", job.failure}};
    }
    status = 200;
    body = to_json_text(operation);
    return true;
}

}  // namespace vextora::testing
