/*
 * Brings up a private PostgreSQL cluster in a temporary folder and hands out addresses of
 * databases on it. The constructor finds the server programs, makes the folder, runs initdb and
 * then starts the server; the destructor stops it before deleting the folder. create_database and
 * the tests reach it through the socket whose folder address_of writes into the address.
 * test_database_url keeps one such server for the whole process and numbers the databases it makes
 * there.
 */
#include "support/postgres_server.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/sql.h"
#include "support/subprocess.h"

namespace fs = std::filesystem;

namespace vextora::testing {
namespace {

constexpr const char* kServerAccount = "postgres";

// Debian keeps the server programs of each major version in a folder of its own.
fs::path server_programs() {
    std::error_code error;
    // With the error code a missing folder gives an empty loop instead of a filesystem exception,
    // so the message below is what the caller sees.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path programs = entry.path() / "bin";
        // Directory order is unspecified, so with several versions installed the one chosen is not
        // fixed.
        if (fs::exists(programs / "initdb") && fs::exists(programs / "pg_ctl")) return programs;
    }
    throw std::runtime_error("PostgreSQL's server programs were not found under /usr/lib/postgresql");
}

void hand_over(const fs::path& path, const passwd& account) {
    if (::chown(path.c_str(), account.pw_uid, account.pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the postgres account");
}

}  // namespace

PostgresServer::PostgresServer() : programs_(server_programs()) {
    // A short path under /tmp: a socket's path must stay within about a hundred bytes.
    std::string pattern = "/tmp/vextora-pg-XXXXXX";
    // mkdtemp writes the final name over the X's in pattern and opens the folder to its owner
    // alone.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::vector<std::string> as_account;
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam(kServerAccount);
        if (account == nullptr) throw std::runtime_error("running as root and there is no postgres account");
        // This has to come before initdb, which runs as that account and could not otherwise write
        // into the folder.
        hand_over(folder_, *account);
        as_account = {"/usr/sbin/runuser", "-u", kServerAccount, "--"};
        as_postgres_account_ = true;
    }
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), as_account.begin(), as_account.end());
        const ProcessResult result = run_process(arguments);
        // The index skips the runuser prefix: with its four entries, arguments[4] is the program
        // that really failed.
        if (result.exit_code != 0)
            throw std::runtime_error(arguments[as_account.size()] + " failed: " + result.out + result.err);
    };
    // The superuser made here is the user named by address_of, and trust lets it connect without a
    // password.
    run({(programs_ / "initdb").string(), "-D", (folder_ / "data").string(), "-U", "vextora", "--auth=trust",
         "-E", "UTF8", "--locale=C", "--no-sync"});
    // With -w pg_ctl returns once the server is ready for connections. The log file also matters
    // to run_process, which reads until its pipes close: a server that inherited them would keep
    // it waiting. Turning fsync off trades crash safety for speed, as the data is thrown away
    // anyway.
    run({(programs_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-l", (folder_ / "server.log").string(),
         "-w", "-o", "-k " + folder_.string() + " -c listen_addresses='' -c fsync=off -c full_page_writes=off",
         "start"});
}

PostgresServer::~PostgresServer() {
    std::vector<std::string> arguments;
    if (as_postgres_account_) arguments = {"/usr/sbin/runuser", "-u", kServerAccount, "--"};
    arguments.insert(arguments.end(),
                     {(programs_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate", "stop"});
    // An immediate stop skips the orderly shutdown, which is enough for a cluster about to be
    // deleted. The exit code is not looked at.
    try {
        run_process(arguments);
    } catch (...) {
        // The folder goes all the same.
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

std::string PostgresServer::address_of(const std::string& database) const {
    // The host is left out before the database name and given as a parameter; a value starting
    // with a slash means a socket folder.
    return "postgresql:///" + database + "?host=" + folder_.string() + "&user=vextora";
}

std::string PostgresServer::create_database(const std::string& name) const {
    // A new database has to be created from an existing one, and initdb always makes "postgres".
    sql::Connection server = sql::Connection::open_postgres(address_of("postgres"));
    // The name is the test's own, made of letters, digits and underscores.
    server.execute("CREATE DATABASE " + name);
    return address_of(name);
}

int PostgresServer::server_process_id() const {
    std::ifstream pid_file(folder_ / "data" / "postmaster.pid");
    int process_id = 0;
    // The process id is the first line of the file, so one extraction suffices.
    if (!(pid_file >> process_id)) throw std::runtime_error("the server's postmaster.pid cannot be read");
    return process_id;
}

std::string test_database_url() {
    const char* store = std::getenv("VEXTORA_TEST_STORE");
    if (store == nullptr || std::string(store) != "postgres") return "";
    static std::mutex mutex;
    static std::unique_ptr<PostgresServer> server;
    static int databases = 0;
    std::lock_guard lock(mutex);
    // If the constructor throws, server stays null and the next call tries again. The lock also
    // keeps the numbers distinct: test_1, then test_2.
    if (!server) server = std::make_unique<PostgresServer>();
    return server->create_database("test_" + std::to_string(++databases));
}

}  // namespace vextora::testing
