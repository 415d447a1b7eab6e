// One way to speak to the program's database, whichever store holds it: SQLite (the file in
// the app root, the default) or PostgreSQL (DATABASE_URL). The same statements with `?`
// parameters (or `?N`), read the same way, in transactions that roll back unless committed, on
// connections that a pool may keep open between operations. Every failure of either store
// becomes an sql::Error carrying the store's own message. A Connection and its statements belong
// to one thread at a time; separate connections may be used from several threads at once, and a
// pool from any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>

#include "platform/sql_error.h"

namespace vextora::sql {

enum class Store { sqlite, postgres };

// What a store's statement and connection do; one implementation each for SQLite and PostgreSQL.
class StatementDriver {
  public:
    virtual ~StatementDriver() = default;
    virtual void bind_text(int index, std::string_view text) = 0;
    virtual void bind_integer(int index, std::int64_t number) = 0;
    virtual void bind_real(int index, double number) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual int column_count() const = 0;
    virtual bool is_null(int column) const = 0;
    virtual std::string_view text_view(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
};

// How a transaction begins.
enum class TransactionMode {
    // Reads one snapshot of the database throughout (on PostgreSQL: repeatable read).
    deferred,
    // Takes the writers' lock at once (waiting up to the busy timeout): for every transaction
    // that writes, since a reader that later tries to write may fail at once.
    immediate,
    // Writes only rows it has locked itself (SELECT ... FOR UPDATE): on PostgreSQL without the
    // writers' lock, each statement seeing the latest commits, so that such writers work side by
    // side; on SQLite, which locks the whole file for a writer, the same as `immediate`.
    row_locking,
};

class ConnectionDriver {
  public:
    virtual ~ConnectionDriver() = default;
    virtual Store store() const = 0;
    virtual void execute(std::string_view sql) = 0;
    virtual std::unique_ptr<StatementDriver> prepare(std::string_view sql) = 0;
    virtual std::int64_t changes() const = 0;
    virtual bool in_transaction() const = 0;
    virtual void set_busy_timeout(std::chrono::milliseconds timeout) = 0;
    virtual void begin(TransactionMode mode) = 0;
    virtual void execute_quietly(const char* sql) noexcept = 0;
    // Whether the connection may serve another operation: no transaction left open and, for
    // PostgreSQL, the server still at the other end.
    virtual bool reusable() noexcept = 0;
};

class ConnectionPool;

// One prepared statement. Parameters are numbered from 1; columns from 0. Move-only.
class Statement {
  public:
    explicit Statement(std::unique_ptr<StatementDriver> driver) : driver_(std::move(driver)) {}

    // Text is copied into the statement, so the argument need not outlive the call.
    Statement& bind(int index, std::string_view text) {
        driver_->bind_text(index, text);
        return *this;
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t number) {
        driver_->bind_integer(index, number);
        return *this;
    }
    template <std::integral Integer>
    Statement& bind(int index, Integer number) {
        return bind(index, static_cast<std::int64_t>(number));
    }
    Statement& bind(int index, double number) {
        driver_->bind_real(index, number);
        return *this;
    }
    Statement& bind(int index, std::nullptr_t) {
        driver_->bind_null(index);
        return *this;
    }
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
    bool step() { return driver_->step(); }
    // Runs a statement that returns no rows (or whose rows do not matter) to its end.
    void run() {
        while (step()) {
        }
    }
    // Makes the statement ready to run again; clears its bindings.
    void reset() { driver_->reset(); }

    int column_count() const { return driver_->column_count(); }
    bool is_null(int column) const { return driver_->is_null(column); }
    std::string text(int column) const { return std::string(text_view(column)); }  // NULL reads as ""
    std::optional<std::string> optional_text(int column) const {
        if (is_null(column)) return std::nullopt;
        return text(column);
    }
    std::string_view text_view(int column) const { return driver_->text_view(column); }  // until the next step
    std::int64_t integer(int column) const { return driver_->integer(column); }
    double real(int column) const { return driver_->real(column); }

  private:
    std::unique_ptr<StatementDriver> driver_;
};

// An open connection. Move-only; closed when destroyed, or handed back to the pool it came from.
class Connection {
  public:
    // Opens (and creates) an SQLite database file. Throws Error when it cannot be opened.
    static Connection open_sqlite(const std::filesystem::path& file);
    // Opens an existing SQLite file for reading only (see sqlite::Connection::open_read_only).
    static Connection open_sqlite_read_only(const std::filesystem::path& file);
    // Connects to PostgreSQL at a libpq connection URI or keyword string. Throws Error, whose
    // message never holds the password, when the server cannot be reached or refuses.
    static Connection open_postgres(const std::string& address);

    explicit Connection(std::unique_ptr<ConnectionDriver> driver) : driver_(std::move(driver)) {}
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Store store() const { return driver_->store(); }

    // How long a statement waits for another connection's lock before it fails as busy.
    void set_busy_timeout(std::chrono::milliseconds timeout) { driver_->set_busy_timeout(timeout); }

    // Runs fixed SQL text, possibly several statements, that takes no parameters.
    void execute(std::string_view sql) { driver_->execute(sql); }

    Statement prepare(std::string_view sql) { return Statement(driver_->prepare(sql)); }

    // Prepares, binds and runs one statement that returns no rows.
    template <class... Values>
    void run(std::string_view sql, const Values&... values) {
        prepare(sql).bind_all(values...).run();
    }

    // Rows changed by the last insert, update or delete.
    std::int64_t changes() const { return driver_->changes(); }
    // True while a transaction is open.
    bool in_transaction() const { return driver_->in_transaction(); }

  private:
    friend class Transaction;
    friend class ConnectionPool;
    struct Idle;
    // Closes the connection, or hands it back to its pool when it may serve again.
    void release() noexcept;

    std::unique_ptr<ConnectionDriver> driver_;
    std::weak_ptr<Idle> pool_;  // the idle list of the pool it came from; empty for none
};

// Connections kept open between operations, to one database: a Connection from acquire() goes
// back to the pool when destroyed, rather than closed, and the next acquire() hands it out
// again, so that an operation does not pay for opening one (for PostgreSQL a server process of
// its own; for SQLite its schema read again). One left in a transaction, or whose server has gone,
// is closed instead. At most `idle_at_most` wait; others are closed as they come back. Safe from
// several threads: the idle connections are guarded by a mutex that lives with them. Connections
// still out when the pool goes are closed as they come back.
class ConnectionPool {
  public:
    using Opener = std::function<Connection()>;

    // `open` makes a new connection ready for use (its settings made); it runs outside the lock.
    // With `close_unused_after`, the idle connections are closed once none of the pool's has been
    // in use for that long (by a thread of the pool's own): a program with nothing to do then
    // holds none. Without it they are kept until the pool goes.
    ConnectionPool(Opener open, size_t idle_at_most,
                   std::optional<std::chrono::milliseconds> close_unused_after = std::nullopt);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    // An idle connection that may serve, else a new one. Throws what the opener throws.
    Connection acquire();

  private:
    // The closing thread's work: waits for a quiet moment of `quiet` and closes the idle ones.
    static void close_when_unused(const std::shared_ptr<Connection::Idle>& idle, std::chrono::milliseconds quiet,
                                  std::stop_token stop);

    Opener open_;
    std::shared_ptr<Connection::Idle> idle_;
    std::jthread closer_;  // last: stopped and joined before the rest goes
};

// A transaction that rolls back when it goes out of scope uncommitted, so a failure between
// begin and commit leaves no change behind. Not movable.
class Transaction {
  public:
    using Mode = TransactionMode;
    Transaction(Connection& connection, Mode mode);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace vextora::sql
