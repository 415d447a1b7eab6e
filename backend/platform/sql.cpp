/*
 * Adapts SQLite to the driver interfaces and lends connections out of a pool, with a transaction
 * guard on top. ConnectionPool::acquire hands out an idle driver or opens a new connection;
 * Connection::release, run by the destructor and by move assignment, gives the driver back or
 * closes it. Both work on one Idle block under its mutex, which a Connection holds only weakly, so
 * that it may outlive its pool. A pool can also run a thread that closes idle connections after a
 * quiet time.
 */
#include "platform/sql.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/sqlite.h"

namespace vextora::sql {
namespace {

// SQLite through the program's own thin layer over its C library.
class SqliteStatement final : public StatementDriver {
  public:
    explicit SqliteStatement(sqlite::Statement statement) : statement_(std::move(statement)) {}

    void bind_text(int index, std::string_view text) override { statement_.bind(index, text); }
    void bind_integer(int index, std::int64_t number) override { statement_.bind(index, number); }
    void bind_real(int index, double number) override { statement_.bind(index, number); }
    void bind_null(int index) override { statement_.bind(index, nullptr); }
    bool step() override { return statement_.step(); }
    void reset() override { statement_.reset(); }
    int column_count() const override { return statement_.column_count(); }
    bool is_null(int column) const override { return statement_.is_null(column); }
    std::string_view text_view(int column) const override { return statement_.text_view(column); }
    std::int64_t integer(int column) const override { return statement_.integer(column); }
    double real(int column) const override { return statement_.real(column); }

  private:
    sqlite::Statement statement_;
};

class SqliteConnection final : public ConnectionDriver {
  public:
    explicit SqliteConnection(sqlite::Connection connection) : connection_(std::move(connection)) {}

    Store store() const override { return Store::sqlite; }
    void execute(std::string_view sql) override { connection_.execute(sql); }
    std::unique_ptr<StatementDriver> prepare(std::string_view sql) override {
        return std::make_unique<SqliteStatement>(connection_.prepare(sql));
    }
    std::int64_t changes() const override { return connection_.changes(); }
    bool in_transaction() const override { return connection_.in_transaction(); }
    void set_busy_timeout(std::chrono::milliseconds timeout) override { connection_.set_busy_timeout(timeout); }
    void begin(TransactionMode mode) override {
        // SQLite locks the whole database, not rows, so row_locking takes the write lock at the
        // start just as immediate does.
        connection_.execute(mode == TransactionMode::deferred ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE");
    }
    void execute_quietly(const char* sql) noexcept override {
        // Transaction's destructor rolls back through this, perhaps while another exception
        // unwinds, so nothing may escape.
        try {
            connection_.execute(sql);
        } catch (...) {
        }
    }
    // A connection given back inside an open transaction is closed, or its next user would inherit
    // that transaction.
    bool reusable() noexcept override { return !connection_.in_transaction(); }

  private:
    sqlite::Connection connection_;
};

}  // namespace

Connection Connection::open_sqlite(const std::filesystem::path& file) {
    return Connection(std::make_unique<SqliteConnection>(sqlite::Connection(file)));
}

Connection Connection::open_sqlite_read_only(const std::filesystem::path& file) {
    return Connection(std::make_unique<SqliteConnection>(sqlite::Connection::open_read_only(file)));
}

// The idle connections of a pool and the count of those in use; guarded by `mutex`.
struct Connection::Idle {
    std::mutex mutex;
    // Told when the last connection in use comes back, while the closing thread waits for that.
    std::condition_variable_any none_in_use;
    // True only during the closer's untimed wait, so that release skips the notification when
    // nobody needs it.
    bool closer_waits = false;
    std::vector<std::unique_ptr<ConnectionDriver>> drivers;
    size_t in_use = 0;
    size_t at_most = 0;
    // Set when `in_use` falls to 0, not at each return; the quiet time counts from here.
    std::chrono::steady_clock::time_point last_returned;
};

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        release();
        driver_ = std::move(other.driver_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

Connection::~Connection() { release(); }

// A Connection that was moved from or never pooled has no pool to lock, so its driver, if any,
// just closes on return. With a pool the count drops even when the driver is null, as acquire
// leaves it after rejecting a dead one.
void Connection::release() noexcept {
    // Declared before the lock, so that the connections go after it is released.
    std::unique_ptr<ConnectionDriver> driver = std::move(driver_);
    std::vector<std::unique_ptr<ConnectionDriver>> closing;
    const std::shared_ptr<Idle> pool = pool_.lock();
    pool_.reset();
    if (!pool) return;
    std::lock_guard lock(pool->mutex);
    --pool->in_use;
    // Limits the idle connections, not the open ones: with `at_most` 2, three reusable connections
    // coming back leave two in the pool, and the third closes.
    if (driver && driver->reusable() && pool->drivers.size() < pool->at_most)
        pool->drivers.push_back(std::move(driver));
    if (pool->in_use == 0) {
        pool->last_returned = std::chrono::steady_clock::now();
        if (pool->closer_waits) pool->none_in_use.notify_all();
    }
}

ConnectionPool::ConnectionPool(Opener open, size_t idle_at_most,
                               std::optional<std::chrono::milliseconds> close_unused_after)
    : open_(std::move(open)), idle_(std::make_shared<Connection::Idle>()) {
    idle_->at_most = idle_at_most;
    if (close_unused_after) {
        // The thread holds its own share of the Idle block, and the stop token wakes it from
        // either wait.
        closer_ = std::jthread([idle = idle_, quiet = *close_unused_after](std::stop_token stop) {
            close_when_unused(idle, quiet, std::move(stop));
        });
    }
}

// With a quiet time of 60 s and the last return at 0 s, the thread wakes at 60 s. If a connection
// was out from 30 s to 31 s, `last_returned` is now 31 s, so it sleeps again until 91 s; if one is
// still out, it first waits for its return.
void ConnectionPool::close_when_unused(const std::shared_ptr<Connection::Idle>& idle,
                                       std::chrono::milliseconds quiet, std::stop_token stop) {
    std::unique_lock lock(idle->mutex);
    while (true) {
        idle->closer_waits = true;
        const bool unused =
            idle->none_in_use.wait(lock, stop, [&] { return idle->in_use == 0 && !idle->drivers.empty(); });
        idle->closer_waits = false;
        if (!unused) return;  // stopped
        // Quiet until then, unless a connection is taken and given back again meanwhile.
        const auto quiet_until = idle->last_returned + quiet;
        if (std::chrono::steady_clock::now() < quiet_until) {
            // The predicate is never true, so this ends only at the deadline or on a stop.
            idle->none_in_use.wait_until(lock, stop, quiet_until, [] { return false; });
            if (stop.stop_requested()) return;
            continue;
        }
        // Closed outside the lock.
        std::vector<std::unique_ptr<ConnectionDriver>> closing;
        // Taken out under the lock, so that acquire can no longer hand out a connection that is
        // about to close.
        closing.swap(idle->drivers);
        lock.unlock();
        closing.clear();
        lock.lock();
    }
}

ConnectionPool::~ConnectionPool() {
    // Closed outside the lock; the connections still out find the pool gone and close.
    std::vector<std::unique_ptr<ConnectionDriver>> closing;
    std::lock_guard lock(idle_->mutex);
    closing.swap(idle_->drivers);
}

Connection ConnectionPool::acquire() {
    while (true) {
        std::unique_ptr<ConnectionDriver> driver;
        {
            std::lock_guard lock(idle_->mutex);
            if (idle_->drivers.empty()) break;
            driver = std::move(idle_->drivers.back());
            idle_->drivers.pop_back();
            ++idle_->in_use;
        }
        // The most recently used first: the one most likely still warm and still there.
        Connection connection(std::move(driver));
        connection.pool_ = idle_;
        // Asked outside the lock, as a driver may have to poll its socket; other threads need not
        // wait for that.
        if (connection.driver_->reusable()) return connection;
        connection.driver_.reset();  // closed, and counted back as its Connection goes
    }
    {
        std::lock_guard lock(idle_->mutex);
        // Counted before opening, so that the closer does not take the pool for unused meanwhile;
        // the opening itself, which can be slow, runs without the lock.
        ++idle_->in_use;
    }
    try {
        Connection connection = open_();
        connection.pool_ = idle_;
        return connection;
    } catch (...) {
        std::lock_guard lock(idle_->mutex);
        // When open_ throws, there is no pooled Connection whose release would count this one
        // back.
        --idle_->in_use;
        throw;
    }
}

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
    connection_.driver_->begin(mode);
}

Transaction::~Transaction() {
    // A failed statement may already have ended the transaction; ROLLBACK then fails harmlessly.
    if (open_) connection_.driver_->execute_quietly("ROLLBACK");
}

void Transaction::commit() {
    connection_.execute("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, `open_` stays true and the destructor
    // rolls back.
    open_ = false;
}

}  // namespace vextora::sql
