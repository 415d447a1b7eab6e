#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/console.h"
#include "core/storage/database.h"
#include "core/storage/product_placement.h"
#include "platform/crypto.h"
#include "platform/postgres.h"

namespace vextora {
namespace {

// The tables, their columns in order. A product_files row places an upload or a command-line
// analysis (by its file id) in a product; header_key holds its column names sorted (NULL when
// unknown). The references to files(id) are declared but not
// enforced: the command line's analysis stores results under a file id it never registers.
// A sessions row is one sign-in to the team server, kept under the SHA-256 of its id (the id
// itself, a secret, is never stored), with the Unix second it was last used. A server_jobs row is
// one analysis the team server runs for an account: its state (queued, running, done, failed,
// cancelled), the progress and the answer as JSON text, and the second its worker last reported.
// A sign_in_failures row counts the failed sign-ins in a row of one name at the team server, with
// the Unix second before which its next attempt is refused.
// An activity row is one entry of the team server's activity log (the window and the command
// line keep theirs in the log file), as JSON text, with the account it names.
constexpr const char* kCreateUsers = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT UNIQUE,
    password TEXT
))sql";

constexpr const char* kCreateOtherTables = R"sql(
CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY,
    filename TEXT,
    filepath TEXT,
    status TEXT DEFAULT 'uploaded',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS clusters (
    id TEXT PRIMARY KEY,
    file_id TEXT,
    topic TEXT,
    category TEXT,
    priority_score INTEGER,
    status TEXT DEFAULT 'pending',
    is_suggestion INTEGER DEFAULT 0,
    full_json TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (file_id) REFERENCES files (id)
);
CREATE TABLE IF NOT EXISTS feedback_cache (
    hash TEXT PRIMARY KEY,
    cluster_json TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS feedback_rows (
    file_id TEXT,
    row_index INTEGER,
    row_id TEXT,
    date TEXT,
    date_seconds INTEGER,
    rating REAL,
    source TEXT,
    PRIMARY KEY (file_id, row_index)
);
CREATE TABLE IF NOT EXISTS recent_exports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filename TEXT,
    path TEXT,
    type TEXT,
    time TEXT,
    count INTEGER
);
CREATE TABLE IF NOT EXISTS metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id TEXT,
    tokens_before INTEGER,
    tokens_after INTEGER,
    reduction_percent REAL,
    duplicates_merged INTEGER,
    preprocessing_time REAL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (file_id) REFERENCES files (id)
);
CREATE TABLE IF NOT EXISTS products (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS product_files (
    file_id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    header_key TEXT,
    added_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS batch_jobs (
    name TEXT PRIMARY KEY,
    file_id TEXT NOT NULL,
    filepath TEXT NOT NULL,
    state TEXT NOT NULL,
    requests INTEGER NOT NULL,
    requests_done INTEGER DEFAULT 0,
    collected INTEGER DEFAULT 0,
    submitted_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS sessions (
    id_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_seen INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS server_jobs (
    id TEXT PRIMARY KEY,
    file_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    mode TEXT,
    state TEXT NOT NULL,
    started_by TEXT NOT NULL,
    cancel_requested INTEGER DEFAULT 0,
    progress_json TEXT,
    result_json TEXT,
    worker TEXT,
    heartbeat INTEGER,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    started_at TEXT,
    finished_at TEXT
);
CREATE TABLE IF NOT EXISTS sign_in_failures (
    username TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    next_attempt INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT,
    entry_json TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS cluster_summaries (
    file_id TEXT PRIMARY KEY,
    revision INTEGER NOT NULL,
    clusters INTEGER NOT NULL,
    issues INTEGER NOT NULL,
    suggestions INTEGER NOT NULL
))sql";

// Every change to a file's clusters, by whichever writer, counts up the file's revision in
// cluster_summaries in the same transaction, and keeps its clusters counted there (issues:
// is_suggestion 0; suggestions: 1). A reader that holds the file's analysis learns from that one
// row that nothing changed, and the file list reads the counts, where both would otherwise read
// every cluster of every analysis. The database itself keeps the row, so a writer that knows
// nothing of it (another version of the program, a change made by hand) is counted too. A change
// of a cluster's file counts for both files.

// The statement by which a trigger's row joins its file's counts (`row` NEW, `sign` "1") or
// leaves them (OLD, "-1").
std::string summarised(std::string_view row, std::string_view sign) {
    const std::string r(row);
    const std::string n(sign);
    return "INSERT INTO cluster_summaries (file_id, revision, clusters, issues, suggestions) SELECT " + r +
           ".file_id, 1, " + n + ", CASE WHEN " + r + ".is_suggestion = 0 THEN " + n + " ELSE 0 END, CASE WHEN " +
           r + ".is_suggestion = 1 THEN " + n + " ELSE 0 END WHERE " + r +
           ".file_id IS NOT NULL ON CONFLICT (file_id) DO UPDATE SET revision = cluster_summaries.revision + 1, "
           "clusters = cluster_summaries.clusters + excluded.clusters, "
           "issues = cluster_summaries.issues + excluded.issues, "
           "suggestions = cluster_summaries.suggestions + excluded.suggestions;";
}

std::string sqlite_summary_triggers() {
    return "CREATE TRIGGER IF NOT EXISTS clusters_summarised_on_insert AFTER INSERT ON clusters BEGIN " +
           summarised("NEW", "1") +
           " END; CREATE TRIGGER IF NOT EXISTS clusters_summarised_on_update AFTER UPDATE ON clusters BEGIN " +
           summarised("OLD", "-1") + summarised("NEW", "1") +
           " END; CREATE TRIGGER IF NOT EXISTS clusters_summarised_on_delete AFTER DELETE ON clusters BEGIN " +
           summarised("OLD", "-1") + " END;";
}
constexpr const char* kSqliteSummaryTriggerNames[] = {"clusters_summarised_on_insert", "clusters_summarised_on_update",
                                                      "clusters_summarised_on_delete"};

std::string postgres_summary_trigger() {
    return "CREATE OR REPLACE FUNCTION clusters_summarised() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF TG_OP <> 'INSERT' THEN " +
           summarised("OLD", "-1") + " END IF; IF TG_OP <> 'DELETE' THEN " + summarised("NEW", "1") +
           " END IF; RETURN NULL; END $$; "
           "DROP TRIGGER IF EXISTS clusters_summarised ON clusters; "
           "CREATE TRIGGER clusters_summarised AFTER INSERT OR UPDATE OR DELETE ON clusters "
           "FOR EACH ROW EXECUTE FUNCTION clusters_summarised()";
}
constexpr const char* kPostgresSummaryTriggerNames[] = {"clusters_summarised"};

// The counts of the clusters stored before the triggers were made; made with them, in one
// transaction.
constexpr const char* kSummariseStoredClusters =
    "INSERT INTO cluster_summaries (file_id, revision, clusters, issues, suggestions) "
    "SELECT file_id, 1, count(*), sum(CASE WHEN is_suggestion = 0 THEN 1 ELSE 0 END), "
    "sum(CASE WHEN is_suggestion = 1 THEN 1 ELSE 0 END) FROM clusters WHERE file_id IS NOT NULL GROUP BY file_id "
    "ON CONFLICT (file_id) DO UPDATE SET revision = cluster_summaries.revision + 1, clusters = excluded.clusters, "
    "issues = excluded.issues, suggestions = excluded.suggestions";

constexpr const char* kAdminName = "admin";

// Columns that later versions added to the tables. A table from an older version gains each
// missing one at start; its earlier rows hold NULL there, which every reader takes as the
// older version's meaning (a metrics row without an engine was a Gemini run).
struct AddedColumn {
    const char* table;
    const char* column;
    const char* type;
};
constexpr AddedColumn kAddedColumns[] = {
    {"metrics", "engine", "TEXT"},
    {"metrics", "funnel_json", "TEXT"},
    // What a run that stored results could not analyse.
    {"metrics", "failed_batches", "INTEGER"},
    {"metrics", "texts_not_analysed", "INTEGER"},
    {"metrics", "first_failure", "TEXT"},
    // The file's columns as detection saw them at upload and the roles in use, as JSON text.
    {"files", "columns_json", "TEXT"},
    {"files", "columns_confirmed", "INTEGER DEFAULT 0"},
    // The rows read at upload, and why the file's last analysis failed.
    {"files", "row_count", "INTEGER"},
    {"files", "last_failure", "TEXT"},
    // The name of the analysed file, which a run of the command line registers nowhere else.
    {"metrics", "file_name", "TEXT"},
    // When an issue's status was last set (UTC), and the feedback time it was decided on (Unix
    // seconds): the latest row date of its file then, or the time of marking for a file without
    // dates. Mentions after that time make a resolved issue one that may have come back.
    {"clusters", "status_changed_at", "TEXT"},
    {"clusters", "status_as_of", "INTEGER"},
    // What shaped a batch job's batches (columns and settings, as JSON text), and why its answers
    // could not be taken in when it was last picked up.
    {"batch_jobs", "choices_json", "TEXT"},
    {"batch_jobs", "last_failure", "TEXT"},
    // What an account may do on the team server: admin, analyst or viewer. The accounts of the
    // single-user window, from before roles, hold NULL: their owner could do everything, and
    // reads as admin.
    {"users", "role", "TEXT"},
    // Who set an issue's status last (the account's name), where the team server knows it.
    {"clusters", "status_set_by", "TEXT"},
    // The SHA-256 of full_json, written with it: a reader that holds the record parsed learns
    // from this alone that it is unchanged, without reading the text (tens of megabytes for a
    // large analysis). Rows from before hold NULL and are read whole.
    {"clusters", "json_digest", "TEXT"},
};

// Indexes that later versions added. Every reader of clusters asks for one file's; without an
// index each of them reads the clusters of every analysis in the database. This one also holds
// what a refresh of the dashboard reads of every cluster and what the file list counts: SQLite
// keeps a row's columns in order and the columns added after full_json lie beyond its tens of
// kilobytes of overflow pages, which a read of them from the table would walk through.
struct AddedIndex {
    const char* name;
    const char* definition;
};
constexpr AddedIndex kAddedIndexes[] = {
    {"clusters_by_file",
     "CREATE INDEX IF NOT EXISTS clusters_by_file ON clusters "
     "(file_id, is_suggestion, id, status, status_changed_at, status_as_of, json_digest)"},
};

bool has_column(sql::Connection& db, const char* table, const char* column) {
    auto columns = db.prepare(db.store() == sql::Store::postgres
                                  ? "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                                    "AND table_name = ? AND column_name = ?"
                                  : "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    return columns.bind(1, table).bind(2, column).step();
}

bool has_index(sql::Connection& db, const char* index) {
    auto found = db.prepare(db.store() == sql::Store::postgres
                                ? "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND indexname = ?"
                                : "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    return found.bind(1, index).step();
}

bool has_trigger(sql::Connection& db, const char* trigger) {
    auto found = db.prepare(db.store() == sql::Store::postgres
                                ? "SELECT 1 FROM pg_trigger WHERE tgname = ? AND NOT tgisinternal"
                                : "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?");
    return found.bind(1, trigger).step();
}

bool has_summary_triggers(sql::Connection& db) {
    if (db.store() == sql::Store::postgres) {
        for (const char* name : kPostgresSummaryTriggerNames) {
            if (!has_trigger(db, name)) return false;
        }
        return true;
    }
    for (const char* name : kSqliteSummaryTriggerNames) {
        if (!has_trigger(db, name)) return false;
    }
    return true;
}

bool has_table(sql::Connection& db, const char* table) {
    auto found = db.prepare(db.store() == sql::Store::postgres
                                ? "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                                  "AND table_name = ?"
                                : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    return found.bind(1, table).step();
}

// Older versions stored an upload's path relative to the working folder of the moment, which
// was the app root when started the usual way. Stored paths are absolute now, so that a start
// from another folder can never find another file of the same name there.
void make_stored_paths_absolute(sql::Connection& db) {
    const std::filesystem::path root = app_root();
    std::vector<std::pair<std::string, std::string>> relative;
    {
        auto files = db.prepare("SELECT id, filepath FROM files WHERE filepath IS NOT NULL AND filepath <> ''");
        while (files.step()) {
            std::string path = files.text(1);
            if (std::filesystem::path(path).is_relative()) relative.emplace_back(files.text(0), std::move(path));
        }
    }
    for (const auto& [id, path] : relative) {
        db.run("UPDATE files SET filepath = ? WHERE id = ?", (root / path).lexically_normal().string(), id);
    }
}

constexpr const char* kTables[] = {"users",          "files",          "clusters",   "feedback_cache",
                                   "feedback_rows",  "recent_exports", "metrics",    "batch_jobs",
                                   "products",       "product_files",  "sessions",   "server_jobs",
                                   "sign_in_failures", "activity",   "cluster_summaries"};

// True when the database holds every table, column, index and trigger of this version, no stored
// path waits to be made absolute, no first account waits to be made and every file has its product: a start
// then has nothing to write, and succeeds on a database the user may only read.
bool schema_is_current(sql::Connection& db, bool makes_first_account) {
    for (const char* table : kTables) {
        if (!has_table(db, table)) return false;
    }
    if (!has_column(db, "clusters", "file_id")) return false;
    for (const AddedColumn& added : kAddedColumns) {
        if (!has_column(db, added.table, added.column)) return false;
    }
    for (const AddedIndex& added : kAddedIndexes) {
        if (!has_index(db, added.name)) return false;
    }
    if (!has_summary_triggers(db)) return false;
    if (makes_first_account && !db.prepare("SELECT 1 FROM users LIMIT 1").step()) return false;
    auto files =
        db.prepare("SELECT filepath FROM files WHERE filepath IS NOT NULL AND filepath <> ''");
    while (files.step()) {
        if (std::filesystem::path(files.text(0)).is_relative()) return false;
    }
    return !has_files_without_product(db);
}

}  // namespace

void init_db() {
    const auto admin_password = config::default_admin_password();
    const bool makes_first_account = admin_password && !admin_password->empty();
    const bool in_postgres = config::database_url().has_value();
    if (std::error_code missing; !in_postgres && std::filesystem::exists(DB_FILE(), missing)) {
        try {
            sql::Connection db = sql::Connection::open_sqlite_read_only(DB_FILE());
            if (schema_is_current(db, makes_first_account)) return;
        } catch (const sql::Error&) {
            // Unreadable as it stands: the start below says why, or mends it.
        }
    }
    sql::Connection db = get_connection();
    // One transaction: a start that fails midway leaves no half-made schema, and two starts
    // at once (two processes on one PostgreSQL among them) cannot both add the "admin" account.
    sql::Transaction transaction(db, sql::Transaction::Mode::immediate);
    if (in_postgres) db.execute(postgres::kCompatibilityFunctions);
    db.execute(kCreateUsers);

    // Only the very first account comes from the setting: once any account exists (renamed or
    // not), a password left in the settings file must not open a second door.
    const bool has_account = db.prepare("SELECT 1 FROM users LIMIT 1").step();
    if (!has_account && admin_password && !admin_password->empty()) {
        db.run("INSERT INTO users (id, username, password) VALUES (?, ?, ?)",
               crypto::random_uuid4(), kAdminName, crypto::hash_password(*admin_password));
    }

    db.execute(kCreateOtherTables);

    // A clusters table from before files had their own results lacks file_id.
    const bool migrated = !has_column(db, "clusters", "file_id");
    if (migrated) db.execute("ALTER TABLE clusters ADD COLUMN file_id TEXT");
    for (const AddedColumn& added : kAddedColumns) {
        if (!has_column(db, added.table, added.column)) {
            // Names from the table above, never from outside.
            std::string alter = "ALTER TABLE ";
            alter.append(added.table).append(" ADD COLUMN ").append(added.column).append(" ").append(added.type);
            db.execute(alter);
        }
    }
    for (const AddedIndex& added : kAddedIndexes) db.execute(added.definition);
    if (!has_summary_triggers(db)) {
        db.execute(in_postgres ? postgres_summary_trigger() : sqlite_summary_triggers());
        db.execute(kSummariseStoredClusters);
    }
    make_stored_paths_absolute(db);
    place_files_without_product(db);
    transaction.commit();
    if (migrated) print_line("[DB Migration] Added file_id column to existing clusters table.");
}

}  // namespace vextora
