// The team server's program: the dashboard for every browser of the team. The command line starts
// it for `vextora server`, having created the database already; started on its own it creates the
// database first. Ctrl-C or SIGTERM stops it: the analyses under way stop at their next wait or
// request, and their jobs end as cancelled.
#include <signal.h>

#include <exception>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "core/config.h"
#include "core/console.h"
#include "core/guard.h"
#include "core/stop_signal.h"
#include "core/storage/database.h"
#include "platform/language_id.h"
#include "server/listen_address.h"
#include "server/team_server.h"

namespace {

// Takes SIGINT and SIGTERM from every thread (the server's and the workers' inherit the mask) and
// waits for them on a thread of its own, which stops the server.
class StopOnSignal {
  public:
    StopOnSignal() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    void stop_with(vextora::TeamServer& server) {
        waiter_ = std::thread([this, &server] {
            int received = 0;
            sigwait(&signals_, &received);
            vextora::print_line("Stopping the team server.");
            vextora::request_stop();
            server.stop();
        });
        waiter_.detach();
    }

  private:
    sigset_t signals_{};
    std::thread waiter_;
};

}  // namespace

int main(int argc, char** argv) {
    vextora::prepare_language_identifier();
    try {
        vextora::config::load_configuration();
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
    CLI::App app{"Vextora team server: the dashboard for every browser of the team", "vextora-server"};
    std::string listen = "127.0.0.1:8080";
    unsigned upload_limit_mib = 512;
    unsigned workers = 2;
    unsigned silent_worker_limit = static_cast<unsigned>(vextora::kDefaultWorkerSilenceLimit.count());
    bool database_ready = false;
    app.add_option("--listen", listen, "HOST:PORT to listen on")->capture_default_str();
    app.add_option("--upload-limit", upload_limit_mib, "The largest upload, in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    app.add_option("--workers", workers, "Analyses run side by side")->capture_default_str()->check(CLI::Range(1u, 64u));
    app.add_option("--silent-worker-limit", silent_worker_limit,
                   "Seconds after which a running analysis whose worker, in any server process on the database, "
                   "stopped reporting is failed")
        ->capture_default_str()
        ->check(CLI::Range(3u, 86400u));
    app.add_flag(std::string(vextora::DATABASE_READY_ARGUMENT), database_ready)->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 2;
    }
    if (!database_ready) vextora::guarded("Failed to init DB", [] { vextora::init_db(); });
    StopOnSignal stop_on_signal;
    try {
        const vextora::ListenAddress address = vextora::parse_listen_address(listen);
        vextora::TeamServerOptions options;
        options.host = address.host;
        options.port = address.port;
        options.upload_limit_bytes = std::uintmax_t{upload_limit_mib} << 20;
        options.job_workers = workers;
        options.worker_silence_limit = std::chrono::seconds(silent_worker_limit);
        vextora::TeamServer server(options);
        const int port = server.bind();
        vextora::print_line("Team server listening on http://" + listen.substr(0, listen.rfind(':')) + ":" +
                            std::to_string(port) + "/ (stop it with Ctrl-C)");
        stop_on_signal.stop_with(server);
        return server.listen() ? 0 : 1;
    } catch (const std::exception& e) {
        vextora::print_error_line(std::string("Error: ") + e.what());
        return 1;
    }
}
