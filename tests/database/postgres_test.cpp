// The PostgreSQL side of the database layer: how the program's statements are read there, and
// an address that does not answer. The services themselves run on PostgreSQL in the `postgres`
// tests (the same tests as on SQLite, see CMakeLists.txt).
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/postgres.h"
#include "platform/sql.h"
#include "support/temp_app_root.h"

namespace vextora {
namespace {

TEST(PostgresStatements, TheProgramsSqlIsReadInPostgresSpelling) {
    static const struct {
        const char* sqlite;
        const char* postgres;
    } kCases[] = {
        {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2"},
        {"UPDATE t SET a = ?1 WHERE id = ?2 OR ?1 IS NULL", "UPDATE t SET a = $1 WHERE id = $2 OR $1 IS NULL"},
        // Quoted text is never touched.
        {"SELECT 'a ? b', ? FROM t WHERE x = 'CURRENT_TIMESTAMP'", "SELECT 'a ? b', $1 FROM t WHERE x = 'CURRENT_TIMESTAMP'"},
        {"UPDATE t SET at = CURRENT_TIMESTAMP",
         "UPDATE t SET at = to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')"},
        {"SELECT CAST(x AS INTEGER), CAST(y AS REAL) FROM t", "SELECT CAST(x AS BIGINT), CAST(y AS DOUBLE PRECISION) FROM t"},
        // A word that merely holds a translated one stays whole.
        {"SELECT integer_count, realm FROM t", "SELECT integer_count, realm FROM t"},
        {"CREATE TABLE IF NOT EXISTS m (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    v REAL,\n"
         "    at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n    f TEXT,\n    FOREIGN KEY (f) REFERENCES files (id)\n);",
         "CREATE TABLE IF NOT EXISTS m (\n    rowid BIGSERIAL,\n    id BIGSERIAL PRIMARY KEY,\n    v DOUBLE PRECISION,\n"
         "    at TEXT DEFAULT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'),\n    f TEXT\n);"},
        {"ALTER TABLE files ADD COLUMN row_count INTEGER DEFAULT 0", "ALTER TABLE files ADD COLUMN row_count BIGINT DEFAULT 0"},
    };
    for (const auto& c : kCases) EXPECT_EQ(postgres::translate(c.sqlite), c.postgres) << c.sqlite;
}

// A server that does not answer is reported in libpq's words, which never hold the password.
TEST(PostgresStatements, AnAddressThatDoesNotAnswerIsReportedWithoutItsPassword) {
    testing::TempAppRoot root;
    testing::ScopedEnvironmentVariable address("DATABASE_URL",
                                               "postgresql://vextora:s3cret-word@127.0.0.1:1/vextora?connect_timeout=2");
    root.restart();
    try {
        init_db();
        FAIL() << "no server listens on port 1";
    } catch (const sql::Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("127.0.0.1"));
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("s3cret-word")));
    }
}

}  // namespace
}  // namespace vextora
