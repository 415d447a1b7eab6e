// The team server as a browser or a script meets it: the real server on a free loopback port of a
// temporary app root, real HTTP with cpp-httplib's client, the real database, analyses on the
// built-in local engine. Accounts: ada (admin), ana and otto (analysts), vic (viewer).
#include "server/team_server.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/api.h"
#include "app/team_accounts.h"
#include "core/config.h"
#include "core/storage/database.h"
#include "platform/crypto.h"
#include "server/operation_roles.h"
#include "server/served_files.h"
#include "server/server_jobs.h"
#include "server/sessions.h"
#include "server/shared_sign_in_throttle.h"
#include "support/fake_gemini_server.h"
#include "support/storage.h"
#include "support/subprocess.h"
#include "support/temp_app_root.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::query_value;
using testing::read_text;
using testing::TempAppRoot;

// Shared by the accounts the tests create. It has to pass the password rule that refuses "short"
// further down.
constexpr const char* kPassword = "a long passphrase";
// Small, so that the oversized upload stays small too.
constexpr std::uintmax_t kUploadLimit = 256 << 10;

std::string example_csv() { return read_text(fs::path(VEXTORA_EXAMPLES_DIR) / "feedback.csv"); }

// A signed-in browser: its session cookie and the token its calls carry.
struct Session {
    // The name and value without the attributes that followed them, ready to go back in a Cookie
    // header.
    std::string cookie;  // "vextora_session=..."
    // Taken from the body of the sign-in answer and sent as X-CSRF-Token; the cookie alone does
    // not authorise an operation.
    std::string csrf_token;
};

// Each test gets a fresh root, database, set of accounts and running server. The server starts in
// SetUp rather than in a constructor, so that the workers() and run_environment() of a derived
// fixture are the ones called.
class TeamServerTest : public ::testing::Test {
  protected:
    void SetUp() override { start_server(workers()); }

    // The analyses run side by side.
    virtual size_t workers() const { return 2; }
    // What the analyses run with.
    virtual RunEnvironment run_environment() { return {}; }

    void TearDown() override { stop_server(); }

    // The order matters: the pages are in place and the database is initialised before accounts
    // are added, and the accounts exist before the server takes its first call. Both virtual hooks
    // have been read by the time the server is built.
    void start_server(size_t workers) {
        install_pages();
        init_db();
        // ada is the one admin, which the "last admin" refusals rely on. ana and otto share a
        // role, so a test can tell a refusal based on who started a job from one based on role.
        for (const auto& [name, role] : {std::pair{"ada", AccountRole::admin}, std::pair{"ana", AccountRole::analyst},
                                         std::pair{"otto", AccountRole::analyst}, std::pair{"vic", AccountRole::viewer}}) {
            add_account(name, kPassword, role);
        }
        TeamServerOptions options;
        // Port 0 lets the system pick a free port, so test programs running at once do not
        // collide; bind() returns the port it got.
        options.port = 0;
        options.upload_limit_bytes = kUploadLimit;
        options.job_workers = workers;
        options.environment = run_environment();
        server_ = std::make_unique<TeamServer>(options);
        // Binding happens on the test's thread, so port_ is known before a client is made. Serving
        // then moves to thread_, leaving this thread free to send requests.
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->listen(); });
    }

    // The pages under the app root, where a start from it finds them, with the developers' tools
    // and an npm package beside them, as in a working copy.
    void install_pages() const {
        const fs::path pages = root_.path() / "frontend";
        fs::create_directories(pages);
        for (const auto& entry : fs::directory_iterator(fs::path(VEXTORA_SOURCE_TREE) / "frontend")) {
            // The working copy's own packages are skipped, whether or not they are installed; one
            // known file takes their place below, which the page test then asks for and must not
            // get.
            if (entry.path().filename() == "node_modules") continue;
            fs::copy(entry.path(), pages / entry.path().filename(), fs::copy_options::recursive);
        }
        root_.write_file("frontend/node_modules/chart.js/dist/chart.umd.js", "// a package's own file");
    }

    void stop_server() {
        // stop() lets listen() return, join() waits until it has, and then the server may be
        // destroyed. Resetting first would pull the object from under its thread, and a
        // std::thread destroyed while still joinable ends the program.
        server_->stop();
        thread_.join();
        server_.reset();
    }

    // Each caller gets a new client and so a new connection; the test about kept connections makes
    // its own instead. The long read timeout leaves room for slow answers on a busy machine.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(std::chrono::seconds(120));
        return c;
    }

    // Signs in through POST /api/login; fails the test when the server refuses.
    Session sign_in(const std::string& name) {
        auto answer = client().Post("/api/login", Json::array({name, kPassword}).dump(), "application/json");
        EXPECT_TRUE(answer);
        // EXPECT_TRUE records a missing answer but does not return, so this line keeps the lines
        // below from reading through an empty result. The caller then gets a session with empty
        // strings.
        if (!answer) return {};
        EXPECT_EQ(answer->status, 200) << answer->body;
        const std::string set_cookie = answer->get_header_value("Set-Cookie");
        // Cuts the header at its first semicolon: "vextora_session=abc; HttpOnly; Path=/" becomes
        // "vextora_session=abc". With no semicolon, find returns npos and the whole header is
        // kept.
        return Session{set_cookie.substr(0, set_cookie.find(';')), Json::parse(answer->body).value("csrf_token", "")};
    }

    static httplib::Headers headers_of(const Session& session) {
        return {{"Cookie", session.cookie}, {"X-CSRF-Token", session.csrf_token}};
    }

    httplib::Result post(const std::string& path, const httplib::Headers& headers, const Json& arguments) const {
        return client().Post(path.c_str(), headers, arguments.dump(), "application/json");
    }

    // An operation's answer, expecting 200.
    Json call(const Session& session, const std::string& operation, const Json& arguments = Json::array()) {
        // Operations take their arguments as a JSON list by position, and an empty list when there
        // are none. Tests that expect a refusal use post() instead, because this method fails the
        // test on a status other than 200.
        auto answer = post("/api/" + operation, headers_of(session), arguments);
        EXPECT_TRUE(answer);
        if (!answer) return nullptr;
        EXPECT_EQ(answer->status, 200) << operation << ": " << answer->body;
        return Json::parse(answer->body);
    }

    httplib::Result upload(const httplib::Headers& headers, const std::string& filename, const std::string& content) {
        // The part is named "file". Its name is passed on exactly as given, so a test can send one
        // with folders in it.
        const httplib::MultipartFormDataItems items = {{"file", content, filename, "text/csv"}};
        return client().Post("/upload", headers, items);
    }

    // The job's final state, asking as a page does until it ends.
    Json finished_job(const Session& session, const std::string& job_id) {
        // 600 rounds with a pause of 200 ms allow about two minutes, plus the time of the calls
        // themselves.
        for (int round = 0; round < 600; ++round) {
            Json job = call(session, "get_job", Json::array({job_id}));
            // An answer that is not an object, such as the null that call() gives when no answer
            // came, ends the wait too. It is tested first, before the state is looked up by name.
            if (!job.is_object() || (job["state"] != "queued" && job["state"] != "running")) return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "The job did not end";
        return nullptr;
    }

    // An analysed upload of the example file, by the analyst of the session.
    std::string analysed_upload(const Session& session) {
        // Goes the whole way through HTTP, so the session has to belong to someone who may upload
        // and analyse; the viewer's test signs in ana for this.
        auto uploaded = upload(headers_of(session), "feedback.csv", example_csv());
        EXPECT_EQ(uploaded->status, 200) << uploaded->body;
        const std::string file_id = Json::parse(uploaded->body).value("file_id", "");
        const Json queued = call(session, "analyze_file", Json::array({file_id}));
        EXPECT_EQ(queued["status"], "queued") << queued;
        const Json job = finished_job(session, queued.value("job_id", ""));
        EXPECT_EQ(job["state"], "done") << job;
        return file_id;
    }

    // Declared first and so destroyed last among these members: the server's pages, data folder
    // and configuration live in this root.
    TempAppRoot root_;
    std::unique_ptr<TeamServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(TeamServerTest, AnAnalystUploadsAnalysesTriagesAndDownloadsAnExport) {
    // Signs in by hand because the cookie's attributes are checked here, and sign_in() cuts them
    // off.
    auto signed_in = client().Post("/api/login", Json::array({"ana", kPassword}).dump(), "application/json");
    ASSERT_EQ(signed_in->status, 200);
    const std::string set_cookie = signed_in->get_header_value("Set-Cookie");
    EXPECT_THAT(set_cookie, HasSubstr("; HttpOnly; SameSite=Strict; Path=/"));
    // This request came over plain HTTP, where a browser would not send a Secure cookie back.
    EXPECT_THAT(set_cookie, Not(HasSubstr("Secure")));
    EXPECT_EQ(Json::parse(signed_in->body)["status"], "success");
    EXPECT_FALSE(signed_in->has_header("Access-Control-Allow-Origin"));
    // Behind a TLS proxy that says so, the cookie is sent over HTTPS only.
    auto behind_proxy = client().Post("/api/login", httplib::Headers{{"X-Forwarded-Proto", "https"}},
                                      Json::array({"ana", kPassword}).dump(), "application/json");
    EXPECT_THAT(behind_proxy->get_header_value("Set-Cookie"), HasSubstr("; Secure"));
    const Session ana = sign_in("ana");
    EXPECT_EQ(call(ana, "get_signed_in_user"), (Json{{"username", "ana"}, {"role", "analyst"}}));
    // Sent with the cookie alone: a reloaded page still has its cookie but has lost the token, and
    // gets the same one back here.
    auto session = client().Get("/api/session", httplib::Headers{{"Cookie", ana.cookie}});
    EXPECT_EQ(Json::parse(session->body)["csrf_token"], ana.csrf_token);

    // Upload and analysis: the same answers as the window's, the run a job of the server.
    auto uploaded = upload(headers_of(ana), "feedback.csv", example_csv());
    ASSERT_EQ(uploaded->status, 200) << uploaded->body;
    const Json upload_answer = Json::parse(uploaded->body);
    EXPECT_EQ(upload_answer["status"], "success");
    EXPECT_EQ(upload_answer["filename"], "feedback.csv");
    const std::string file_id = upload_answer["file_id"];
    EXPECT_TRUE(fs::is_regular_file(DATA_DIR() / "uploads" / "feedback.csv"));
    const Json queued = call(ana, "analyze_file", Json::array({file_id}));
    ASSERT_EQ(queued["status"], "queued") << queued;
    const Json job = finished_job(ana, queued["job_id"]);
    EXPECT_EQ(job["state"], "done");
    EXPECT_EQ(job["started_by"], "ana");
    EXPECT_EQ(job["result"]["status"], "success") << job;
    EXPECT_EQ(call(ana, "get_analysis_progress"), (Json{{"stage", "idle"}}));

    // Triage: the status records who set it; the activity names the user.
    const Json issues = call(ana, "get_issues", Json::array({Json{{"file_id", file_id}}}));
    ASSERT_FALSE(issues.empty());
    const std::string issue_id = issues[0]["id"];
    EXPECT_EQ(call(ana, "mark_issue_status", Json::array({issue_id, "in_progress"})), true);
    // Read straight from the table, so the check does not depend on what the operation chooses to
    // return.
    EXPECT_EQ(query_value("SELECT status_set_by FROM clusters WHERE id = ?", {issue_id}), "ana");
    const Json activities = call(ana, "get_activities");
    ASSERT_FALSE(activities.empty());
    // The newest activity comes first, so index 0 is the status change just made.
    EXPECT_THAT(activities[0]["message"].get<std::string>(), HasSubstr("as in_progress"));
    EXPECT_EQ(activities[0]["user"], "ana");
    // The log is the database's, which every server process on it shares.
    EXPECT_EQ(query_value("SELECT username FROM activity ORDER BY id DESC LIMIT 1"), "ana");
    EXPECT_FALSE(fs::exists(LOG_FILE()));

    // Export: a link to download, the file the export wrote.
    const Json exported = call(ana, "export_csv", Json::array({Json{{"file_id", file_id}}}));
    ASSERT_EQ(exported["status"], "success") << exported;
    const std::string link = exported["download"];
    EXPECT_THAT(link, ::testing::StartsWith("/exports/"));
    auto downloaded = client().Get(link.c_str(), httplib::Headers{{"Cookie", ana.cookie}});
    ASSERT_EQ(downloaded->status, 200);
    EXPECT_THAT(downloaded->get_header_value("Content-Disposition"), HasSubstr("Vextora_Data.csv"));
    // Compares bytes with the file the link leads to: read_text opens it in binary mode, so line
    // endings count as well.
    EXPECT_EQ(downloaded->body, read_text(*export_file_of_link(link)));
    EXPECT_EQ(call(ana, "get_recent_exports")[0]["download"], link);

    // Signing out ends the session on the server: the cookie opens nothing any more.
    EXPECT_EQ(call(ana, "logout"), true);
    // The headers are the ones that worked a moment ago. The answer is 401 rather than 403 because
    // the session itself is gone, not a right of its user.
    EXPECT_EQ(post("/api/get_files", headers_of(ana), Json::array())->status, 401);
    EXPECT_EQ(client().Get(link.c_str(), httplib::Headers{{"Cookie", ana.cookie}})->status, 401);
}

TEST_F(TeamServerTest, AViewerReadsFiltersAndExportsButIsRefusedEveryChange) {
    // ana prepares the file, since a viewer may neither upload nor analyse. It is the single file
    // that the count after the refused calls expects.
    const std::string file_id = analysed_upload(sign_in("ana"));
    const Session vic = sign_in("vic");
    const Json filter{{"file_id", file_id}};
    const Json issues = call(vic, "get_issues", Json::array({filter}));
    ASSERT_FALSE(issues.empty());
    EXPECT_FALSE(call(vic, "get_dashboard_view", Json::array({filter})).empty());
    // An export writes a file on the server but changes no feedback data, so it counts as reading.
    EXPECT_EQ(call(vic, "export_texts_csv", Json::array({filter}))["status"], "success");

    const std::string issue = issues[0]["id"];
    // The file and issue ids are real ones, so a call that slipped past the role check could take
    // effect and would show in the two counts below.
    const struct {
        const char* operation;
        Json arguments;
    } kWrites[] = {
        {"mark_issue_status", Json::array({issue, "resolved"})},
        {"analyze_file", Json::array({file_id})},
        {"cancel_analysis", Json::array({file_id})},
        {"delete_file", Json::array({file_id})},
        {"set_file_columns", Json::array({file_id, Json::object()})},
        {"create_product", Json::array({"Shop"})},
        {"save_settings", Json::array({Json{{"api_key", "AIza-new"}}})},
        {"clear_activities", Json::array()},
    };
    for (const auto& write : kWrites) {
        auto answer = post(std::string("/api/") + write.operation, headers_of(vic), write.arguments);
        EXPECT_EQ(answer->status, 403) << write.operation;
        EXPECT_THAT(Json::parse(answer->body).value("error", ""), HasSubstr("viewer")) << write.operation;
    }
    // Uploads have a path of their own outside /api/, so their role check needs its own test.
    EXPECT_EQ(upload(headers_of(vic), "more.csv", example_csv())->status, 403);
    // The answers alone would not prove that nothing happened. One file remains, ana's, and no
    // issue has left "pending", although "resolved" was asked for.
    EXPECT_EQ(query_value("SELECT count(*) FROM files"), "1");
    EXPECT_EQ(query_value("SELECT count(*) FROM clusters WHERE status <> 'pending'"), "0");
    // An analyst may not change the settings either; an admin may.
    EXPECT_EQ(post("/api/save_settings", headers_of(sign_in("otto")), Json::array({Json::object()}))->status, 403);
    EXPECT_EQ(call(sign_in("ada"), "save_settings", Json::array({Json::object()}))["status"], "success");
}

TEST_F(TeamServerTest, AnAdminManagesTheTeamsAccountsWhichNoOtherRoleMay) {
    const Session ada = sign_in("ada");
    const Json listed = call(ada, "list_users");
    ASSERT_EQ(listed["status"], "success");
    // The order of the accounts counts in this comparison, and so do the fields: an additional
    // one, such as a password hash, would make it fail.
    EXPECT_EQ(listed["users"], Json::parse(R"([{"username":"ada","role":"admin"},{"username":"ana","role":"analyst"},
                                                {"username":"otto","role":"analyst"},{"username":"vic","role":"viewer"}])"));
    for (const char* other : {"ana", "vic"}) {
        EXPECT_EQ(post("/api/list_users", headers_of(sign_in(other)), Json::array())->status, 403) << other;
        EXPECT_EQ(post("/api/add_user", headers_of(sign_in(other)), Json::array({"eve", kPassword, "admin"}))->status,
                  403)
            << other;
    }

    // The rules of the command line's `users` commands, in the page's words.
    static const struct {
        const char* operation;
        Json arguments;
        const char* said;
    } kRefusals[] = {
        {"add_user", Json::array({"nia", "short", "viewer"}), "password"},
        {"add_user", Json::array({"ana", kPassword, "viewer"}), "exists already"},
        {"add_user", Json::array({"nia", kPassword, "owner"}), "admin, analyst or viewer"},
        {"set_user_role", Json::array({"nobody", "viewer"}), "No account is named nobody"},
        {"set_user_role", Json::array({"ada", "viewer"}), "last admin"},
        {"remove_user", Json::array({"ada"}), "last admin"},
    };
    // These refusals come from the rules and not from the role, so the HTTP status is 200, which
    // call() expects, and the error stands in the answer's own status and message.
    for (const auto& refusal : kRefusals) {
        const Json answer = call(ada, refusal.operation, refusal.arguments);
        EXPECT_EQ(answer["status"], "error") << refusal.operation;
        EXPECT_THAT(answer.value("message", ""), HasSubstr(refusal.said)) << refusal.operation;
    }

    EXPECT_EQ(call(ada, "add_user", Json::array({"nia", kPassword, "viewer"}))["status"], "success");
    // This one session is kept through the role change and the removal below. It shows that both
    // reach a user who is already signed in.
    const Session nia = sign_in("nia");
    EXPECT_EQ(call(nia, "get_signed_in_user")["role"], "viewer");
    EXPECT_EQ(call(ada, "set_user_role", Json::array({"nia", "analyst"}))["status"], "success");
    // No new sign-in happened in between, so the role must be looked up again for the call and not
    // remembered from the start of the session.
    EXPECT_EQ(call(nia, "get_signed_in_user")["role"], "analyst");
    EXPECT_EQ(call(ada, "remove_user", Json::array({"nia"}))["status"], "success");
    EXPECT_EQ(post("/api/get_files", headers_of(nia), Json::array())->status, 401);
    const Json activities = call(ada, "get_activities");
    EXPECT_EQ(activities[0]["message"], "Removed the account nia; its sessions ended.");
    EXPECT_EQ(activities[0]["user"], "ada");
    // Searches the whole answer as text, so neither a field name nor a value holding the word gets
    // by.
    EXPECT_THAT(call(ada, "list_users").dump(), Not(HasSubstr("password")));
}

TEST_F(TeamServerTest, CallsWithoutAValidSessionAndTokenAreRefused) {
    const Session ana = sign_in("ana");
    const Session otto = sign_in("otto");
    // An id the server never issued. The case using it also sends the token that belongs to this
    // id, so the refusal can come only from the missing session and not from a wrong token.
    const std::string forged_id = crypto::random_token(32);
    // The expected status tells which check answered: 401 for no valid session, 403 for a missing
    // or foreign token or another origin, 404 for an operation not offered here, 400 for arguments
    // of the wrong shape and 413 for too many bytes. The last case sends 2 << 20, or 2,097,152,
    // characters inside its list.
    const struct {
        const char* name;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
    } kCases[] = {
        {"no session", "/api/get_files", {}, "[]", 401},
        {"a forged session cookie", "/api/get_files",
         {{"Cookie", "vextora_session=" + forged_id}, {"X-CSRF-Token", csrf_token_of(forged_id)}}, "[]", 401},
        {"the stored key used as the cookie", "/api/get_files",
         {{"Cookie", "vextora_session=" + crypto::sha256_hex(ana.cookie.substr(ana.cookie.find('=') + 1))}}, "[]",
         401},
        {"no CSRF token", "/api/get_files", {{"Cookie", ana.cookie}}, "[]", 403},
        {"another session's CSRF token", "/api/get_files",
         {{"Cookie", ana.cookie}, {"X-CSRF-Token", otto.csrf_token}}, "[]", 403},
        {"a page of another site", "/api/get_files",
         {{"Cookie", ana.cookie}, {"X-CSRF-Token", ana.csrf_token}, {"Origin", "https://evil.example"}}, "[]", 403},
        {"an upload without a token", "/upload", {{"Cookie", ana.cookie}}, "", 403},
        {"an unknown operation", "/api/drop_everything", headers_of(ana), "[]", 404},
        {"an internal operation", "/api/_set_env_value", headers_of(ana), R"(["A", "B"])", 404},
        {"a window's dialog", "/api/upload_csv", headers_of(ana), "[]", 404},
        {"arguments that are no list", "/api/get_files", headers_of(ana), R"({"a": 1})", 400},
        {"arguments beyond a megabyte", "/api/get_files", headers_of(ana), "[\"" + std::string(2 << 20, 'x') + "\"]",
         413},
    };
    for (const auto& c : kCases) {
        auto answer = client().Post(c.path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        // A refusal still has a JSON body with an error, so a page can read it the same way as
        // other answers.
        EXPECT_TRUE(Json::parse(answer->body).contains("error")) << c.name;
    }
    // A wrong password neither signs in nor tells which part was wrong.
    auto refused = client().Post("/api/login", R"(["ana", "not the passphrase"])", "application/json");
    EXPECT_EQ(refused->status, 401);
    EXPECT_FALSE(refused->has_header("Set-Cookie"));
}

TEST_F(TeamServerTest, RepeatedWrongPasswordsMakeTheNameWaitInEveryServerProcess) {
    // The first five attempts are each checked and answered 401; the wait applies from the attempt
    // after them, which is answered 429.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto refused = client().Post("/api/login", Json::array({"ana", "not the password"}).dump(), "application/json");
        EXPECT_EQ(refused->status, 401) << attempt;
    }
    // The count is a row in the database and not the memory of one server, which lets several
    // processes share it.
    EXPECT_EQ(query_value("SELECT failures FROM sign_in_failures WHERE username = 'ana'"), "5");
    // The fifth failure earned a wait of a second; lengthened here, so that a slow test machine
    // cannot outwait it. The right password now waits too, here and at any other process.
    testing::query_rows("UPDATE sign_in_failures SET next_attempt = next_attempt + 60");
    auto waiting = client().Post("/api/login", Json::array({"ana", kPassword}).dump(), "application/json");
    EXPECT_EQ(waiting->status, 429);
    EXPECT_THAT(Json::parse(waiting->body).value("error", ""), HasSubstr("try again in"));
    // A new throttle object has seen none of the attempts, as in another process, so what it knows
    // comes from the database. otto's zero shows that the wait belongs to one name and not to the
    // whole team.
    EXPECT_GT(SharedSignInThrottle().wait_for("ana").count(), 0);
    EXPECT_EQ(SharedSignInThrottle().wait_for("otto").count(), 0);
    // The wait over, a success forgets the failures.
    testing::query_rows("UPDATE sign_in_failures SET next_attempt = 0");
    sign_in("ana");
    EXPECT_EQ(query_value("SELECT count(*) FROM sign_in_failures"), "0");
}

TEST_F(TeamServerTest, ARefusedCallLeavesNothingOnItsConnectionForTheNextCall) {
    // A browser keeps its connection open between calls: a call refused before its body was read
    // must not leave that body to be taken for the start of the next request.
    const Session vic = sign_in("vic");
    // One client for the whole test, with keep-alive on, unlike the fresh one that client()
    // returns. On separate connections, leftover bytes could not reach the next request.
    httplib::Client browser("127.0.0.1", port_);
    browser.set_keep_alive(true);
    // These are 16 bytes: ["some-file-id"]. Left unread, they would stand before the next
    // request's first line and spoil it.
    const std::string refused_body = Json::array({"some-file-id"}).dump();
    // From the second round on, the refused call also follows a served one on the same connection,
    // so both orders are covered.
    for (int round = 0; round < 3; ++round) {
        auto refused = browser.Post("/api/delete_file", headers_of(vic), refused_body, "application/json");
        ASSERT_TRUE(refused) << round;
        EXPECT_EQ(refused->status, 403) << round;
        auto next = browser.Post("/api/get_files", headers_of(vic), "[]", "application/json");
        ASSERT_TRUE(next) << round;
        EXPECT_EQ(next->status, 200) << round << ": " << next->body;
    }
}

TEST_F(TeamServerTest, TheDashboardGoesCompressedToABrowserThatTakesIt) {
    const Session ana = sign_in("ana");
    const std::string file_id = analysed_upload(ana);
    const std::string arguments = Json::array({Json{{"file_id", file_id}}}).dump();
    httplib::Headers as_browser = headers_of(ana);
    // Several encodings are offered, as browsers do; the check below expects gzip to be picked.
    as_browser.emplace("Accept-Encoding", "gzip, deflate, br");
    httplib::Headers without = headers_of(ana);
    // Asks outright for no encoding, so that the uncompressed case does not depend on what the
    // client library would send by default.
    without.emplace("Accept-Encoding", "identity");

    auto compressed = client().Post("/api/get_dashboard_view", as_browser, arguments, "application/json");
    auto plain = client().Post("/api/get_dashboard_view", without, arguments, "application/json");
    ASSERT_EQ(compressed->status, 200);
    ASSERT_EQ(plain->status, 200);
    EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "gzip");
    // Tells a cache between server and browser to keep the two forms apart, so a client that
    // cannot unpack gzip is not handed the compressed one.
    EXPECT_EQ(compressed->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    // The client unpacks what it receives, as a browser does: the same answer either way.
    EXPECT_EQ(Json::parse(compressed->body), Json::parse(plain->body));
    // The figures inside the dashboard answer must equal those of the separate operation for the
    // same filter.
    EXPECT_EQ(Json::parse(plain->body)["kpi"], call(ana, "get_kpi", Json::array({Json{{"file_id", file_id}}})));
}

TEST_F(TeamServerTest, UploadNamesAndExportLinksStayInTheirFolders) {
    const Session ana = sign_in("ana");
    // The folders in the sent name are dropped: "../../data/data.db" is stored as "data.db" among
    // the uploads, and the real database keeps its place.
    const Json first = Json::parse(upload(headers_of(ana), "../../data/data.db", "text\nThe app crashes on start\n")->body);
    ASSERT_EQ(first["status"], "success") << first;
    EXPECT_EQ(first["filename"], "data.db");
    // Backslashes separate folders too, even where the server's own system does not treat them so.
    // The leading dot becomes an underscore, so ".env" cannot turn into a hidden or settings file.
    const Json second = Json::parse(upload(headers_of(ana), "..\\..\\.env", "text\nThe app crashes on start\n")->body);
    EXPECT_EQ(second["filename"], "_env");
    for (const Json& answer : {first, second}) {
        const fs::path stored = query_value("SELECT filepath FROM files WHERE id = ?", {answer["file_id"]});
        EXPECT_EQ(stored.parent_path(), DATA_DIR() / "uploads");
    }
    EXPECT_FALSE(fs::exists(root_.path() / ".env.bak"));

    // A file too big is refused while it streams in, and nothing of it stays.
    auto too_big = upload(headers_of(ana), "big.csv", "text\n" + std::string(kUploadLimit + 1, 'x'));
    ASSERT_TRUE(too_big);
    EXPECT_EQ(too_big->status, 413);
    EXPECT_FALSE(fs::exists(DATA_DIR() / "uploads" / "big.csv"));
    // An empty incoming folder shows that the partial file was removed as well, not merely kept
    // out of the uploads.
    EXPECT_TRUE(fs::is_empty(DATA_DIR() / "incoming"));

    // Only what an export wrote, and only by its exact link.
    const fs::path planted = exports_folder() / "00000000-0000-4000-8000-000000000000" / "planted.csv";
    fs::create_directories(planted.parent_path());
    std::ofstream(planted) << "not an export";
    for (const std::string link :
         {"/exports/00000000-0000-4000-8000-000000000000/planted.csv", "/exports/../data/data.db",
          "/exports/00000000-0000-4000-8000-000000000000/../../data.db", "/exports/%2e%2e/data.db",
          "/exports/..%2fdata/data.db", "/exports/"}) {
        auto answer = client().Get(link.c_str(), httplib::Headers{{"Cookie", ana.cookie}});
        ASSERT_TRUE(answer) << link;
        // The exact refusal may differ with how a path is read, so a status other than 200 is
        // enough here.
        EXPECT_NE(answer->status, 200) << link;
        // A database file of SQLite begins with these words, so they would give away a path that
        // reached it.
        EXPECT_THAT(answer->body, Not(HasSubstr("SQLite format"))) << link;
    }
}

TEST_F(TeamServerTest, TheServedPagesAreTheWindowsUnderTheirPolicyAndNothingElse) {
    // These requests carry no cookie: the pages must load before anyone has signed in, while the
    // data behind them needs a session. The client does not follow redirects unless told to, so
    // the 302 itself is seen.
    auto root = client().Get("/");
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/signinlogin.html");
    for (const char* page : {"/signinlogin.html", "/index.html", "/js/common.js", "/css/base.css"}) {
        auto answer = client().Get(page);
        ASSERT_EQ(answer->status, 200) << page;
        EXPECT_THAT(answer->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'")) << page;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << page;
    }
    // Some of these do exist under the app root, such as the planted package file, so their 404
    // means they are withheld and not that they are absent. Others try to climb out of the folder,
    // once plainly and once with encoded dots, and "/js" is a folder.
    for (const char* closed : {"/dev/mock-bridge.js", "/package.json", "/../CMakeLists.txt", "/%2e%2e/README.md",
                               "/.gitignore", "/js", "/node_modules/chart.js/dist/chart.umd.js"}) {
        auto answer = client().Get(closed);
        ASSERT_TRUE(answer) << closed;
        EXPECT_EQ(answer->status, 404) << closed;
    }
}

// No worker takes the jobs here: they stay queued while they are looked at.
class QueuedJobTest : public TeamServerTest {
  protected:
    // SetUp hands this to the server as its number of job workers. With none, a job cannot finish
    // before the test has looked at it or cancelled it.
    size_t workers() const override { return 0; }
};

TEST_F(QueuedJobTest, AnAnalysisJobIsFollowedByAnyPageAndCancelledByItsStarterOrAnAdmin) {
    const Session ana = sign_in("ana");
    const std::string file_id =
        Json::parse(upload(headers_of(ana), "feedback.csv", example_csv())->body).value("file_id", "");
    const Json queued = call(ana, "analyze_file", Json::array({file_id}));
    ASSERT_EQ(queued["status"], "queued");
    // Asking again follows the same job; another page (a reload, another user) sees it.
    EXPECT_EQ(call(ana, "analyze_file", Json::array({file_id}))["job_id"], queued["job_id"]);
    // vic started nothing and may not start an analysis, yet sees the file, the job and who
    // started it.
    const Json progress = call(sign_in("vic"), "get_analysis_progress");
    EXPECT_EQ(progress["file_id"], file_id);
    EXPECT_EQ(progress["job_id"], queued["job_id"]);
    EXPECT_EQ(progress["started_by"], "ana");

    const Session otto = sign_in("otto");
    // otto is an analyst like ana, so his role allows the operation in general. He is refused
    // because the job is hers.
    EXPECT_EQ(post("/api/cancel_analysis", headers_of(otto), Json::array({file_id}))->status, 403);
    EXPECT_EQ(call(sign_in("ada"), "cancel_analysis", Json::array({file_id}))["status"], "success");
    // No worker ever had the job, so the cancelling itself must have put both the state and the
    // result in place.
    const Json job = call(ana, "get_job", Json::array({queued["job_id"]}));
    EXPECT_EQ(job["state"], "cancelled");
    EXPECT_EQ(job["result"]["status"], "cancelled");
    EXPECT_EQ(call(ana, "get_analysis_progress"), (Json{{"stage", "idle"}}));
}

// Gemini batch jobs at the server, against the fake service on loopback: a job the service still
// holds when its analysis was cancelled is collected later by a job of the server, so that the
// page load that asks for it does not wait for the service.
class BatchJobPickupTest : public TeamServerTest {
  protected:
    // Waits of the run's polling shortened to a blink.
    class ShortWaits final : public Sleeper {
      public:
        // Ignores the seconds asked for and waits 20 ms, so polling goes on without running in a
        // tight loop.
        void sleep_for_seconds(double) override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    };

    RunEnvironment run_environment() override {
        RunEnvironment environment;
        // The environment holds a pointer to the fixture's own member, so the server must be
        // finished before the fixture goes. TearDown stops it while the members of this derived
        // class still exist; stopping it in the base class's destructor would be too late.
        environment.sleeper = &short_waits_;
        return environment;
    }

    ShortWaits short_waits_;
    testing::FakeGeminiServer model_;
};

TEST_F(BatchJobPickupTest, AJobLeftAtTheServiceIsCollectedByAServerJobNotByThePageThatAsks) {
    // The server is already running at this point. It shares this process with the test, so
    // settings reloaded here are the ones its jobs find.
    root_.save_setting(GEMINI_API_KEY, "test-key");
    root_.save_setting(GEMINI_API_BASE_URL, model_.base_url());
    model_.answer_by_default(
        testing::answer_with_clusters(Json::array({testing::sample_cluster("Checkout fails", {0, 1, 2})})));
    const Session ana = sign_in("ana");
    // Three texts follow the header, matching the numbers 0, 1 and 2 given to the sample cluster
    // above.
    auto uploaded = upload(headers_of(ana), "tickets.csv",
                           "feedback\nThe checkout button does nothing.\nPaying by card fails at the last step.\n"
                           "My order never goes through at checkout.\n");
    const std::string file_id = Json::parse(uploaded->body).value("file_id", "");

    // The analysis is sent as a batch job, then stopped while the service still holds it.
    const Json queued = call(ana, "analyze_file_as_batch_job", Json::array({file_id}));
    // Waits up to about 12 seconds (600 rounds of 20 ms) until a worker has handed the batch job
    // over. Cancelling earlier could stop the run before anything was at the service, and nothing
    // would be left to collect.
    for (int round = 0; round < 600 && open_batch_jobs().empty(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(open_batch_jobs().size(), 1u);
    EXPECT_EQ(call(ana, "cancel_analysis", Json::array({file_id}))["status"], "success");
    EXPECT_EQ(finished_job(ana, queued["job_id"])["result"]["status"], "cancelled");
    // Cancelling ended the server's run, but the service's job stays on record as open. That
    // record is what the later pickup finds.
    EXPECT_EQ(open_batch_jobs().size(), 1u);

    // The service answers; the next page load asks for the open jobs and is answered at once.
    model_.set_batch_job_state(model_.batch_jobs().at(0), "BATCH_STATE_SUCCEEDED");
    const Json resumed = call(ana, "resume_batch_jobs");
    ASSERT_EQ(resumed["status"], "success");
    ASSERT_EQ(resumed["jobs"].size(), 1u);
    // The answer names a new job of the server and does not hold the result, so the page is not
    // kept waiting while the result is fetched.
    EXPECT_EQ(resumed["jobs"][0]["status"], "queued");
    const Json collected = finished_job(ana, resumed["jobs"][0]["job_id"]);
    EXPECT_EQ(collected["kind"], "batch_job_pickup");
    EXPECT_EQ(collected["result"]["status"], "success") << collected;
    EXPECT_TRUE(open_batch_jobs().empty());
    // The file ends up analysed although its own run was cancelled: the pickup stores the result
    // the service had kept.
    EXPECT_EQ(get_file_by_id(file_id)->status, "analyzed");
    EXPECT_EQ(model_.batch_jobs().size(), 1u);  // collected, never sent again
    // With nothing open, asking again succeeds with an empty list and starts no further job, so
    // pages may ask at every load.
    EXPECT_EQ(call(ana, "resume_batch_jobs"), (Json{{"status", "success"}, {"jobs", Json::array()}}));
}

TEST(ServerCommand, AnAddressItCannotListenOnIsRefusedWithTheReason) {
    // No fixture here: the server under test is a child process, and the root gives it a private
    // folder through VEXTORA_HOME.
    TempAppRoot root;
    // The first address has no host part. The second has a port above 65535, the highest there is.
    // The third is well formed but lies in a range reserved for documentation, so the machine
    // should not own it and the attempt to bind fails.
    static const struct {
        const char* listen;
        const char* said;
    } kCases[] = {
        {"8080", "Not an address to listen on: '8080'"},
        {"127.0.0.1:99999", "Not an address to listen on"},
        {"192.0.2.1:8080", "Cannot listen on 192.0.2.1:8080"},
    };
    for (const auto& c : kCases) {
        testing::ProcessOptions options;
        options.environment.emplace("VEXTORA_HOME", root.path().string());
        const testing::ProcessResult result =
            testing::run_process({testing::vextora_executable(), "server", "--listen", c.listen}, options);
        // run_process collects the output of a finished program, so a server that did start would
        // hold the test up here instead of giving an exit code.
        EXPECT_EQ(result.exit_code, 1) << c.listen;
        EXPECT_THAT(result.err, HasSubstr(c.said)) << c.listen;
    }
}

TEST(OperationRoles, EveryOperationOfTheBridgeIsListedWithItsRoles) {
    const std::vector<std::string_view> listed = listed_operations();
    // Checks one direction: each operation a page can call must have an entry, so a new one added
    // without roles fails here. The list may hold more than the page operations.
    for (const std::string& operation : Api::page_operations()) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), operation), listed.end()) << operation;
    }
    // An internal function has no entry at all, which is different from an entry that allows
    // nobody.
    EXPECT_FALSE(operation_access("_set_env_value"));
    EXPECT_TRUE(may_call(AccountRole::viewer, "export_csv"));
    EXPECT_FALSE(may_call(AccountRole::viewer, "mark_issue_status"));
    EXPECT_TRUE(may_call(AccountRole::analyst, "mark_issue_status"));
    EXPECT_FALSE(may_call(AccountRole::analyst, "save_settings"));
    EXPECT_TRUE(may_call(AccountRole::admin, "save_settings"));
    // Even an admin is refused: this operation opens a dialog of the desktop window, which a
    // browser elsewhere could not use. Over HTTP the same operation is answered 404.
    EXPECT_FALSE(may_call(AccountRole::admin, "upload_csv"));
}

TEST(SafeUploadName, KeepsOnlyTheLastNameOfSafeCharacters) {
    // The last folder part is kept and unsuitable bytes become underscores, one for each byte. In
    // "Rückmeldungen März.csv" the ü and ä take two bytes each in UTF-8 and so give two
    // underscores, while the space gives one. A name with nothing usable left, such as ".." or an
    // empty one, becomes "upload".
    static const struct {
        const char* sent;
        const char* stored;
    } kCases[] = {
        {"reviews.csv", "reviews.csv"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\ana\\reviews.json", "reviews.json"},
        {".env", "_env"},
        {"..", "upload"},
        {"", "upload"},
        {"Rückmeldungen März.csv", "R__ckmeldungen_M__rz.csv"},
        {"a\nb\x01.csv", "a_b_.csv"},
    };
    for (const auto& c : kCases) EXPECT_EQ(safe_upload_name(c.sent), c.stored) << c.sent;
    // 500 characters are cut to 120, so a long name from a browser still gives a file name of
    // bounded length.
    EXPECT_EQ(safe_upload_name(std::string(500, 'a')).size(), 120u);
}

// Runs on a test database without a server, so the session functions are called directly and the
// idle limit can be passed in.
class SessionStore : public testing::StorageTest {};

TEST_F(SessionStore, ASessionIsKeptOnlyAsAHashAndEndsWithItsAccountOrItsIdleTime) {
    const TeamAccount account = add_account("ana", kPassword, AccountRole::analyst);
    const std::string id = start_session(account);
    EXPECT_EQ(id.size(), 64u);
    // Looks for the raw id in the column of hashes and finds nothing: someone who reads the table
    // does not get a usable cookie from it.
    EXPECT_EQ(query_value("SELECT count(*) FROM sessions WHERE id_hash = ?", {id}), "0");
    ASSERT_TRUE(account_of_session(id));
    EXPECT_EQ(account_of_session(id)->role, AccountRole::analyst);
    ASSERT_TRUE(set_account_role("ana", AccountRole::viewer));
    // The role comes from the account as it is now, not from the copy that start_session was
    // given, so a demotion takes effect inside a running session.
    EXPECT_EQ(account_of_session(id)->role, AccountRole::viewer);
    // An idle limit of minus one second makes even a session used this instant too old. The lookup
    // also ends the session, which is why the next line, with the usual limit, still finds
    // nothing.
    EXPECT_FALSE(account_of_session(id, std::chrono::seconds(-1)));
    EXPECT_FALSE(account_of_session(id));  // an ended session is gone for good

    const std::string again = start_session(account);
    add_account("ada", kPassword, AccountRole::admin);
    ASSERT_TRUE(remove_account("ana"));
    EXPECT_FALSE(account_of_session(again));
    // Both sessions are gone from the table, the first through the idle check and the second
    // together with its account, so no rows are left for users who no longer exist.
    EXPECT_EQ(query_value("SELECT count(*) FROM sessions"), "0");
    // The token is computed from the session id alone and stays available after the session has
    // ended. Two sessions of one account must still differ in it, or a token from an old session
    // would fit a new one.
    EXPECT_NE(csrf_token_of(id), csrf_token_of(again));
}

}  // namespace
}  // namespace vextora
