// The database file, its five tables and the start-up initialisation, on real files in a
// temporary app root.
#include <filesystem>
#include <functional>
#include <thread>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/crypto.h"
#include "support/records.h"
#include "support/storage.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

using testing::console_output;
using testing::execute_sql;
using testing::query_rows;
using testing::query_value;
using testing::TempAppRoot;

using Rows = std::vector<std::vector<std::string>>;

// name, declared type, default, primary key position: the columns as PRAGMA table_info has them.
Rows columns_of(const std::string& table) {
    Rows columns;
    for (const auto& row : query_rows("SELECT * FROM pragma_table_info(?)", {table})) {
        // table_info gives cid, name, type, notnull, dflt_value and pk. Indexes 1, 2, 4 and 5
        // therefore leave out the running number and the NOT NULL flag, which these tests do not
        // check.
        columns.push_back({row[1], row[2], row[4], row[5]});
    }
    return columns;
}

// Each table is compared as a whole list, so a missing, extra or moved column fails as surely as a
// wrong type. A column added to the schema has to be added here at the same position.
TEST(Schema, FirstStartCreatesTheFolderTheFileAndTheTables) {
    // "NULL" in the third place means that no default is declared. Other defaults are the SQL text
    // as declared, so a string default keeps its quotes: 'uploaded'. The last place is 0 outside
    // the primary key and counts from 1 inside it: feedback_rows has file_id at 1 and row_index at
    // 2, one key over both columns.
    static const struct {
        const char* table;
        Rows columns;
    } kTables[] = {
        {"users",
         {{"id", "TEXT", "NULL", "1"},
          {"username", "TEXT", "NULL", "0"},
          {"password", "TEXT", "NULL", "0"},
          // Added by a later version: what the account may do on the team server.
          {"role", "TEXT", "NULL", "0"}}},
        {"files",
         {{"id", "TEXT", "NULL", "1"},
          {"filename", "TEXT", "NULL", "0"},
          {"filepath", "TEXT", "NULL", "0"},
          {"status", "TEXT", "'uploaded'", "0"},
          {"created_at", "TIMESTAMP", "CURRENT_TIMESTAMP", "0"},
          // Added by later versions: the file's columns and whether the user confirmed them.
          {"columns_json", "TEXT", "NULL", "0"},
          {"columns_confirmed", "INTEGER", "0", "0"},
          {"row_count", "INTEGER", "NULL", "0"},
          {"last_failure", "TEXT", "NULL", "0"}}},
        {"clusters",
         {{"id", "TEXT", "NULL", "1"},
          {"file_id", "TEXT", "NULL", "0"},
          {"topic", "TEXT", "NULL", "0"},
          {"category", "TEXT", "NULL", "0"},
          {"priority_score", "INTEGER", "NULL", "0"},
          {"status", "TEXT", "'pending'", "0"},
          {"is_suggestion", "INTEGER", "0", "0"},
          {"full_json", "TEXT", "NULL", "0"},
          {"created_at", "TIMESTAMP", "CURRENT_TIMESTAMP", "0"},
          // Added by a later version: when a status was set, and on the feedback up to when.
          {"status_changed_at", "TEXT", "NULL", "0"},
          {"status_as_of", "INTEGER", "NULL", "0"},
          // Added by a later version: who set the status.
          {"status_set_by", "TEXT", "NULL", "0"},
          // Added by a later version: the SHA-256 of full_json.
          {"json_digest", "TEXT", "NULL", "0"}}},
        {"feedback_cache",
         {{"hash", "TEXT", "NULL", "1"},
          {"cluster_json", "TEXT", "NULL", "0"},
          {"created_at", "TIMESTAMP", "CURRENT_TIMESTAMP", "0"}}},
        {"metrics",
         {{"id", "INTEGER", "NULL", "1"},
          {"file_id", "TEXT", "NULL", "0"},
          {"tokens_before", "INTEGER", "NULL", "0"},
          {"tokens_after", "INTEGER", "NULL", "0"},
          {"reduction_percent", "REAL", "NULL", "0"},
          {"duplicates_merged", "INTEGER", "NULL", "0"},
          {"preprocessing_time", "REAL", "NULL", "0"},
          {"created_at", "TIMESTAMP", "CURRENT_TIMESTAMP", "0"},
          // Added by a later version: the engine of the run and the funnel of its numbers.
          {"engine", "TEXT", "NULL", "0"},
          {"funnel_json", "TEXT", "NULL", "0"},
          {"failed_batches", "INTEGER", "NULL", "0"},
          {"texts_not_analysed", "INTEGER", "NULL", "0"},
          {"first_failure", "TEXT", "NULL", "0"},
          {"file_name", "TEXT", "NULL", "0"}}},
        {"recent_exports",
         {{"id", "INTEGER", "NULL", "1"},
          {"filename", "TEXT", "NULL", "0"},
          {"path", "TEXT", "NULL", "0"},
          {"type", "TEXT", "NULL", "0"},
          {"time", "TEXT", "NULL", "0"},
          {"count", "INTEGER", "NULL", "0"}}},
        {"feedback_rows",
         {{"file_id", "TEXT", "NULL", "1"},
          {"row_index", "INTEGER", "NULL", "2"},
          {"row_id", "TEXT", "NULL", "0"},
          {"date", "TEXT", "NULL", "0"},
          {"date_seconds", "INTEGER", "NULL", "0"},
          {"rating", "REAL", "NULL", "0"},
          {"source", "TEXT", "NULL", "0"}}},
    };
    TempAppRoot root;
    // With the folder gone as well, init_db has to create it before SQLite can open the file,
    // because SQLite does not create folders.
    fs::remove_all(root.path() / "data");
    // A new database must have every column from the start. Silence here shows that the migration
    // which prints a line for file_id did not run on it.
    EXPECT_EQ(console_output([] { init_db(); }), "");
    EXPECT_TRUE(fs::is_regular_file(root.path() / "data" / "data.db"));
    for (const auto& t : kTables) EXPECT_EQ(columns_of(t.table), t.columns) << t.table;
    // The references to files are declared; besides the keys' indexes, one finds a file's clusters.
    EXPECT_EQ(
        query_value(
            "SELECT count(*) FROM pragma_foreign_key_list('clusters') WHERE \"table\" = 'files'"),
        "1");
    EXPECT_EQ(
        query_value(
            "SELECT count(*) FROM pragma_foreign_key_list('metrics') WHERE \"table\" = 'files'"),
        "1");
    // SQLite names the indexes it makes for primary keys sqlite_autoindex_..., and the pattern
    // filters those out. group_concat joins the remaining names with commas, so a second declared
    // index would make the text differ from the single name.
    EXPECT_EQ(query_value("SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' AND "
                          "name NOT LIKE 'sqlite_autoindex_%'"),
              "clusters_by_file");
    // No admin password was set in this test, so the start makes no account.
    EXPECT_EQ(query_value("SELECT count(*) FROM users"), "0");
    // WAL mode is recorded in the database file itself, so it also holds for connections opened
    // later. In this mode readers can go on while one connection writes.
    EXPECT_EQ(query_value("PRAGMA journal_mode"), "wal");
}

// An empty value must behave like an absent one: otherwise the start would create an admin account
// with an empty password.
TEST(Schema, TheAdminAccountComesFromTheSettingWhenItHoldsAValue) {
    static const struct {
        const char* name;
        const char* password;  // nullptr: the variable is absent
        bool created;
    } kCases[] = {
        {"absent", nullptr, false},
        {"empty", "", false},
        {"set", "first-pass\xC3\xB6rd", true},
    };
    // Every case gets its own app root, so an account made by one case cannot be counted in the
    // next.
    for (const auto& c : kCases) {
        TempAppRoot root;
        // The variable is set first, then comes restart(), then init_db(). The other tests that
        // change a setting keep the same order.
        if (c.password != nullptr) TempAppRoot::set_environment_variable(DEFAULT_ADMIN_PASSWORD, c.password);
        root.restart();
        init_db();
        const Rows users = query_rows("SELECT username, password FROM users");
        // This has to be an ASSERT: the lines below index users[0], which does not exist if the
        // expected account was not created.
        ASSERT_EQ(users.size(), c.created ? 1u : 0u) << c.name;
        if (!c.created) continue;
        EXPECT_EQ(users[0][0], "admin");
        EXPECT_TRUE(crypto::is_password_hash(users[0][1]))
            << "stored in the clear: " << users[0][1];
        // The password holds a two-byte UTF-8 letter, so this also checks that non-ASCII bytes
        // come through the environment, the hashing and the login unchanged.
        EXPECT_TRUE(authenticate("admin", c.password)) << c.name;
    }
}

// The state after the first start is kept as two snapshots, one of the account rows and one of the
// schema text, and the second start must leave both equal.
TEST(Schema, ASecondStartChangesNothingAndPrintsNothing) {
    TempAppRoot root;
    TempAppRoot::set_environment_variable(DEFAULT_ADMIN_PASSWORD, "first");
    root.restart();
    init_db();
    const Rows users = query_rows("SELECT rowid, id, username, password FROM users");
    // sqlite_master holds the CREATE text of each table, index and trigger, and adding a column
    // rewrites that text. A migration that ran again and altered something would show here. The
    // ORDER BY makes the two lists comparable row by row.
    const Rows schema = query_rows("SELECT sql FROM sqlite_master ORDER BY name");

    // The second start sees a different password. If init_db applied the setting again, the stored
    // hash would change and the login with "first" at the end would fail.
    TempAppRoot::set_environment_variable(DEFAULT_ADMIN_PASSWORD, "changed later");
    root.restart();
    EXPECT_EQ(console_output([] { init_db(); }), "");
    EXPECT_EQ(query_rows("SELECT rowid, id, username, password FROM users"), users);
    EXPECT_EQ(query_rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_TRUE(authenticate("admin", "first"));
}

// A password left in the settings file must not open a second door once the first account has
// been renamed: the setting only ever makes the very first account.
TEST(Schema, TheSettingNeverAddsAnAccountBesideOneThatExists) {
    TempAppRoot root;
    TempAppRoot::set_environment_variable(DEFAULT_ADMIN_PASSWORD, "first-pass");
    root.restart();
    init_db();
    // Only the name is passed. The login as "chief" with "first-pass" at the end shows that the
    // password stays as it was.
    ASSERT_TRUE(update_default_user("chief"));
    root.restart();
    init_db();
    // After the renaming there is no "admin" row, so a start that looked for that name would add
    // one. The test for an existing account has to count any account, whatever its name.
    EXPECT_EQ(query_rows("SELECT username FROM users"), Rows{{"chief"}});
    EXPECT_FALSE(authenticate("admin", "first-pass"));
    EXPECT_TRUE(authenticate("chief", "first-pass"));
}

// The table is made by hand in an older shape with one row in it, so the test covers both the
// added columns and the data that was there before.
TEST(Schema, AnOlderClustersTableGainsFileIdOnce) {
    TempAppRoot root;
    // init_db has not run yet, so the folder must be made here before SQLite can create the file
    // in it.
    fs::create_directories(DB_FILE().parent_path());
    execute_sql(
        "CREATE TABLE clusters (id TEXT PRIMARY KEY, topic TEXT, category TEXT, priority_score "
        "INTEGER, "
        "status TEXT DEFAULT 'pending', is_suggestion INTEGER DEFAULT 0, full_json TEXT, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO clusters (id, topic, full_json) VALUES ('old', 'Login', '{\"topic\": "
        "\"Login\"}');");

    // Adding file_id is announced with exactly this line. The later columns are added in the same
    // call and print nothing.
    EXPECT_EQ(console_output([] { init_db(); }),
              "[DB Migration] Added file_id column to existing clusters table.\n");
    const Rows columns = columns_of("clusters");
    // Then the columns of later versions, after it.
    ASSERT_EQ(columns.size(), 13u);
    // SQLite appends added columns at the end. The old table had eight, at 0 to 7, so file_id
    // lands at 8 and the four later ones at 9 to 12, which makes 13. In a new database file_id is
    // second, so the column order differs between the two and code must not rely on positions.
    EXPECT_EQ(columns[8], (std::vector<std::string>{"file_id", "TEXT", "NULL", "0"}));
    EXPECT_EQ(columns[10], (std::vector<std::string>{"status_as_of", "INTEGER", "NULL", "0"}));
    EXPECT_EQ(columns[11], (std::vector<std::string>{"status_set_by", "TEXT", "NULL", "0"}));
    EXPECT_EQ(columns.back(), (std::vector<std::string>{"json_digest", "TEXT", "NULL", "0"}));
    // Nothing tells which file an old cluster came from, so the row is kept with NULL instead of a
    // made-up id.
    EXPECT_EQ(query_value("SELECT file_id FROM clusters WHERE id = 'old'"), "NULL");
    // The second run finds the column and must neither add it again nor print the line again.
    EXPECT_EQ(console_output([] { init_db(); }), "");
}

// Clusters stored by a version that did not count them are counted when the counts are made, and
// from then on every change to them is, whoever makes it.
TEST(Schema, ClustersStoredBeforeTheirCountsAreCountedOnce) {
    TempAppRoot root;
    // The current schema is made first and then stripped of the counts. The triggers are dropped
    // before the INSERT, so the three rows go in without being counted.
    init_db();
    // As a version before the counts left the database.
    execute_sql(
        "DROP TRIGGER clusters_summarised_on_insert; DROP TRIGGER clusters_summarised_on_update; "
        "DROP TRIGGER clusters_summarised_on_delete; DROP TABLE cluster_summaries;"
        "INSERT INTO clusters (id, file_id, topic, is_suggestion, full_json) VALUES "
        "('a', 'old-file', 'Login', 0, '{}'), ('b', 'old-file', 'Dark mode', 1, '{}'), "
        "('c', NULL, 'Before files', 0, '{}');");
    EXPECT_EQ(console_output([] { init_db(); }), "");
    // Of the two rows of 'old-file', 'a' is an issue and 'b' a suggestion, which gives 2, 1 and 1.
    // Row 'c' has no file and so gets no summary row of its own.
    EXPECT_EQ(query_rows("SELECT file_id, clusters, issues, suggestions FROM cluster_summaries"),
              (Rows{{"old-file", "2", "1", "1"}}));
    const std::string revision = query_value("SELECT revision FROM cluster_summaries");
    // The change is made with plain SQL and not through update_cluster_status, so only a trigger
    // in the database can move the revision. This shows that init_db put the triggers back and did
    // not just fill the table once.
    execute_sql("UPDATE clusters SET status = 'resolved' WHERE id = 'a'");
    EXPECT_NE(query_value("SELECT revision FROM cluster_summaries"), revision);
    EXPECT_EQ(console_output([] { init_db(); }), "");
}

TEST(Schema, AnOlderMetricsTableGainsTheEngineQuietlyAndItsRunsWereGeminis) {
    TempAppRoot root;
    fs::create_directories(DB_FILE().parent_path());
    execute_sql(
        "CREATE TABLE metrics (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id TEXT, tokens_before INTEGER, "
        "tokens_after INTEGER, reduction_percent REAL, duplicates_merged INTEGER, preprocessing_time REAL, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO metrics (file_id, tokens_before) VALUES ('old', 10);");
    // Unlike the file_id migration of clusters, this one prints nothing.
    EXPECT_EQ(console_output([] { init_db(); }), "");
    const Rows columns = columns_of("metrics");
    // The column is looked up anywhere in the list, so further columns added after it do not break
    // this test.
    EXPECT_NE(std::find(columns.begin(), columns.end(), std::vector<std::string>{"engine", "TEXT", "NULL", "0"}),
              columns.end());
    // The old row was written without an engine and the column declares no default, yet the run
    // must be read as "gemini". The run saved below checks that a stored engine is not overridden
    // by that.
    EXPECT_EQ(latest_run_of("old")->metrics.engine, "gemini");
    save_metrics(RunMetrics{"new", 1, 1, 0.0, 0, 0.5, "local", std::nullopt, {}, ""});
    EXPECT_EQ(latest_run_of("new")->metrics.engine, "local");
    EXPECT_EQ(console_output([] { init_db(); }), "");
}

TEST(Schema, StoredPathsOfAnOlderVersionCountFromTheAppRoot) {
    TempAppRoot root;
    init_db();
    // The three rows are the three cases: a relative path, which gets the app root in front, an
    // absolute one, which stays as it is, and an empty one, which must stay empty and not turn
    // into the app root itself.
    execute_sql("INSERT INTO files (id, filename, filepath) VALUES "
                "('old', 'a.csv', 'data/uploads/a.csv'), ('new', 'b.csv', '/srv/feedback/b.csv'), "
                "('none', 'c.csv', '')");
    fs::current_path("/");  // where the program happens to start must not matter
    // Resolved against the working directory, the first path would become /data/uploads/a.csv. The
    // comparison below expects it under the app root.
    EXPECT_EQ(console_output([] { init_db(); }), "");
    EXPECT_EQ(query_rows("SELECT id, filepath FROM files ORDER BY id"),
              (Rows{{"new", "/srv/feedback/b.csv"},
                    {"none", ""},
                    {"old", (root.path() / "data" / "uploads" / "a.csv").string()}}));
}

// DATA_DIR does not move the database. Both places are checked, so a second file created in the
// other folder would be noticed too.
TEST(Schema, TheDatabaseStaysUnderTheAppRootWhereverDataDirPoints) {
    TempAppRoot root;
    TempAppRoot::set_environment_variable("DATA_DIR", (root.path() / "elsewhere").string());
    root.restart();
    init_db();
    EXPECT_TRUE(fs::is_regular_file(root.path() / "data" / "data.db"));
    EXPECT_FALSE(fs::exists(root.path() / "elsewhere" / "data.db"));
}

// Every operation on a database that cannot be used: its own line and its neutral result.
TEST(Schema, EveryOperationReportsAnUnusableDatabaseAndReturnsItsNeutralResult) {
    // The two damages fail at different moments. SQLite opens the file of x bytes and rejects it
    // only when it first reads the header, while a folder in place of the file already fails on
    // opening. An operation must handle errors from both steps.
    static const struct {
        const char* name;
        std::function<void(const TempAppRoot&)> spoil;
        const char* description;
    } kDamages[] = {
        {"not a database",
         [](const TempAppRoot& root) { root.write_file("data/data.db", std::string(4096, 'x')); },
         "file is not a database"},
        {"folder in the way of the file",
         [](const TempAppRoot& root) { fs::create_directories(root.path() / "data" / "data.db"); },
         "unable to open database file"},
    };
    // The lines are not unique: delete_file reports the same line as get_file_by_id, and the
    // single and batch forms of the cache functions share theirs. A message alone therefore does
    // not tell which operation failed.
    static const struct {
        const char* line;
        std::function<bool()> neutral;  // runs the operation; true when its result is neutral
    } kOperations[] = {
        {"Error getting default user",
         [] {
             // Even without a database the caller gets a usable user: the name "admin" and no id.
             const UserInfo user = get_default_user();
             return !user.id && user.username == "admin";
         }},
        {"Error updating default user", [] { return !update_default_user("boss", "pw"); }},
        {"Auth error", [] { return !authenticate("admin", "pw"); }},
        {"Error adding file", [] { return !add_file("a.csv", "data/uploads/a.csv"); }},
        {"Error getting files", [] { return get_files().empty(); }},
        {"Error getting file", [] { return !get_file_by_id("some-id"); }},
        {"Error updating file status",
         [] {
             // This operation returns nothing, so the printed line is all there is to check and
             // the lambda just returns true. The other operations without a result are handled the
             // same way.
             update_file_status("some-id", "analyzed");
             return true;
         }},
        {"Error getting file", [] { return !delete_file("some-id"); }},
        {"Error saving clusters",
         [] {
             IssueClusters clusters = testing::records({Json{{"topic", "Login"}}});
             save_clusters(clusters, "file-1");
             return true;
         }},
        {"Error loading clusters", [] { return load_clusters("file-1").empty(); }},
        {"Error updating status", [] { return !update_cluster_status("cluster-1", "done"); }},
        {"Error getting cached feedback", [] { return !get_cached_feedback("abc"); }},
        {"Error getting cached feedback",
         [] {
             // The batch answers by position, one entry per hash asked for. On failure it must
             // still return two entries, both empty, and not an empty list, or callers that index
             // by position would read past the end.
             const auto found = get_cached_feedback_batch({"abc", "def"});
             return found.size() == 2 && !found[0] && !found[1];
         }},
        {"Error saving cached feedback",
         [] {
             save_cached_feedback("abc", testing::answered_cluster("Login"));
             return true;
         }},
        {"Error saving cached feedback",
         [] {
             save_cached_feedback_batch({CacheEntry{"abc", testing::answered_cluster("Login")}});
             return true;
         }},
        {"Error saving metrics",
         [] {
             save_metrics(RunMetrics{"file-1", 10, 5, 50.0, 1, 0.5, "gemini", std::nullopt, {}, ""});
             return true;
         }},
    };
    for (const auto& damage : kDamages) {
        TempAppRoot root;
        damage.spoil(root);
        // init_db is the exception among the calls here: it throws with SQLite's description,
        // while the operations below catch the error, print it and return.
        try {
            init_db();
            ADD_FAILURE() << damage.name << ": init_db did not fail";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), damage.description) << damage.name;
        }
        for (const auto& operation : kOperations) {
            bool neutral = false;
            const std::string printed = console_output([&] { neutral = operation.neutral(); });
            EXPECT_TRUE(neutral) << damage.name << ", " << operation.line;
            // The whole output is compared, so an operation that reported the same failure twice,
            // or printed anything else, fails as well.
            EXPECT_EQ(printed, std::string(operation.line) + ": " + damage.description + "\n")
                << damage.name;
        }
        // Operations without a file id do not touch the database at all.
        EXPECT_EQ(console_output([] {
                      IssueClusters clusters = testing::records({Json{{"topic", "Login"}}});
                      save_clusters(clusters);
                      EXPECT_TRUE(load_clusters(std::nullopt).empty());
                  }),
                  "")
            << damage.name;
    }
}

// Two bridge calls and an analysis overlap: each waits for the other's lock instead of failing.
TEST(Schema, OverlappingWritersAndReadersWaitForEachOther) {
    // The operations do not throw when the database is locked but print their error line, as the
    // test above shows for other failures. Empty output at the end is therefore the proof that no
    // call gave up waiting.
    TempAppRoot root;
    init_db();
    constexpr int kRounds = 25;
    std::vector<std::string> hashes;
    std::vector<CacheEntry> entries;
    for (int i = 0; i < 50; ++i) {
        hashes.push_back(crypto::sha256_hex("feedback " + std::to_string(i)));
        entries.push_back(
            CacheEntry{hashes.back(), testing::answered_cluster("Topic " + std::to_string(i % 5))});
    }
    // Plain bools are enough: each flag is written by one thread only and read after both threads
    // have been joined.
    bool all_clusters_seen = true;
    bool all_hits = true;
    const std::string printed = console_output([&] {
        std::thread clusters_writer([&] {
            for (int round = 0; round < kRounds; ++round) {
                IssueClusters clusters;
                for (int k = 0; k < 5; ++k) clusters.push_back(testing::record(Json{{"topic", "T" + std::to_string(k)}}));
                save_clusters(clusters, "file-1");
                // Each round saves five clusters for the same file and expects five back, not ten
                // after the second round, so a save has to replace what the file had before.
                if (load_clusters("file-1").size() != 5) all_clusters_seen = false;
                // The id is dereferenced without a check, so it must be set by the time
                // save_clusters returns.
                update_cluster_status(*clusters[0].id, "in progress");
            }
        });
        std::thread cache_user([&] {
            for (int round = 0; round < kRounds; ++round) {
                // The same 50 hashes are written in every round, so from the second round on each
                // write meets an entry that already exists and must still succeed.
                save_cached_feedback_batch(entries);
                for (const auto& found : get_cached_feedback_batch(hashes)) {
                    if (!found) all_hits = false;
                }
                save_cached_feedback(hashes[0], entries[0].cluster);
                save_metrics(RunMetrics{"file-1", 100, 50, 50.0, 0, 0.1, "gemini", std::nullopt, {}, ""});
            }
        });
        // Both joins stand inside the captured call, so everything the threads print is collected
        // before the capture ends.
        clusters_writer.join();
        cache_user.join();
    });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(all_clusters_seen);
    EXPECT_TRUE(all_hits);
    // Each run adds its own row, even for the same file id: 25 rounds must give 25 rows. A write
    // lost to a lock would leave fewer.
    EXPECT_EQ(query_value("SELECT count(*) FROM metrics"), std::to_string(kRounds));
}

}  // namespace
}  // namespace vextora
