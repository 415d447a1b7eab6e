// The database's connections: kept between operations, never handed out in a transaction or
// after the database under them has gone. Real SQLite files and, in the postgres tests, a real
// PostgreSQL server.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/sql.h"
#include "support/storage.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::StorageTest;

class Connections : public StorageTest {
  protected:
    static bool on_postgres() { return config::database_url().has_value(); }
};

// A temporary table lives as long as its connection.
bool has_table(sql::Connection& db, const char* table) {
    try {
        std::string query = "SELECT count(*) FROM ";
        query.append(table);
        db.prepare(query).step();
        return true;
    } catch (const sql::Error&) {
        return false;
    }
}

TEST_F(Connections, AnOperationsConnectionServesTheNextOne) {
    // Kept while another operation is under way (SQLite), or always (PostgreSQL).
    const sql::Connection under_way = get_connection();
    {
        sql::Connection db = get_connection();
        db.execute("CREATE TEMP TABLE kept (n INTEGER)");
    }
    sql::Connection again = get_connection();
    EXPECT_TRUE(has_table(again, "kept"));
}

TEST_F(Connections, AProgramWithNothingToDoHoldsNoSqliteConnection) {
    if (on_postgres()) GTEST_SKIP() << "about the SQLite file";
    {
        const sql::Connection under_way = get_connection();
        ASSERT_TRUE(add_file("a.csv", "/somewhere/a.csv"));
    }
    // A moment after the last operation the connections are closed and the write-ahead log is
    // folded into the file: a copy of data.db alone holds everything.
    const fs::path log = DB_FILE().string() + "-wal";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(log) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(get_files().size(), 1u);
}

TEST_F(Connections, AConnectionLeftInATransactionIsNotHandedOutAgain) {
    {
        sql::Connection db = get_connection();
        db.execute("CREATE TEMP TABLE kept (n INTEGER)");
        db.execute("BEGIN");
    }
    sql::Connection next = get_connection();
    EXPECT_FALSE(next.in_transaction());
    EXPECT_FALSE(has_table(next, "kept"));
    // Every operation still works.
    EXPECT_TRUE(add_file("a.csv", "/somewhere/a.csv"));
    EXPECT_EQ(get_files().size(), 1u);
}

TEST_F(Connections, AConnectionTheServerEndedIsNotHandedOutAgain) {
    if (!on_postgres()) GTEST_SKIP() << "a PostgreSQL server ends its connections";
    std::string backend;
    {
        sql::Connection db = get_connection();
        auto pid = db.prepare("SELECT pg_backend_pid()");
        pid.step();
        backend = pid.text(0);
    }
    testing::query_value("SELECT pg_terminate_backend(CAST(? AS INT))", {backend});
    // Ending a backend is asked for, not waited for: the test waits until it is gone.
    for (int round = 0; round < 500; ++round) {
        if (testing::query_value("SELECT count(*) FROM pg_stat_activity WHERE pid = CAST(? AS INT)",
                                 {backend}) == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(add_file("a.csv", "/somewhere/a.csv"));
    EXPECT_EQ(get_files().size(), 1u);
}

TEST_F(Connections, ADatabaseFileReplacedIsOpenedAnew) {
    if (on_postgres()) GTEST_SKIP() << "about the SQLite file";
    ASSERT_TRUE(add_file("a.csv", "/somewhere/a.csv"));
    ASSERT_EQ(get_files().size(), 1u);
    // Moved away while the program runs (a restored backup would take its place the same way).
    const fs::path moved = DB_FILE().parent_path() / "moved";
    fs::create_directories(moved);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = DB_FILE().string() + suffix;
        if (fs::exists(file)) fs::rename(file, moved / file.filename());
    }
    init_db();
    EXPECT_TRUE(get_files().empty());
}

}  // namespace
}  // namespace vextora
