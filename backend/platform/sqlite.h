// A small RAII layer over the SQLite C library: a connection, prepared statements with bound
// parameters, and a transaction that rolls back unless committed. Every return code becomes
// an sqlite::Error carrying SQLite's own message. A Connection and its statements belong to
// one thread at a time; separate connections may be used from several threads at once.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sql_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vextora::sqlite {

// A failed SQLite call: what() is SQLite's message ("UNIQUE constraint failed: users.username",
// "database is locked", "file is not a database"), code() its primary result code.
class Error : public sql::Error {
  public:
    Error(int code, const std::string& message) : sql::Error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

class Connection;

// One prepared statement. Parameters are numbered from 1; columns from 0. Move-only.
class Statement {
  public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Text is copied into the statement, so the argument need not outlive the call.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, std::int64_t number);
    template <std::integral Integer>
    Statement& bind(int index, Integer number) {
        return bind(index, static_cast<std::int64_t>(number));
    }
    Statement& bind(int index, double number);
    Statement& bind(int index, std::nullptr_t);
    // nullopt binds NULL.
    template <class Value>
    Statement& bind(int index, const std::optional<Value>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds the values to parameters 1, 2, ... in order.
    template <class... Values>
    Statement& bind_all(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances to the next row: true when a row is ready, false when the statement is done.
    bool step();
    // Runs a statement that returns no rows (or whose rows do not matter) to its end.
    void run();
    // Makes the statement ready to run again; clears its bindings.
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    std::string text(int column) const;  // NULL reads as the empty text
    std::optional<std::string> optional_text(int column) const;
    std::string_view text_view(int column) const;  // valid until the next step or reset
    std::int64_t integer(int column) const;
    double real(int column) const;

  private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// An open database connection. Move-only; closed when destroyed.
class Connection {
  public:
    // Opens (and creates) the database file. Throws Error when it cannot be opened.
    explicit Connection(const std::filesystem::path& file);

    // Opens an existing database file for reading only; every write fails ("attempt to write a
    // readonly database"). A database in write-ahead-log mode needs its shared-memory file to be
    // read, and SQLite creates that beside the database: in a folder this process may not write
    // to, the file is read as immutable instead, without locks, which is sound only while no
    // other process writes it. Throws Error when it cannot be opened or read.
    static Connection open_read_only(const std::filesystem::path& file);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // How long a statement waits for another connection's lock before it fails as busy.
    void set_busy_timeout(std::chrono::milliseconds timeout);

    // Runs fixed SQL text, possibly several statements, that takes no parameters.
    void execute(std::string_view sql);

    Statement prepare(std::string_view sql);

    // Prepares, binds and runs one statement that returns no rows.
    template <class... Values>
    void run(std::string_view sql, const Values&... values) {
        prepare(sql).bind_all(values...).run();
    }

    // Rows changed by the last insert, update or delete.
    std::int64_t changes() const;
    // True while a transaction is open.
    bool in_transaction() const;

  private:
    friend class Transaction;
    Connection(const std::string& uri, int flags);
    // For destructors: runs fixed SQL and ignores any failure.
    void execute_quietly(const char* sql) noexcept;

    struct Closer {
        void operator()(sqlite3* connection) const noexcept;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// A transaction that rolls back when it goes out of scope uncommitted, so a failure between
// begin and commit leaves no change behind. Not movable.
class Transaction {
  public:
    enum class Mode {
        // Takes the lock when the first statement needs it: for reads that want one snapshot.
        deferred,
        // Takes the write lock at once (waiting up to the busy timeout): for every transaction
        // that writes, since a reader that later tries to write may fail at once.
        immediate,
    };
    explicit Transaction(Connection& connection, Mode mode);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace vextora::sqlite
