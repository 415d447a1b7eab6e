// The connections of the program's database (get_connection): kept open between operations in
// one pool for the store in use, since opening one costs more than most operations it serves
// (a server process for PostgreSQL; for SQLite the schema read again and the file mapped anew;
// SQLite's until a second passes without one).
// The pool is replaced when the store changes: another DATABASE_URL or app root after a new
// start of the configuration, or an SQLite file deleted or replaced under the program.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/storage/database.h"
#include "platform/file_io.h"

namespace vextora {
namespace {

// Overlapping bridge calls and an analysis share the database: a connection waits this long for
// another one's lock before its statement fails as busy.
constexpr std::chrono::seconds kBusyTimeout{5};

// Connections kept open while idle: enough for the team server's requests at once (most take one
// or two in turn), few enough for PostgreSQL's hundred connections and beside another process.
constexpr size_t kIdleConnections = 16;

// How long SQLite's connections stay open after the last operation.
constexpr std::chrono::milliseconds kSqliteUnusedFor{1000};

// Set once by read_database_only, read by every connection after it.
std::atomic<bool> reading_only{false};

// Where the pool's connections lead: a PostgreSQL address, or an SQLite file at its path as the
// file was when the pool was made.
struct Store {
    std::string address;
    std::optional<FileIdentity> file;
    bool operator==(const Store&) const = default;
};

// Guards the two below.
std::mutex pool_mutex;
Store pooled_store;
std::shared_ptr<sql::ConnectionPool> pool;

sql::Connection open_postgres(const std::string& address) {
    sql::Connection db = sql::Connection::open_postgres(address);
    db.set_busy_timeout(kBusyTimeout);
    if (reading_only) db.execute("SET default_transaction_read_only = on");
    return db;
}

// Pages are read through a memory map of the file rather than copied by a read call each: the
// dashboard's and the feedback cache's reads cover much of the file, and every connection shares
// the system's one copy of each page. Up to a gigabyte; beyond, pages are read as usual.
constexpr const char* kMemoryMap = "PRAGMA mmap_size = 1073741824";

sql::Connection open_sqlite(const std::filesystem::path& file) {
    if (reading_only) {
        sql::Connection db = sql::Connection::open_sqlite_read_only(file);
        db.set_busy_timeout(kBusyTimeout);
        db.execute(kMemoryMap);
        return db;
    }
    std::filesystem::create_directories(file.parent_path());
    sql::Connection db = sql::Connection::open_sqlite(file);
    db.set_busy_timeout(kBusyTimeout);
    db.execute("PRAGMA foreign_keys = OFF");
    // Lets the dashboard read while an analysis writes. Kept in the file; on a database that
    // already uses it this only reads the header.
    db.execute("PRAGMA journal_mode = WAL");
    // With the write-ahead log this keeps the database whole through a crash or power loss;
    // only the last commits before a power loss may be lost, and a commit needs no disk sync.
    db.execute("PRAGMA synchronous = NORMAL");
    db.execute(kMemoryMap);
    return db;
}

// The pool of the store, made (and the one before it closed) when the store is another.
std::shared_ptr<sql::ConnectionPool> pool_of(const Store& store, sql::ConnectionPool::Opener open,
                                             std::optional<std::chrono::milliseconds> close_unused_after) {
    std::shared_ptr<sql::ConnectionPool> previous;  // closed outside the lock
    std::lock_guard lock(pool_mutex);
    if (!pool || !(pooled_store == store)) {
        previous = std::move(pool);
        pool = std::make_shared<sql::ConnectionPool>(std::move(open), kIdleConnections, close_unused_after);
        pooled_store = store;
    }
    return pool;
}

}  // namespace

void read_database_only() {
    reading_only = true;
}

sql::Connection get_connection() {
    // Reading only is for the command line's few reads: their connections are not kept, so that
    // none made before the switch serves after it.
    if (const std::optional<std::string> address = config::database_url()) {
        if (reading_only) return open_postgres(*address);
        return pool_of(
                   Store{*address, std::nullopt},
                   [address = *address] { return open_postgres(address); },
                   std::nullopt)
            ->acquire();
    }
    const std::filesystem::path file = DB_FILE();
    if (reading_only) return open_sqlite(file);
    // SQLite's connections are closed once none has been in use for a moment: a program that has
    // nothing to do holds the file no more than it did with a connection per operation, so the
    // write-ahead log is folded into the file (a copy of data.db alone is whole) and another
    // program may lock it. Not at the moment the last one comes back: between a busy server's
    // calls that moment comes often, and opening them again cost more than the calls' work.
    return pool_of(
               Store{file.string(), file_identity(file)}, [file] { return open_sqlite(file); },
               kSqliteUnusedFor)
        ->acquire();
}

}  // namespace vextora
