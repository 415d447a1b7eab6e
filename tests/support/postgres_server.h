// A real PostgreSQL server of a test's own: a cluster made by initdb in a fresh temporary
// folder, listening on a socket in that folder only (no TCP port), stopped and removed with the
// object. PostgreSQL refuses to run as root: under root the server runs as Debian's `postgres`
// account, which is handed the folder. Slow to make (a second or two): one per test process.
#pragma once

#include <filesystem>
#include <string>

namespace vextora::testing {

class PostgresServer {
  public:
    // Throws when the server programs are missing or the server does not start.
    PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

    // Creates an empty database and returns the connection URI of it (trusted local socket).
    std::string create_database(const std::string& name) const;

    // The process id of the server's main process (its postmaster.pid), whose children serve
    // the connections. Throws when the file cannot be read.
    int server_process_id() const;

  private:
    std::string address_of(const std::string& database) const;

    std::filesystem::path folder_;  // the socket, the cluster in data/, the server's log
    std::filesystem::path programs_;
    bool as_postgres_account_ = false;
};

// Tests of services that take their database from DATABASE_URL run on PostgreSQL as well: a
// test process started with VEXTORA_TEST_STORE=postgres gets a server of its own at the first
// call, and a fresh database for each app root. Empty when the test runs on SQLite.
std::string test_database_url();

}  // namespace vextora::testing
