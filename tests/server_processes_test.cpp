// Two team server processes on one database, as a team runs them behind one proxy: they share the
// sessions and the queue of analyses, each job is run by one worker of one process, and when a
// process is killed in the middle of a job, the other one fails that job once its worker has been
// silent too long: the job is never lost and never run a second time. The real `vextora server`
// runs twice in child processes against the fake Gemini server on loopback, on the store the test
// process runs on (the SQLite file of one app root, or PostgreSQL).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <gtest/gtest.h>

#include "app/team_accounts.h"
#include "core/storage/database.h"
#include "support/fake_gemini_server.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using std::chrono::milliseconds;
using testing::BackgroundProcess;
using testing::FakeGeminiServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;

constexpr const char* kPassword = "a long passphrase";
constexpr int kSilenceLimitSeconds = 4;
// Three texts to a request, each answered after a while: with the two-second pause between
// requests, a job of six texts runs about five seconds.
constexpr size_t kBatchSize = 3;
constexpr milliseconds kAnswerDelay{1200};

// Two uploads of six texts each, every text on a subject of its own.
const std::vector<std::string> kFirstFile = {
    "The app crashes every time I open the camera to scan a receipt.",
    "Dark mode would be lovely for reading at night.",
    "Syncing between my phone and tablet takes several minutes.",
    "I was charged twice for the annual subscription this month.",
    "The search never finds notes that I wrote last week.",
    "Please add a widget for the home screen.",
};
const std::vector<std::string> kSecondFile = {
    "Push notifications arrive hours after the event happened.",
    "The login page rejects my password although it is correct.",
    "Exporting a report as a spreadsheet produces garbled characters.",
    "Battery drains quickly whenever location tracking is enabled.",
    "The onboarding tutorial cannot be skipped and repeats on every start.",
    "Fonts are far too small on large tablets and cannot be resized.",
};

std::string csv_of(const std::vector<std::string>& texts) {
    std::string csv = "feedback\n";
    for (const std::string& text : texts) csv += text + "\n";
    return csv;
}

// Whether the request's prompt holds the text, on its "[i] text" line.
bool asks_about(const RecordedRequest& request, const std::string& text) {
    return request.prompt().find("] " + text + "\n") != std::string::npos;
}

// How many requests asked about the text, over every run of both processes.
size_t times_asked(const std::vector<RecordedRequest>& requests, const std::string& text) {
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) { return asks_about(r, text); }));
}

// One `vextora server` process of the test, on a port of its own choosing.
class ServerProcess {
  public:
    ServerProcess(const std::string& name, const fs::path& root, const std::map<std::string, std::string>& environment)
        : output_(root / (name + ".log")),
          process_({testing::vextora_executable(), "server", "--listen", "127.0.0.1:0", "--workers", "1",
                    "--silent-worker-limit", std::to_string(kSilenceLimitSeconds)},
                   environment, output_) {
        // The start line names the port.
        const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
        for (int round = 0; round < 600 && port_ == 0 && !process_.ended(); ++round) {
            std::smatch match;
            const std::string said = testing::read_text(output_);
            if (std::regex_search(said, match, listening)) {
                port_ = std::stoi(match[1]);
            } else {
                std::this_thread::sleep_for(milliseconds(50));
            }
        }
        if (port_ == 0) throw std::runtime_error(name + " did not start: " + testing::read_text(output_));
    }

    int pid() const { return process_.pid(); }
    bool kill_now() { return process_.kill_now(); }

    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(std::chrono::seconds(60));
        return client;
    }

  private:
    fs::path output_;
    BackgroundProcess process_;
    int port_ = 0;
};

// A signed-in browser's cookie and token, good for either process.
struct Session {
    std::string cookie;
    std::string csrf_token;
    httplib::Headers headers() const { return {{"Cookie", cookie}, {"X-CSRF-Token", csrf_token}}; }
};

Session sign_in(const ServerProcess& server, const std::string& name) {
    auto answer = server.client().Post("/api/login", Json::array({name, kPassword}).dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("sign-in refused");
    const std::string set_cookie = answer->get_header_value("Set-Cookie");
    return Session{set_cookie.substr(0, set_cookie.find(';')), Json::parse(answer->body).value("csrf_token", "")};
}

Json call(const ServerProcess& server, const Session& session, const std::string& operation, const Json& arguments) {
    auto answer = server.client().Post(("/api/" + operation).c_str(), session.headers(), arguments.dump(),
                                       "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << operation << ": " << (answer ? answer->body : "no answer");
    return answer ? Json::parse(answer->body) : Json(nullptr);
}

std::string uploaded(const ServerProcess& server, const Session& session, const std::string& name,
                     const std::string& content) {
    const httplib::MultipartFormDataItems items = {{"file", content, name, "text/csv"}};
    auto answer = server.client().Post("/upload", session.headers(), items);
    if (!answer || answer->status != 200) throw std::runtime_error("upload refused");
    return Json::parse(answer->body).value("file_id", "");
}

Json finished_job(const ServerProcess& server, const Session& session, const std::string& job_id) {
    for (int round = 0; round < 600; ++round) {
        Json job = call(server, session, "get_job", Json::array({job_id}));
        if (!job.is_object() || (job["state"] != "queued" && job["state"] != "running")) return job;
        std::this_thread::sleep_for(milliseconds(100));
    }
    ADD_FAILURE() << "the job did not end";
    return nullptr;
}

// The process id in the name of the worker that claimed the job ("{pid}-{token}-{n}").
int worker_process_of(const std::string& job_id) {
    for (int round = 0; round < 200; ++round) {
        const std::string worker = testing::query_value("SELECT coalesce(worker, '') FROM server_jobs WHERE id = ?", {job_id});
        if (!worker.empty()) return std::stoi(worker.substr(0, worker.find('-')));
        std::this_thread::sleep_for(milliseconds(50));
    }
    return -1;
}

TEST(ServerProcesses, ShareOneQueueAndAKilledProcesssJobIsFailedNeverRunTwice) {
    ::signal(SIGPIPE, SIG_IGN);  // the fake server may answer a killed process
    testing::TempAppRoot root;
    init_db();
    add_account("ana", kPassword, AccountRole::analyst);
    FakeGeminiServer model;
    model.answer_by_default([](const RecordedRequest& request) {
        long long texts = 0;
        for (const auto* file : {&kFirstFile, &kSecondFile}) {
            texts += std::count_if(file->begin(), file->end(), [&](const std::string& t) { return asks_about(request, t); });
        }
        std::vector<long long> indices;
        for (long long i = 0; i < texts; ++i) indices.push_back(i);
        ScriptedAnswer answer = testing::answer_with_clusters(Json::array({testing::sample_cluster("A topic", indices)}));
        answer.delay = kAnswerDelay;
        return answer;
    });
    // Both processes serve the one app root (its uploads) and the database of the test's store.
    const std::map<std::string, std::string> environment = {{"VEXTORA_HOME", root.path().string()},
                                                             {"GEMINI_API_KEY", "test-key"},
                                                             {"GEMINI_API_BASE_URL", model.base_url()},
                                                             {"BATCH_SIZE", std::to_string(kBatchSize)}};
    std::vector<std::unique_ptr<ServerProcess>> servers;
    servers.push_back(std::make_unique<ServerProcess>("first", root.path(), environment));
    servers.push_back(std::make_unique<ServerProcess>("second", root.path(), environment));

    // A session made by one process is good at the other: sessions live in the database.
    const Session ana = sign_in(*servers[0], "ana");
    const std::string first_file = uploaded(*servers[0], ana, "first.csv", csv_of(kFirstFile));
    const std::string second_file = uploaded(*servers[1], ana, "second.csv", csv_of(kSecondFile));
    const std::string first_job = call(*servers[0], ana, "analyze_file", Json::array({first_file})).value("job_id", "");
    const std::string second_job =
        call(*servers[1], ana, "analyze_file", Json::array({second_file})).value("job_id", "");
    ASSERT_FALSE(first_job.empty());
    ASSERT_FALSE(second_job.empty());

    // Each process's one worker takes one of the two jobs.
    const int first_worker = worker_process_of(first_job);
    const int second_worker = worker_process_of(second_job);
    ASSERT_NE(first_worker, second_worker);
    const size_t killed = servers[0]->pid() == first_worker ? 0 : 1;
    ASSERT_EQ((killed == 0 ? servers[0] : servers[1])->pid(), first_worker);
    const ServerProcess& survivor = *servers[1 - killed];

    // The first job's process is killed once its first request has been answered.
    for (int round = 0; round < 600 && times_asked(model.requests(), kFirstFile[0]) == 0; ++round) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(times_asked(model.requests(), kFirstFile[0]), 1u);
    std::this_thread::sleep_for(kAnswerDelay + milliseconds(400));
    ASSERT_TRUE(servers[killed]->kill_now());

    // The other process finishes its own job, then fails the abandoned one: never queued again.
    EXPECT_EQ(finished_job(survivor, ana, second_job)["state"], "done");
    const Json abandoned = finished_job(survivor, ana, first_job);
    EXPECT_EQ(abandoned["state"], "failed") << abandoned;
    EXPECT_NE(abandoned["result"].value("message", "").find("stopped before it ended"), std::string::npos);
    const std::vector<RecordedRequest> before_again = model.requests();
    for (const std::string& text : kSecondFile) EXPECT_EQ(times_asked(before_again, text), 1u) << text;
    for (const std::string& text : kFirstFile) EXPECT_LE(times_asked(before_again, text), 1u) << text;

    // Analysed again, the file is finished from where the killed run stopped: what was answered
    // before comes from the cache, so every text has been asked about exactly once.
    const std::string again = call(survivor, ana, "analyze_file", Json::array({first_file})).value("job_id", "");
    EXPECT_EQ(finished_job(survivor, ana, again)["state"], "done");
    const std::vector<RecordedRequest> all = model.requests();
    for (const std::string& text : kFirstFile) EXPECT_EQ(times_asked(all, text), 1u) << text;
}

}  // namespace
}  // namespace vextora
