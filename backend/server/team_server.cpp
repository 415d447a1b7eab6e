#include "server/team_server.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "core/storage/database.h"
#include "core/topic_requests.h"
#include "platform/accept_queue.h"
#include "platform/crypto.h"
#include "platform/turn_queue.h"
#include "server/account_bridges.h"
#include "server/job_workers.h"
#include "server/operation_roles.h"
#include "server/served_files.h"
#include "server/server_jobs.h"
#include "server/sessions.h"
#include "server/shared_sign_in_throttle.h"
#include "server/user_operations.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

constexpr const char* kSessionCookie = "vextora_session";
constexpr const char* kCsrfHeader = "X-CSRF-Token";
// How long a waiting call may be passed by calls that came after it (taking a turn the moment it
// comes free spares a wake-up, which keeps short calls flowing) before the turns go in order.
constexpr std::chrono::milliseconds kTurnPatience{20};
// Requests served on one connection before it is closed, as nginx does.
constexpr size_t kRequestsPerConnection = 1000;
// An operation's arguments are a few settings or a filter: a megabyte is far beyond any of them.
constexpr size_t kLargestCallBody = size_t{1} << 20;

// The pages' own policy, sent again as a header for every answer; scripts may call back only to
// this server, and no other site may frame a page.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

void answer_json(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(to_json_text(body), "application/json; charset=utf-8");
}

// Whether the browser takes answers compressed with gzip (every browser says so).
bool accepts_gzip(const httplib::Request& request) {
    for (auto [header, end] = request.headers.equal_range("Accept-Encoding"); header != end; ++header) {
        if (header->second.find("gzip") != std::string::npos) return true;
    }
    return false;
}

// An answer already written as text, which may be shared with other answers (the dashboard's
// refresh): sent from where it lies, without a copy; compressed where a compressed form was made
// and the browser takes it.
void answer_json_text(const httplib::Request& request, httplib::Response& response, Api::AnswerText answer) {
    response.status = 200;
    response.set_header("Cache-Control", "no-store");
    std::shared_ptr<const std::string> text = std::move(answer.json);
    if (answer.gzipped) {
        response.set_header("Vary", "Accept-Encoding");
        if (accepts_gzip(request)) {
            response.set_header("Content-Encoding", "gzip");
            text = std::move(answer.gzipped);
        }
    }
    const size_t size = text->size();
    response.set_content_provider(size, "application/json; charset=utf-8",
                                  [text = std::move(text)](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(text->data() + offset, length);
                                  });
}

void refuse(httplib::Response& response, int status, const std::string& why) {
    answer_json(response, status, Json{{"error", why}});
}

// The value of one cookie of the request, or "".
std::string cookie_value(const httplib::Request& request, std::string_view name) {
    for (auto [header, end] = request.headers.equal_range("Cookie"); header != end; ++header) {
        std::string_view cookies = header->second;
        while (!cookies.empty()) {
            const size_t separator = cookies.find(';');
            std::string_view pair = cookies.substr(0, separator);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const size_t equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
                return std::string(pair.substr(equals + 1));
            }
            if (separator == std::string_view::npos) break;
            cookies.remove_prefix(separator + 1);
        }
    }
    return "";
}

// Whether the browser reached the server over HTTPS: directly (never, as it stands: TLS is the
// proxy's) or through a proxy that says so.
bool came_over_https(const httplib::Request& request) {
    return request.get_header_value("X-Forwarded-Proto") == "https";
}

std::string session_cookie(const httplib::Request& request, const std::string& value, bool ending) {
    std::string cookie = std::string(kSessionCookie) + "=" + value + "; HttpOnly; SameSite=Strict; Path=/";
    if (ending) cookie += "; Max-Age=0";
    if (came_over_https(request)) cookie += "; Secure";
    return cookie;
}

// A browser names the page's origin on every POST; one from another site is refused even before
// its session is looked at. Scripts (curl) send none.
bool from_another_origin(const httplib::Request& request) {
    if (!request.has_header("Origin")) return false;
    const std::string origin = request.get_header_value("Origin");
    const std::string host = request.get_header_value("Host");
    return origin != "http://" + host && origin != "https://" + host;
}

// Reads the request's body, up to `limit` bytes. False, with the answer set, when it is larger
// (413) or cannot be read.
bool read_body(const httplib::ContentReader& reader, httplib::Response& response, size_t limit, std::string& body) {
    bool too_large = false;
    const bool read = reader([&](const char* data, size_t length) {
        if (body.size() + length > limit) {
            too_large = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (too_large || response.status == 413) {
        response.set_header("Connection", "close");
        refuse(response, 413, "The request is larger than the server takes.");
        return false;
    }
    if (!read) {
        response.set_header("Connection", "close");
        refuse(response, 400, "The request's body could not be read.");
        return false;
    }
    return true;
}

// Runs a route that reads its request's body itself. When the route answered without reading it
// (a refusal), the body is still on the connection, where the server would take it for the start
// of the next request: that connection is closed after the answer instead of being kept alive.
template <class Route>
void read_body_or_close(httplib::Response& response, const httplib::ContentReader& reader, Route&& route) {
    bool read = false;
    const httplib::ContentReader tracked(
        [&](httplib::ContentReceiver receiver) {
            read = true;
            return reader(std::move(receiver));
        },
        [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
            read = true;
            return reader(std::move(header), std::move(receiver));
        });
    route(tracked);
    if (!read) response.set_header("Connection", "close");
}

// A folder of its own for one upload or export, removed at its end unless kept.
class ScratchFolder {
  public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) { fs::create_directories(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (kept_) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    fs::path path_;
    bool kept_ = false;
};

}  // namespace

class TeamServer::Routes {
  public:
    explicit Routes(TeamServerOptions options)
        : options_(std::move(options)),
          calls_at_once_(options_.calls_at_once, kTurnPatience),
          bridges_(options_.environment),
          workers_(bridges_, options_.job_workers, options_.worker_silence_limit),
          pages_folder_(fs::path(get_base_path()) / "frontend") {
        server_.new_task_queue = [threads = options_.request_threads] { return new httplib::ThreadPool(threads); };
        // An answer goes out as its headers and then its body: with Nagle's algorithm on, the body
        // would wait for the browser's delayed acknowledgement of the headers, 40 ms on Linux.
        server_.set_tcp_nodelay(true);
        // A browser keeps its connection for the page's calls. cpp-httplib closes one after 5
        // requests by default, and the reconnections of a busy team overflow its short queue of
        // connections waiting to be accepted, which the system answers by waiting a second.
        server_.set_keep_alive_max_count(kRequestsPerConnection);
        server_.set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listening_socket_ = socket;  // the last one made is the one bound
        });
        server_.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                     {"X-Content-Type-Options", "nosniff"},
                                     {"X-Frame-Options", "DENY"},
                                     {"Referrer-Policy", "no-referrer"}});
        // Multipart framing around the largest file; every route reads its body itself, after the
        // caller was checked, with its own limit.
        server_.set_payload_max_length(static_cast<size_t>(options_.upload_limit_bytes) + (size_t{64} << 10));
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            print_line("Team server error: " + current_exception_description());
            refuse(response, 500, "The server failed to answer; its console says why.");
        });
        server_.Post(R"(/api/([A-Za-z_]+))", [this](const httplib::Request& request, httplib::Response& response,
                                                   const httplib::ContentReader& reader) {
            read_body_or_close(response, reader, [&](const httplib::ContentReader& body) {
                const TurnQueue::Turn turn(calls_at_once_);
                call_operation(request, response, body);
            });
        });
        server_.Post("/upload", [this](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
            read_body_or_close(response, reader,
                               [&](const httplib::ContentReader& body) { upload(request, response, body); });
        });
        server_.Get(R"(/exports/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            download_export(request, response);
        });
        server_.Get("/api/session", [this](const httplib::Request& request, httplib::Response& response) {
            describe_session(request, response);
        });
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            serve_page(request, response);
        });
    }

    httplib::Server& server() { return server_; }
    const TeamServerOptions& options() const { return options_; }
    // The socket bind() made to listen on.
    socket_t listening_socket() const { return listening_socket_; }

  private:
    // The signed-in caller of a request, with the session id its cookie holds.
    struct Caller {
        TeamAccount account;
        std::string session_id;
    };

    // The caller of the request, or nullopt with 401 answered.
    std::optional<Caller> signed_in_caller(const httplib::Request& request, httplib::Response& response) {
        const std::string session_id = cookie_value(request, kSessionCookie);
        std::optional<TeamAccount> account = account_of_session(session_id);
        if (!account) {
            refuse(response, 401, "Not signed in.");
            return std::nullopt;
        }
        return Caller{std::move(*account), session_id};
    }

    // The caller of a state-changing request: signed in (else 401) and carrying the session's
    // token (else 403).
    std::optional<Caller> checked_caller(const httplib::Request& request, httplib::Response& response) {
        if (from_another_origin(request)) {
            refuse(response, 403, "Calls from another site are refused.");
            return std::nullopt;
        }
        std::optional<Caller> caller = signed_in_caller(request, response);
        if (!caller) return std::nullopt;
        if (!crypto::same_secret(request.get_header_value(kCsrfHeader), csrf_token_of(caller->session_id))) {
            refuse(response, 403, "The request lacks this session's X-CSRF-Token.");
            return std::nullopt;
        }
        return caller;
    }

    void call_operation(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
        const std::string operation = request.matches[1];
        const std::optional<OperationAccess> access = operation_access(operation);
        std::optional<Caller> caller;
        if (!access || access->needs_session) {
            caller = checked_caller(request, response);
            if (!caller) return;
            if (!access) return refuse(response, 404, "Unknown operation: " + operation);
            if (access->route == OperationRoute::window_only) {
                return refuse(response, 404, operation + " belongs to the desktop window" +
                                                 (operation == "upload_csv" ? "; upload with POST /upload." : "."));
            }
            if (!may_call(caller->account.role, operation)) {
                return refuse(response, 403, "The role " + std::string(account_role_name(caller->account.role)) +
                                                 " may not call " + operation + ".");
            }
        } else if (from_another_origin(request)) {
            return refuse(response, 403, "Calls from another site are refused.");
        }
        std::string body;
        if (!read_body(reader, response, kLargestCallBody, body)) return;
        Json arguments = Json::array();
        if (!body.empty()) {
            try {
                arguments = parse_json_text(body);
            } catch (const std::exception& e) {
                return refuse(response, 400, std::string("The arguments are not JSON: ") + e.what());
            }
            if (!arguments.is_array()) return refuse(response, 400, "The arguments must be a JSON array.");
        }
        if (!caller) return call_before_sign_in(request, response, operation, arguments);
        if (access->route == OperationRoute::server) return call_on_server(request, response, *caller, operation, arguments);
        answer_json_text(request, response, bridges_.for_account(caller->account.username).call_as_text(operation, arguments));
    }

    static const Json& argument(const Json& arguments, size_t index) {
        static const Json kAbsent = nullptr;
        return index < arguments.size() ? arguments[index] : kAbsent;
    }

    void call_before_sign_in(const httplib::Request& request, httplib::Response& response, const std::string& operation,
                             const Json& arguments) {
        if (operation == "login") return login(request, response, arguments);
        if (operation == "get_sign_in_wait") {
            const Json& name = argument(arguments, 0);
            return answer_json(response, 200, name.is_string() ? throttle_.wait_for(name.get<std::string>()).count() : 0);
        }
        // Accounts of the team come from `vextora users add`: the page never offers to make one.
        if (operation == "needs_first_account") return answer_json(response, 200, false);
        refuse(response, 404, "Unknown operation: " + operation);
    }

    void login(const httplib::Request& request, httplib::Response& response, const Json& arguments) {
        const Json& name_value = argument(arguments, 0);
        const Json& password_value = argument(arguments, 1);
        if (!name_value.is_string() || !password_value.is_string()) {
            return refuse(response, 400, "login takes [username, password].");
        }
        const std::string name = name_value.get<std::string>();
        ActivityLog& log = bridges_.activity_log();
        if (const auto wait = throttle_.wait_for(name); wait.count() > 0) {
            log.log("Sign-in for user " + name + " refused: " + std::to_string(wait.count()) +
                    " s still to wait after repeated failed attempts.");
            return refuse(response, 429, "Too many failed attempts; try again in " + std::to_string(wait.count()) + " s.");
        }
        const std::optional<TeamAccount> account = find_account(name);
        // authenticate() takes as long for a name without an account as for a wrong password.
        if (!authenticate(name, password_value.get<std::string>()) || !account) {
            log.log("Failed login attempt for user " + name + ".");
            if (const auto wait = throttle_.record_failure(name); wait.count() > 0) {
                log.log("Sign-ins for user " + name + " paused for " + std::to_string(wait.count()) +
                        " s after repeated failed attempts.");
            }
            return refuse(response, 401, "The user name or password is not right.");
        }
        throttle_.record_success(name);
        const std::string session_id = start_session(*account);
        bridges_.for_account(account->username).log_activity("User " + name + " logged in successfully.");
        response.set_header("Set-Cookie", session_cookie(request, session_id, false));
        answer_json(response, 200, Json{{"status", "success"}, {"csrf_token", csrf_token_of(session_id)}});
    }

    // GET /api/session: who is signed in, and the token the page's calls carry (a page opened in
    // a new tab has none yet). Another site cannot read the answer: no cross-origin access.
    void describe_session(const httplib::Request& request, httplib::Response& response) {
        const std::optional<Caller> caller = signed_in_caller(request, response);
        if (!caller) return;
        answer_json(response, 200,
                    Json{{"username", caller->account.username},
                         {"role", account_role_name(caller->account.role)},
                         {"csrf_token", csrf_token_of(caller->session_id)}});
    }

    void call_on_server(const httplib::Request& request, httplib::Response& response, const Caller& caller,
                        const std::string& operation, const Json& arguments) {
        Api& bridge = bridges_.for_account(caller.account.username);
        if (operation == "logout") {
            end_session(caller.session_id);
            bridge.log_activity("User " + caller.account.username + " signed out.");
            response.set_header("Set-Cookie", session_cookie(request, "", true));
            return answer_json(response, 200, true);
        }
        if (operation == "get_signed_in_user") {
            return answer_json(response, 200,
                               Json{{"username", caller.account.username}, {"role", account_role_name(caller.account.role)}});
        }
        if (operation == "analyze_file" || operation == "analyze_file_as_batch_job") {
            return answer_json(response, 200,
                               queue_analysis(caller, argument(arguments, 0), argument(arguments, 1),
                                              operation == "analyze_file_as_batch_job" ? JobKind::batch_job
                                                                                       : JobKind::analysis));
        }
        if (operation == "get_job") {
            const Json& id = argument(arguments, 0);
            const std::optional<ServerJob> job = id.is_string() ? find_job(id.get<std::string>()) : std::nullopt;
            return answer_json(response, 200, job ? to_json(*job) : Json(nullptr));
        }
        if (operation == "get_analysis_progress") return answer_json(response, 200, analysis_progress());
        if (operation == "resume_batch_jobs") return answer_json(response, 200, queue_batch_job_pickups(caller));
        if (is_user_operation(operation)) return answer_json(response, 200, call_user_operation(operation, arguments, bridge));
        if (operation == "cancel_analysis") return cancel_analysis(response, caller, argument(arguments, 0));
        if (operation == "get_recent_exports") return answer_json(response, 200, with_links(bridge.get_recent_exports()));
        if (operation != "export_dashboard" && operation != "export_csv" && operation != "export_texts_csv") {
            return refuse(response, 404, "Unknown operation: " + operation);
        }
        // The exports: written into a folder of their own, answered with the link to fetch them.
        const std::string folder_id = crypto::random_uuid4();
        ScratchFolder folder(exports_folder() / folder_id);
        Json answer = bridge.export_into_folder(operation, argument(arguments, 0), folder.path());
        if (answer.is_object() && answer.value("status", "") == "success" && answer.contains("export")) {
            Json& entry = answer["export"];
            if (const std::optional<std::string> link = export_link(entry.value("path", ""))) {
                entry["download"] = *link;
                answer["download"] = *link;
                folder.keep();
            }
        }
        answer_json(response, 200, answer);
    }

    Json queue_analysis(const Caller& caller, const Json& file_id, const Json& mode, JobKind kind) {
        if (!file_id.is_string()) return Json{{"status", "error"}, {"message", "file_id must be text"}};
        const std::optional<FileRecord> file = get_file_by_id(file_id.get<std::string>());
        if (!file) return Json{{"status", "error"}, {"message", "File not found"}};
        std::optional<std::string> run_mode;
        if (!mode.is_null()) {
            if (!mode.is_string()) return Json{{"status", "error"}, {"message", "mode must be text"}};
            try {
                run_mode = std::string(analysis_mode_name(parse_analysis_mode(mode.get<std::string>())));
            } catch (const std::exception& e) {
                return Json{{"status", "error"}, {"message", e.what()}};
            }
        }
        const ServerJob job = queue_job(file->id, kind, run_mode, caller.account.username);
        workers_.wake();
        return Json{{"status", "queued"},
                    {"job_id", job.id},
                    {"file_id", job.file_id},
                    {"started_by", job.started_by},
                    {"message", "The analysis of " + file->filename + " is queued."}};
    }

    // The window waits for the open batch jobs when it opens; here a page load must not wait for
    // the service, so each open job of an uploaded file becomes a job of the server, followed as
    // an analysis is: {"status": "success", "jobs": [{"file_id", "status": "queued", "job_id"}]}.
    Json queue_batch_job_pickups(const Caller& caller) {
        Json jobs = Json::array();
        for (const StoredBatchJob& open : open_batch_jobs()) {
            // The command line's jobs are for the command line to pick up.
            if (!get_file_by_id(open.file_id)) continue;
            const ServerJob job =
                queue_job(open.file_id, JobKind::batch_job_pickup, std::nullopt, caller.account.username);
            jobs.push_back(Json{{"file_id", job.file_id}, {"status", "queued"}, {"job_id", job.id}});
        }
        if (!jobs.empty()) workers_.wake();
        return Json{{"status", "success"}, {"jobs", std::move(jobs)}};
    }

    static Json analysis_progress() {
        const std::optional<ServerJob> job = latest_active_job();
        if (!job) return Json{{"stage", "idle"}};
        Json progress = job->progress.is_object() ? job->progress
                                                  : Json{{"file_id", job->file_id},
                                                         {"stage", "queued"},
                                                         {"message", "Waiting for a free worker"},
                                                         {"percent", 0}};
        progress["job_id"] = job->id;
        progress["started_by"] = job->started_by;
        return progress;
    }

    void cancel_analysis(httplib::Response& response, const Caller& caller, const Json& file_id) {
        const std::optional<ServerJob> job =
            file_id.is_string() ? active_job_of_file(file_id.get<std::string>()) : std::nullopt;
        if (!job) {
            return answer_json(response, 200,
                               Json{{"status", "error"}, {"message", "No analysis of this file is running."}});
        }
        if (job->started_by != caller.account.username && caller.account.role != AccountRole::admin) {
            return refuse(response, 403, "Only " + job->started_by + ", who started this analysis, or an admin may cancel it.");
        }
        const Json cancelled{{"status", "cancelled"}, {"message", "The analysis was cancelled before it started."}};
        request_job_cancel(job->id, cancelled);
        bridges_.for_account(caller.account.username).log_activity("Cancel requested for the analysis job " + job->id + ".");
        answer_json(response, 200, Json{{"status", "success"}});
    }

    // The recent exports, each written by this server with its download link.
    static Json with_links(Json exports) {
        if (!exports.is_array()) return exports;
        for (Json& entry : exports) {
            if (const std::optional<std::string> link = export_link(entry.value("path", ""))) entry["download"] = *link;
        }
        return exports;
    }

    // POST /upload: the multipart field `file`, streamed into a folder of its own and handed to
    // the bridge's upload, which copies it into the uploads folder under its name.
    void upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
        const std::optional<Caller> caller = checked_caller(request, response);
        if (!caller) return;
        if (!may_upload(caller->account.role)) {
            return refuse(response, 403, "The role " + std::string(account_role_name(caller->account.role)) + " may not upload.");
        }
        if (!request.is_multipart_form_data()) return refuse(response, 400, "Upload the file as multipart/form-data.");
        ScratchFolder folder(DATA_DIR() / "incoming" / crypto::random_uuid4());
        std::ofstream out;
        fs::path stored;
        bool in_file_field = false;
        bool too_large = false;
        std::uintmax_t written = 0;
        const bool read = reader(
            [&](const httplib::MultipartFormData& field) {
                in_file_field = field.name == "file" && stored.empty();
                if (in_file_field) {
                    stored = folder.path() / safe_upload_name(field.filename);
                    out.open(stored, std::ios::binary);
                    if (!out) throw std::runtime_error("Cannot write the upload to " + folder.path().string());
                }
                return true;
            },
            [&](const char* data, size_t length) {
                if (!in_file_field) return true;
                written += length;
                if (written > options_.upload_limit_bytes) {
                    too_large = true;
                    return false;
                }
                out.write(data, static_cast<std::streamsize>(length));
                return static_cast<bool>(out);
            });
        out.close();
        if (too_large || response.status == 413) {
            response.set_header("Connection", "close");
            return refuse(response, 413,
                          "The file is larger than the server takes (" +
                              std::to_string(options_.upload_limit_bytes >> 20) + " MiB).");
        }
        if (!read) {
            response.set_header("Connection", "close");
            return refuse(response, 400, "The upload could not be read.");
        }
        if (stored.empty()) return refuse(response, 400, "The upload holds no field named file.");
        answer_json(response, 200, bridges_.for_account(caller->account.username).upload_path(stored.string()));
    }

    // GET /exports/{id}/{name}: a file an export of this server wrote, to a signed-in caller.
    void download_export(const httplib::Request& request, httplib::Response& response) {
        const std::optional<Caller> caller = signed_in_caller(request, response);
        if (!caller) return;
        const std::optional<fs::path> file = export_file_of_link(request.path);
        bool listed = false;
        if (file) {
            for (const ExportRecord& record : recent_exports()) listed = listed || fs::path(record.path) == *file;
        }
        if (!listed) return refuse(response, 404, "No such export.");
        auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
        if (!*stream) return refuse(response, 404, "No such export.");
        const auto size = static_cast<size_t>(fs::file_size(*file));
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Disposition", "attachment; filename=\"" + file->filename().string() + "\"");
        response.set_content_provider(size, content_type_of(*file),
                                      [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                          std::string chunk(std::min<size_t>(length, 64 << 10), '\0');
                                          stream->seekg(static_cast<std::streamoff>(offset));
                                          stream->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                          const auto got = static_cast<size_t>(stream->gcount());
                                          return got > 0 && sink.write(chunk.data(), got);
                                      });
    }

    void serve_page(const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/") return response.set_redirect("/signinlogin.html");
        const std::optional<fs::path> file = page_file(pages_folder_, request.path);
        if (!file) return refuse(response, 404, "Not found.");
        std::ifstream in(*file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        response.set_header("Cache-Control", "no-cache");
        response.set_content(std::move(content), content_type_of(*file));
    }

    const TeamServerOptions options_;
    TurnQueue calls_at_once_;
    AccountBridges bridges_;
    JobWorkers workers_;
    const fs::path pages_folder_;
    SharedSignInThrottle throttle_;
    socket_t listening_socket_ = INVALID_SOCKET;  // set by bind(), before listen()
    httplib::Server server_;
};

TeamServer::TeamServer(TeamServerOptions options) : routes_(std::make_unique<Routes>(std::move(options))) {}

TeamServer::~TeamServer() = default;

int TeamServer::bind() {
    httplib::Server& server = routes_->server();
    const TeamServerOptions& options = routes_->options();
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
        if (port < 0) throw std::runtime_error("Cannot listen on " + options.host);
    } else if (!server.bind_to_port(options.host, options.port)) {
        throw std::runtime_error("Cannot listen on " + options.host + ":" + std::to_string(options.port) +
                                 " (in use, or not an address of this computer)");
    }
    lengthen_accept_queue(routes_->listening_socket());
    return port;
}

bool TeamServer::listen() { return routes_->server().listen_after_bind(); }

void TeamServer::stop() { routes_->server().stop(); }

}  // namespace vextora
