// The team server under a team's load, on loopback, on SQLite and on a private PostgreSQL server:
//   dashboard  50 signed-in users, each on a connection of its own, load the dashboard page of an
//              export of 100,000 rows and 2,000 issues (compared with the export before it) at
//              once, each a fixed number of times: every call the page makes when it loads, one
//              after another; latency per page load and per call, and throughput.
//   uploads    10 analysts upload a generated export each at once and queue its analysis on the
//              built-in engine: the wall time until every job is done, and each job's times.
// Both stores are measured in one process and printed side by side.
//   bench_server_load                    both stores, 10 page loads per user
//   bench_server_load sqlite|postgres    one store
//   bench_server_load both 4             4 page loads per user
//   bench_server_load sqlite 20 1        one user alone: what each call costs without a queue
#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/team_accounts.h"
#include "bench_support.h"
#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "feedback_generator.h"
#include "latencies.h"
#include "platform/crypto.h"
#include "platform/language_id.h"
#include "platform/sql.h"
#include "processor_time.h"
#include "server/team_server.h"
#include "stored_exports.h"
#include "support/postgres_server.h"
#include "team_client.h"

namespace fs = std::filesystem;

namespace {

using vextora::Json;
using vextora::bench::LatencySummary;
using vextora::bench::Stopwatch;
using vextora::bench::TeamClient;
using vextora::bench::TimedAnswer;

// How hard the dashboard is read: the users at once and the page loads of each.
struct ReadPlan {
    size_t users = 50;
    size_t page_loads = 10;
};
// No page load starts after this long; the ones under way finish.
constexpr double kDashboardSeconds = 300;
constexpr size_t kUploaders = 10;
constexpr size_t kUploadRows = 5'000;
// How often a waiting analyst asks for its job; the page asks once a second.
constexpr auto kJobPoll = std::chrono::milliseconds(250);
// A job not done by then counts as failed.
constexpr double kUploadSeconds = 600;
constexpr const char* kPassword = "a long passphrase";
constexpr double kGoalP95Ms = 300;

// One call of the page: its operation, its arguments and the status it answers.
struct PageCall {
    std::string operation;
    Json arguments;
    int expected_status = 200;
};

// The calls the dashboard page (index.html) makes when it opens with an analysed file selected,
// in their order: the account menu, the sign-in probe, the settings and the lists, a running
// analysis to follow, the file's engine, the panels with the recent exports, the batch jobs to
// collect (refused to a viewer) and, a second later, the running analysis again. The browser
// fetches the page's own scripts and styles beside them; those are files and are left out.
std::vector<PageCall> page_load_calls(const std::string& file_id) {
    const Json filter{{"file_id", file_id}, {"status", ""}, {"period", "auto"}};
    return {
        {"get_signed_in_user", Json::array()},
        {"get_kpi", Json::array({Json::object()})},
        {"get_settings", Json::array()},
        {"get_files", Json::array()},
        {"get_command_line_analyses", Json::array()},
        {"get_products", Json::array()},
        {"get_analysis_progress", Json::array()},
        {"get_analysis_info", Json::array({file_id})},
        {"get_dashboard_view", Json::array({filter})},
        {"get_recent_exports", Json::array()},
        {"resume_batch_jobs", Json::array(), 403},
        {"get_analysis_progress", Json::array()},
    };
}

struct DashboardFigures {
    double first_load_ms = 0;  // the first page load after the analyses were stored
    LatencySummary page_loads;
    double seconds = 0;
    // Processor time per page load: this process's (the server and the users' connections
    // together) and the database server's (PostgreSQL only).
    double processor_ms = 0;
    double database_processor_ms = 0;
    size_t calls = 0;
    size_t page_bytes = 0;  // answered to one page load
    size_t failures = 0;    // calls that answered another status than the page expects
    std::map<std::string, std::vector<double>> call_ms;
};

struct UploadFigures {
    double seconds = 0;                     // from the first upload until every job is done
    double processor_seconds = 0;           // this process's, meanwhile
    double database_processor_seconds = 0;  // the database server's, meanwhile
    std::vector<double> upload_ms;
    std::vector<double> queued_seconds;  // from queued until first seen running
    std::vector<double> job_seconds;     // from queued until done
    size_t failures = 0;
};

struct StoreFigures {
    std::string store;
    double storing_seconds = 0;
    DashboardFigures dashboard;
    UploadFigures uploads;
};

std::string user_name(const char* kind, size_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%02zu", kind, number + 1);
    return name;
}

// One page load by one user: every call in order. Adds each call's time to `call_ms` and the
// answers' bytes to `bytes`; returns the page's time in milliseconds, and counts the calls that
// answered another status.
double load_page(TeamClient& client, const std::vector<PageCall>& calls,
                 std::map<std::string, std::vector<double>>& call_ms, size_t& bytes,
                 size_t& failures) {
    const Stopwatch watch;
    for (const PageCall& call : calls) {
        const TimedAnswer answer = client.call_counting_body(call.operation, call.arguments);
        bytes += answer.bytes;
        call_ms[call.operation].push_back(answer.ms);
        if (answer.status != call.expected_status) {
            ++failures;
            std::fprintf(stderr, "%s answered %d: %.200s\n", call.operation.c_str(), answer.status,
                         answer.body.c_str());
        }
    }
    return watch.seconds() * 1000.0;
}

// The processor time of the database server's processes; 0 for SQLite, which runs in this one.
struct DatabaseProcess {
    int process_id = 0;
    double processor_seconds() const {
        return process_id == 0 ? 0 : vextora::bench::process_tree_processor_seconds(process_id);
    }
};

DashboardFigures load_dashboards(int port, const std::string& file_id, const ReadPlan& plan,
                                 const DatabaseProcess& database) {
    const std::vector<PageCall> calls = page_load_calls(file_id);
    DashboardFigures figures;
    {
        TeamClient first("127.0.0.1", port);
        first.sign_in(user_name("reader", 0), kPassword);
        std::map<std::string, std::vector<double>> ignored;
        figures.first_load_ms =
            load_page(first, calls, ignored, figures.page_bytes, figures.failures);
    }

    struct Reader {
        std::vector<double> page_ms;
        std::map<std::string, std::vector<double>> call_ms;
        size_t failures = 0;
        std::exception_ptr error;
    };
    std::vector<Reader> readers(plan.users);
    Stopwatch phase;  // started when every reader is signed in, before any goes on
    double processor_start = 0;
    double database_start = 0;
    std::barrier start(static_cast<std::ptrdiff_t>(plan.users + 1), [&]() noexcept {
        processor_start = vextora::bench::own_processor_seconds();
        database_start = database.processor_seconds();
        phase = Stopwatch();
    });
    std::vector<std::thread> threads;
    for (size_t r = 0; r < plan.users; ++r) {
        threads.emplace_back([&, r] {
            Reader& reader = readers[r];
            bool started = false;
            try {
                TeamClient client("127.0.0.1", port);
                client.sign_in(user_name("reader", r), kPassword);
                start.arrive_and_wait();
                started = true;
                size_t answered = 0;
                for (size_t load = 0; load < plan.page_loads && phase.seconds() < kDashboardSeconds;
                     ++load)
                    reader.page_ms.push_back(
                        load_page(client, calls, reader.call_ms, answered, reader.failures));
            } catch (...) {
                reader.error = std::current_exception();
                if (!started) start.arrive_and_drop();
            }
        });
    }
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    figures.seconds = phase.seconds();
    const double processor_seconds = vextora::bench::own_processor_seconds() - processor_start;
    const double database_seconds = database.processor_seconds() - database_start;
    for (const Reader& reader : readers)
        if (reader.error) std::rethrow_exception(reader.error);

    std::vector<double> page_ms;
    for (Reader& reader : readers) {
        page_ms.insert(page_ms.end(), reader.page_ms.begin(), reader.page_ms.end());
        figures.failures += reader.failures;
        for (auto& [operation, ms] : reader.call_ms) {
            figures.calls += ms.size();
            auto& all = figures.call_ms[operation];
            all.insert(all.end(), ms.begin(), ms.end());
        }
    }
    figures.page_loads = vextora::bench::summarize(std::move(page_ms));
    const double loads = static_cast<double>(std::max<size_t>(figures.page_loads.count, 1));
    figures.processor_ms = processor_seconds * 1000.0 / loads;
    figures.database_processor_ms = database_seconds * 1000.0 / loads;
    return figures;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

UploadFigures analyse_uploads(int port, const fs::path& folder, const DatabaseProcess& database) {
    std::vector<std::string> exports;
    for (size_t u = 0; u < kUploaders; ++u) {
        const fs::path file = folder / ("upload-" + std::to_string(u + 1) + ".csv");
        vextora::bench::write_feedback_csv(file, kUploadRows, 100 + u);
        exports.push_back(read_file(file));
    }

    struct Analyst {
        double upload_ms = 0;
        double queued_seconds = 0;
        double job_seconds = 0;
        bool failed = false;
        std::exception_ptr error;
    };
    std::vector<Analyst> analysts(kUploaders);
    Stopwatch phase;
    double processor_start = 0;
    double database_start = 0;
    std::barrier start(static_cast<std::ptrdiff_t>(kUploaders + 1), [&]() noexcept {
        processor_start = vextora::bench::own_processor_seconds();
        database_start = database.processor_seconds();
        phase = Stopwatch();
    });
    std::vector<std::thread> threads;
    for (size_t u = 0; u < kUploaders; ++u) {
        threads.emplace_back([&, u] {
            Analyst& analyst = analysts[u];
            TeamClient client("127.0.0.1", port);
            try {
                client.sign_in(user_name("analyst", u), kPassword);
            } catch (...) {
                analyst.error = std::current_exception();
                start.arrive_and_drop();
                return;
            }
            start.arrive_and_wait();
            const TimedAnswer uploaded =
                client.upload("export-" + std::to_string(u + 1) + ".csv", exports[u]);
            analyst.upload_ms = uploaded.ms;
            const std::string file_id =
                uploaded.status == 200
                    ? vextora::parse_json_text(uploaded.body).value("file_id", "")
                    : "";
            const TimedAnswer queued = client.call("analyze_file", Json::array({file_id}));
            const Json queue_answer =
                queued.status == 200 ? vextora::parse_json_text(queued.body) : Json::object();
            if (queue_answer.value("status", "") != "queued") {
                analyst.failed = true;
                return;
            }
            const Json job_id = queue_answer["job_id"];
            const Stopwatch job;
            bool seen_running = false;
            while (job.seconds() < kUploadSeconds) {
                const TimedAnswer asked = client.call("get_job", Json::array({job_id}));
                const Json state =
                    asked.status == 200 ? vextora::parse_json_text(asked.body) : Json(nullptr);
                const std::string word = state.is_object() ? state.value("state", "") : "";
                if (!seen_running && word != "queued") {
                    seen_running = true;
                    analyst.queued_seconds = job.seconds();
                }
                if (word != "queued" && word != "running") {
                    analyst.job_seconds = job.seconds();
                    analyst.failed =
                        word != "done" || state["result"].value("status", "") != "success";
                    return;
                }
                std::this_thread::sleep_for(kJobPoll);
            }
            analyst.failed = true;
        });
    }
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    for (const Analyst& analyst : analysts)
        if (analyst.error) std::rethrow_exception(analyst.error);

    UploadFigures figures;
    figures.seconds = phase.seconds();
    figures.processor_seconds = vextora::bench::own_processor_seconds() - processor_start;
    figures.database_processor_seconds = database.processor_seconds() - database_start;
    for (const Analyst& analyst : analysts) {
        figures.upload_ms.push_back(analyst.upload_ms);
        figures.queued_seconds.push_back(analyst.queued_seconds);
        figures.job_seconds.push_back(analyst.job_seconds);
        if (analyst.failed) ++figures.failures;
    }
    return figures;
}

// Makes the folder this process's app root on the store: the SQLite file in its data folder, or
// the PostgreSQL database at `database_url`. Analyses run on the built-in engine whatever the
// shell sets. Called between the stores' runs, while no other thread runs.
void use_store(const vextora::bench::TempFolder& folder, const std::string& database_url) {
    ::unsetenv("GEMINI_API_KEY");
    ::setenv("ANALYSIS_ENGINE", "local", 1);
    if (database_url.empty()) {
        ::unsetenv("DATABASE_URL");
    } else {
        ::setenv("DATABASE_URL", database_url.c_str(), 1);
    }
    vextora::bench::use_as_app_root(folder);
}

StoreFigures measure_store(const std::string& store, const std::string& database_url,
                           const DatabaseProcess& database,
                           const vextora::bench::GeneratedExport& earlier,
                           const vextora::bench::GeneratedExport& later, const ReadPlan& plan) {
    StoreFigures figures;
    figures.store = store;
    vextora::bench::TempFolder folder;
    use_store(folder, database_url);

    const Stopwatch storing;
    vextora::bench::store_export("export-january.csv", earlier);
    const std::string file_id = vextora::bench::store_export("export-february.csv", later);
    for (size_t r = 0; r < plan.users; ++r)
        vextora::add_account(user_name("reader", r), kPassword, vextora::AccountRole::viewer);
    for (size_t u = 0; u < kUploaders; ++u)
        vextora::add_account(user_name("analyst", u), kPassword, vextora::AccountRole::analyst);
    figures.storing_seconds = storing.seconds();
    if (!database_url.empty()) {
        // What PostgreSQL's autovacuum does within a minute of the bulk load, done now so that
        // it does not run during the measures: the tables' visibility and statistics.
        vextora::sql::Connection db = vextora::sql::Connection::open_postgres(database_url);
        db.execute("VACUUM ANALYZE");
    }

    vextora::TeamServerOptions options;
    options.port = 0;
    vextora::TeamServer server(options);
    const int port = server.bind();
    std::thread serving([&server] { server.listen(); });
    try {
        std::fprintf(stderr, "%s: dashboard, %zu users\n", store.c_str(), plan.users);
        figures.dashboard = load_dashboards(port, file_id, plan, database);
        std::fprintf(stderr, "%s: uploads, %zu analysts\n", store.c_str(), kUploaders);
        figures.uploads = analyse_uploads(port, folder.path(), database);
    } catch (...) {
        server.stop();
        serving.join();
        throw;
    }
    server.stop();
    serving.join();
    return figures;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void print_calls(const StoreFigures& figures) {
    std::printf("\n%s: each call of the page under the load (ms)\n", figures.store.c_str());
    std::printf("  %-28s %8s %8s %8s %8s %6s\n", "call", "p50", "p95", "p99", "max", "count");
    for (const auto& [operation, ms] : figures.dashboard.call_ms) {
        const LatencySummary s = vextora::bench::summarize(ms);
        std::printf("  %-28s %8.1f %8.1f %8.1f %8.1f %6zu\n", operation.c_str(), s.p50_ms, s.p95_ms,
                    s.p99_ms, s.max_ms, s.count);
    }
}

// One line of the table: a measure of each store's run.
struct Measure {
    const char* name;
    int decimals;
    std::function<double(const StoreFigures&)> of;
};

double per_second(size_t count, double seconds) {
    return seconds > 0 ? static_cast<double>(count) / seconds : 0;
}

void print_side_by_side(const std::vector<StoreFigures>& stores, const ReadPlan& plan) {
    using S = const StoreFigures&;
    const Measure measures[] = {
        {"two exports and the accounts stored (s)", 1, [](S s) { return s.storing_seconds; }},
        {"answered to one page load (MB)", 2,
         [](S s) { return static_cast<double>(s.dashboard.page_bytes) / 1e6; }},
        {"first page load, records parsed (ms)", 0, [](S s) { return s.dashboard.first_load_ms; }},
        {"page load p50 (ms)", 0, [](S s) { return s.dashboard.page_loads.p50_ms; }},
        {"page load p95 (ms)", 0, [](S s) { return s.dashboard.page_loads.p95_ms; }},
        {"page load p99 (ms)", 0, [](S s) { return s.dashboard.page_loads.p99_ms; }},
        {"page load max (ms)", 0, [](S s) { return s.dashboard.page_loads.max_ms; }},
        {"page loads per second", 1,
         [](S s) { return per_second(s.dashboard.page_loads.count, s.dashboard.seconds); }},
        {"calls per second", 0,
         [](S s) { return per_second(s.dashboard.calls, s.dashboard.seconds); }},
        {"processor per page load, this process (ms)", 1,
         [](S s) { return s.dashboard.processor_ms; }},
        {"processor per page load, PostgreSQL (ms)", 1,
         [](S s) { return s.dashboard.database_processor_ms; }},
        {"page loads done", 0,
         [](S s) { return static_cast<double>(s.dashboard.page_loads.count); }},
        {"calls answered otherwise than the page expects", 0,
         [](S s) { return static_cast<double>(s.dashboard.failures); }},
        {"10 analyses: all done (s)", 1, [](S s) { return s.uploads.seconds; }},
        {"  processor meanwhile, with PostgreSQL's (s)", 1,
         [](S s) { return s.uploads.processor_seconds + s.uploads.database_processor_seconds; }},
        {"  upload, median (ms)", 0, [](S s) { return median(s.uploads.upload_ms); }},
        {"  upload, max (ms)", 0, [](S s) { return largest(s.uploads.upload_ms); }},
        {"  job queued until running, median (s)", 1,
         [](S s) { return median(s.uploads.queued_seconds); }},
        {"  job queued until running, max (s)", 1,
         [](S s) { return largest(s.uploads.queued_seconds); }},
        {"  job queued until done, median (s)", 1,
         [](S s) { return median(s.uploads.job_seconds); }},
        {"  job queued until done, max (s)", 1, [](S s) { return largest(s.uploads.job_seconds); }},
        {"  jobs failed", 0, [](S s) { return static_cast<double>(s.uploads.failures); }},
    };
    std::printf(
        "\n%zu users x %zu page loads of the dashboard (%zu calls each), %zu uploads of %zu rows "
        "analysed at once\n",
        plan.users, plan.page_loads, page_load_calls("").size(), kUploaders, kUploadRows);
    std::printf("%-48s", "measure");
    for (const StoreFigures& s : stores) std::printf(" %12s", s.store.c_str());
    std::printf("\n");
    for (const Measure& measure : measures) {
        std::printf("%-48s", measure.name);
        for (const StoreFigures& s : stores)
            std::printf(" %12.*f", measure.decimals, measure.of(s));
        std::printf("\n");
    }
    for (const StoreFigures& s : stores) {
        std::printf("%s: per job, queued until done (s):", s.store.c_str());
        for (const double seconds : s.uploads.job_seconds) std::printf(" %.1f", seconds);
        std::printf("\n");
        const double p95 = s.dashboard.page_loads.p95_ms;
        std::printf("%s: page load p95 %.0f ms, goal under %.0f ms: %s\n", s.store.c_str(), p95,
                    kGoalP95Ms, p95 < kGoalP95Ms ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "both";
    ReadPlan plan;
    if (argc > 2) plan.page_loads = static_cast<size_t>(std::strtoull(argv[2], nullptr, 10));
    if (argc > 3) plan.users = static_cast<size_t>(std::strtoull(argv[3], nullptr, 10));
    if ((which != "both" && which != "sqlite" && which != "postgres") || plan.page_loads == 0 ||
        plan.users == 0) {
        std::fprintf(stderr,
                     "usage: bench_server_load [both|sqlite|postgres] [PAGE_LOADS] [USERS]\n");
        return 2;
    }
    vextora::prepare_language_identifier();
    // The server's and the analyses' own lines are not the benchmark's output.
    vextora::move_console_to_standard_error();
    // Sixty accounts are made for each store; signing in is not what is measured.
    vextora::crypto::set_password_hash_cost(vextora::crypto::minimum_password_cost());

    const Stopwatch making;
    const vextora::bench::GeneratedExport earlier =
        vextora::bench::make_export(1, vextora::bench::kExportIssues);
    const vextora::bench::GeneratedExport later =
        vextora::bench::make_export(2, vextora::bench::kExportIssues * 9 / 10);
    std::fprintf(stderr, "made two exports of %zu rows in %.1f s\n", vextora::bench::kExportRows,
                 making.seconds());

    // A store whose run fails is reported and left out; the other is still measured.
    std::vector<StoreFigures> stores;
    bool failed = false;
    const auto measure = [&](const std::string& store, const auto& database_url) {
        try {
            DatabaseProcess database;
            const std::string url = database_url(database);
            stores.push_back(measure_store(store, url, database, earlier, later, plan));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_server_load: %s: %s\n", store.c_str(), e.what());
            failed = true;
        }
    };
    if (which != "postgres") measure("SQLite", [](DatabaseProcess&) { return std::string(); });
    if (which != "sqlite") {
        std::unique_ptr<vextora::testing::PostgresServer> postgres;
        measure("PostgreSQL", [&](DatabaseProcess& database) {
            postgres = std::make_unique<vextora::testing::PostgresServer>();
            database.process_id = postgres->server_process_id();
            return postgres->create_database("load");
        });
    }
    for (const StoreFigures& s : stores) print_calls(s);
    print_side_by_side(stores, plan);
    std::printf("peak memory %.0f MiB\n", vextora::bench::peak_memory_mib());
    return failed ? 1 : 0;
}
