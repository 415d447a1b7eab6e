/*
 * Prepares a database for storage tests and lets them read or change it with SQL of their own.
 * query_value and the execute_sql with parameters both build on query_rows, and each operation
 * opens a connection through open_database that lasts until it returns. console_output stands
 * apart and captures what a piece of code prints.
 */
#include "support/storage.h"

#include <stdexcept>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/sql.h"

namespace vextora::testing {
namespace {

// The test's database as someone outside the program would open it: the SQLite file, or the
// PostgreSQL database of DATABASE_URL. Waits a while for a program that is writing to it.
sql::Connection open_database() {
    if (const auto address = config::database_url()) return sql::Connection::open_postgres(*address);
    sql::Connection db = sql::Connection::open_sqlite(DB_FILE());
    db.set_busy_timeout(std::chrono::seconds(10));
    return db;
}

}  // namespace

std::string console_output(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    // The capture has to end on both paths, as googletest allows one capture of standard output at
    // a time. On an exception the captured text is dropped and the exception passes on.
    try {
        body();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

std::vector<std::vector<std::string>> query_rows(const std::string& sql,
                                                 const std::vector<std::string>& parameters) {
    sql::Connection db = open_database();
    auto query = db.prepare(sql);
    // SQL parameters count from 1, so parameters[0] is bound to number 1.
    for (size_t i = 0; i < parameters.size(); ++i)
        query.bind(static_cast<int>(i + 1), parameters[i]);
    std::vector<std::vector<std::string>> rows;
    // A statement that yields no rows still runs at the first step, and the result is an empty
    // list.
    while (query.step()) {
        std::vector<std::string> row;
        for (int column = 0; column < query.column_count(); ++column) {
            row.push_back(query.is_null(column) ? "NULL" : query.text(column));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string query_value(const std::string& sql, const std::vector<std::string>& parameters) {
    const auto rows = query_rows(sql, parameters);
    // No row at all is an error too, so a test cannot mistake a missing record for an empty value.
    if (rows.size() != 1 || rows[0].size() != 1) {
        throw std::runtime_error("expected one value from: " + sql);
    }
    return rows[0][0];
}

void execute_sql(const std::string& sql) {
    sql::Connection db = open_database();
    db.execute(sql);
}

void execute_sql(const std::string& sql, const std::vector<std::string>& parameters) {
    // Stepping the prepared statement carries out the change; rows it may return are discarded.
    query_rows(sql, parameters);
}

// root_ is constructed before this body runs, so the app root is in place when init_db is called.
StorageTest::StorageTest() {
    init_db();
}

}  // namespace vextora::testing
