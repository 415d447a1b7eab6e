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
))sql";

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
};

bool has_column(sql::Connection& db, const char* table, const char* column) {
    auto columns = db.prepare(db.store() == sql::Store::postgres
                                  ? "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                                    "AND table_name = ? AND column_name = ?"
                                  : "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    return columns.bind(1, table).bind(2, column).step();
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
                                   "products",       "product_files",  "sessions",   "server_jobs"};

// True when the database holds every table and column of this version, no stored path waits to
// be made absolute, no first account waits to be made and every file has its product: a start
// then has nothing to write, and succeeds on a database the user may only read.
bool schema_is_current(sql::Connection& db, bool makes_first_account) {
    for (const char* table : kTables) {
        if (!has_table(db, table)) return false;
    }
    if (!has_column(db, "clusters", "file_id")) return false;
    for (const AddedColumn& added : kAddedColumns) {
        if (!has_column(db, added.table, added.column)) return false;
    }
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
    make_stored_paths_absolute(db);
    place_files_without_product(db);
    transaction.commit();
    if (migrated) print_line("[DB Migration] Added file_id column to existing clusters table.");
}

}  // namespace vextora
