// The SQLite layer on a real database file in a temporary folder.
#include "platform/sqlite.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace vextora {
namespace {

using sqlite::Connection;
using sqlite::Transaction;
using testing::TempAppRoot;

// Each value is read back with SQLite's own name for its storage type, so a value bound as the
// wrong type fails even if it converts back correctly.
TEST(Sqlite, BoundValuesComeBackWithTheirOwnTypes) {
    TempAppRoot root;
    Connection db(root.path() / "values.db");
    // The column has no declared type, so SQLite stores values as they were bound. A TEXT column
    // would turn 0.85 into text.
    db.execute("CREATE TABLE v (value)");
    // The quotes and the SQL inside the text must arrive as plain data, and the multi-byte
    // characters unchanged.
    db.run("INSERT INTO v VALUES (?)",
           std::string_view("caf\xC3\xA9 \xF0\x9F\x98\x80 'quoted'; DROP TABLE v"));
    db.run("INSERT INTO v VALUES (?)", std::numeric_limits<std::int64_t>::min());
    db.run("INSERT INTO v VALUES (?)", 0.85);
    db.run("INSERT INTO v VALUES (?)", nullptr);
    db.run("INSERT INTO v VALUES (?)", std::optional<std::string>());

    auto rows = db.prepare("SELECT typeof(value), value FROM v ORDER BY rowid");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "text");
    EXPECT_EQ(rows.text(1), "caf\xC3\xA9 \xF0\x9F\x98\x80 'quoted'; DROP TABLE v");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "integer");
    EXPECT_EQ(rows.integer(1), std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "real");
    EXPECT_EQ(rows.real(1), 0.85);
    // Both nullptr and the empty optional were stored as NULL, hence two identical rows.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(rows.step());
        EXPECT_TRUE(rows.is_null(1));
        EXPECT_EQ(rows.optional_text(1), std::nullopt);
    }
    EXPECT_FALSE(rows.step());
}

TEST(Sqlite, ATransactionRollsBackUnlessCommitted) {
    TempAppRoot root;
    Connection db(root.path() / "transactions.db");
    db.execute("CREATE TABLE t (n INTEGER UNIQUE)");
    {
        // Leaving the block without a commit must undo the insert of 1.
        Transaction abandoned(db, Transaction::Mode::immediate);
        db.run("INSERT INTO t VALUES (?)", 1);
    }
    try {
        Transaction failed(db, Transaction::Mode::immediate);
        db.run("INSERT INTO t VALUES (?)", 2);
        // The duplicate throws before commit is reached. SQLite undoes only the failing statement,
        // so the first 2 stays pending until the transaction's destructor rolls it back.
        db.run("INSERT INTO t VALUES (?)", 2);
        failed.commit();
    } catch (const sqlite::Error&) {
    }
    {
        Transaction kept(db, Transaction::Mode::deferred);
        db.run("INSERT INTO t VALUES (?)", 3);
        kept.commit();
    }
    EXPECT_FALSE(db.in_transaction());
    // Joins all remaining rows into one text: a surviving 1 would show up as "1,3".
    auto rows = db.prepare("SELECT group_concat(n) FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "3");
}

TEST(Sqlite, FailuresCarrySqlitesOwnMessage) {
    static const struct {
        const char* name;
        const char* sql;
        const char* message;
    } kCases[] = {
        {"syntax", "SELEC 1", "near \"SELEC\": syntax error"},
        {"missing table", "SELECT * FROM nowhere", "no such table: nowhere"},
        {"unique constraint", "INSERT INTO t VALUES (1)", "UNIQUE constraint failed: t.n"},
    };
    TempAppRoot root;
    Connection db(root.path() / "errors.db");
    db.execute("CREATE TABLE t (n INTEGER UNIQUE); INSERT INTO t VALUES (1);");
    for (const auto& c : kCases) {
        try {
            // Preparing and running share the try block because SQLite reports the syntax error
            // and the missing table when it prepares, but the broken constraint only when it runs.
            db.prepare(c.sql).run();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const sqlite::Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(Sqlite, AFileThatIsNotADatabaseFailsAtTheFirstStatement) {
    TempAppRoot root;
    const auto file = root.write_file(
        "notes.db", "these are notes, not a database, but long enough to have a header");
    // Stands outside the try block because opening must succeed: SQLite does not read the file's
    // header until a statement needs it.
    Connection db(file);
    try {
        db.execute("SELECT * FROM sqlite_master");
        ADD_FAILURE() << "no failure";
    } catch (const sqlite::Error& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
    }
}

TEST(Sqlite, AWriterThatMayNotWaitFindsTheDatabaseLocked) {
    TempAppRoot root;
    Connection first(root.path() / "locks.db");
    first.execute("CREATE TABLE t (n)");
    Connection second(root.path() / "locks.db");
    // With no waiting time the second writer fails at once. Waiting could not help, as the lock is
    // held by this same thread until the test ends.
    second.set_busy_timeout(std::chrono::milliseconds(0));
    // Immediate mode takes the write lock at the start, so the two transactions collide without
    // writing a row.
    Transaction holding(first, Transaction::Mode::immediate);
    try {
        Transaction waiting(second, Transaction::Mode::immediate);
        ADD_FAILURE() << "the second writer got the lock";
    } catch (const sqlite::Error& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
}

}  // namespace
}  // namespace vextora
