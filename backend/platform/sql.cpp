#include "platform/sql.h"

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
    void begin(bool for_writing) override { connection_.execute(for_writing ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); }
    void execute_quietly(const char* sql) noexcept override {
        try {
            connection_.execute(sql);
        } catch (...) {
        }
    }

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

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
    connection_.driver_->begin(mode == Mode::immediate);
}

Transaction::~Transaction() {
    // A failed statement may already have ended the transaction; ROLLBACK then fails harmlessly.
    if (open_) connection_.driver_->execute_quietly("ROLLBACK");
}

void Transaction::commit() {
    connection_.execute("COMMIT");
    open_ = false;
}

}  // namespace vextora::sql
