#include "platform/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sql.h"

namespace vextora::postgres {
namespace {

constexpr std::string_view kUtcNow = "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";
// The key of the one advisory lock that writers share.
constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock(7305865616711372)";

struct ConnectionCloser {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using OwnedConnection = std::unique_ptr<PGconn, ConnectionCloser>;
using OwnedResult = std::unique_ptr<PGresult, ResultClearer>;

std::string trimmed_message(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
    return text.empty() ? "PostgreSQL failed without a message" : text;
}

// The one place where a result becomes an exception, with the server's own message.
OwnedResult checked(PGconn* connection, PGresult* raw) {
    OwnedResult result(raw);
    if (!result) throw sql::Error(trimmed_message(PQerrorMessage(connection)));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    // The message alone, on one line: "duplicate key value violates unique constraint ...".
    const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    throw sql::Error(trimmed_message(primary != nullptr ? primary : PQresultErrorMessage(result.get())));
}

bool word_at(std::string_view sql, size_t at, std::string_view word) {
    if (sql.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(sql[at + k])) != word[k]) return false;
    }
    const bool starts = at == 0 || (std::isalnum(static_cast<unsigned char>(sql[at - 1])) == 0 && sql[at - 1] != '_');
    const size_t end = at + word.size();
    const bool ends =
        end == sql.size() || (std::isalnum(static_cast<unsigned char>(sql[end])) == 0 && sql[end] != '_');
    return starts && ends;
}

// The highest $N of a translated statement: a parameter left unbound is NULL, as in SQLite.
size_t highest_parameter(std::string_view sql) {
    size_t highest = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '\'') {
            const size_t end = sql.find('\'', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        if (sql[i] != '$' || i + 1 >= sql.size() || std::isdigit(static_cast<unsigned char>(sql[i + 1])) == 0) continue;
        size_t number = 0;
        const auto parsed = std::from_chars(sql.data() + i + 1, sql.data() + sql.size(), number);
        highest = std::max(highest, number);
        i = static_cast<size_t>(parsed.ptr - sql.data()) - 1;
    }
    return highest;
}

class PostgresConnection;

class PostgresStatement final : public sql::StatementDriver {
  public:
    PostgresStatement(PostgresConnection& connection, std::string sql)
        : connection_(connection), sql_(std::move(sql)), parameters_(highest_parameter(sql_)) {}

    void bind_text(int index, std::string_view text) override { slot(index) = std::string(text); }
    void bind_integer(int index, std::int64_t number) override { slot(index) = std::to_string(number); }
    void bind_real(int index, double number) override {
        char buffer[32];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
        slot(index) = std::string(buffer, written.ptr);
    }
    void bind_null(int index) override { slot(index).reset(); }

    bool step() override;
    void reset() override {
        result_.reset();
        row_ = -1;
        for (auto& parameter : parameters_) parameter.reset();
    }

    int column_count() const override { return result_ ? PQnfields(result_.get()) : 0; }
    bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
    std::string_view text_view(int column) const override {
        if (is_null(column)) return {};
        return {PQgetvalue(result_.get(), row_, column),
                static_cast<size_t>(PQgetlength(result_.get(), row_, column))};
    }
    // A number as SQLite reads one: a real's whole part, 0 for text that is no number.
    std::int64_t integer(int column) const override {
        const std::string_view text = text_view(column);
        std::int64_t number = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
        if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size()) return number;
        return static_cast<std::int64_t>(real(column));
    }
    double real(int column) const override {
        const std::string text(text_view(column));
        return std::strtod(text.c_str(), nullptr);
    }

  private:
    std::optional<std::string>& slot(int index) {
        if (index < 1) throw sql::Error("parameter index out of range");
        if (parameters_.size() < static_cast<size_t>(index)) parameters_.resize(static_cast<size_t>(index));
        return parameters_[static_cast<size_t>(index) - 1];
    }

    PostgresConnection& connection_;
    std::string sql_;
    std::vector<std::optional<std::string>> parameters_;
    OwnedResult result_;
    int row_ = -1;
};

class PostgresConnection final : public sql::ConnectionDriver {
  public:
    explicit PostgresConnection(const std::string& address) : connection_(PQconnectdb(address.c_str())) {
        if (!connection_) throw sql::Error("out of memory connecting to PostgreSQL");
        if (PQstatus(connection_.get()) != CONNECTION_OK)
            throw sql::Error(trimmed_message(PQerrorMessage(connection_.get())));
        // "relation already exists, skipping" and the like are no news for the user.
        PQsetNoticeProcessor(connection_.get(), [](void*, const char*) {}, nullptr);
        if (PQsetClientEncoding(connection_.get(), "UTF8") != 0)
            throw sql::Error(trimmed_message(PQerrorMessage(connection_.get())));
    }

    sql::Store store() const override { return sql::Store::postgres; }

    void execute(std::string_view sql) override {
        const std::string text = translate(sql);
        OwnedResult result = checked(connection_.get(), PQexec(connection_.get(), text.c_str()));
        note_changes(result.get());
    }

    std::unique_ptr<sql::StatementDriver> prepare(std::string_view sql) override {
        return std::make_unique<PostgresStatement>(*this, translate(sql));
    }

    std::int64_t changes() const override { return changes_; }

    bool in_transaction() const override { return PQtransactionStatus(connection_.get()) != PQTRANS_IDLE; }

    void set_busy_timeout(std::chrono::milliseconds timeout) override {
        execute("SET lock_timeout = " + std::to_string(timeout.count()));
    }

    void begin(sql::TransactionMode mode) override {
        switch (mode) {
            case sql::TransactionMode::deferred:
                // A reading transaction sees one snapshot throughout, as SQLite's does: under
                // PostgreSQL's default each statement would see the commits made since the one
                // before.
                execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
                return;
            case sql::TransactionMode::immediate:
                execute("BEGIN");
                execute(kWriterLock);
                return;
            case sql::TransactionMode::row_locking:
                // Read committed: a row locked FOR UPDATE is read as its latest commit left it,
                // where a snapshot's transaction would fail on a row changed since it began.
                execute("BEGIN");
                return;
        }
    }

    void execute_quietly(const char* sql) noexcept override { PQclear(PQexec(connection_.get(), sql)); }

    bool reusable() noexcept override {
        PGconn* connection = connection_.get();
        if (PQstatus(connection) != CONNECTION_OK || PQtransactionStatus(connection) != PQTRANS_IDLE) return false;
        // An idle connection has nothing to read: anything readable is most likely the server's
        // goodbye (it was restarted, or ended this backend), so the connection is not used again.
        pollfd socket{PQsocket(connection), POLLIN, 0};
        return ::poll(&socket, 1, 0) == 0;
    }

    OwnedResult run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
        std::vector<const char*> values;
        values.reserve(parameters.size());
        for (const auto& parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
        const int count = static_cast<int>(values.size());
        PGresult* answer = nullptr;
        if (const std::string* name = prepared(sql))
            answer = PQexecPrepared(connection_.get(), name->c_str(), count, values.data(), nullptr, nullptr, 0);
        else
            answer = PQexecParams(connection_.get(), sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0);
        OwnedResult result = checked(connection_.get(), answer);
        note_changes(result.get());
        return result;
    }

  private:
    // The name of the statement prepared on this connection for `sql`, prepared at its first run
    // here: the program runs the same few statements again and again, and a prepared one is
    // neither parsed nor planned again by the server (for the short reads of a page's calls,
    // two thirds of what they cost it). None for what is not a query or once kPreparedAtMost are.
    // Throws what preparing threw: the same error that running it would give.
    const std::string* prepared(const std::string& sql) {
        if (const auto found = prepared_.find(sql); found != prepared_.end()) return &found->second;
        if (prepared_.size() >= kPreparedAtMost || !is_query(sql)) return nullptr;
        std::string name = "vextora_" + std::to_string(prepared_.size() + 1);
        checked(connection_.get(), PQprepare(connection_.get(), name.c_str(), sql.c_str(), 0, nullptr));
        return &prepared_.emplace(sql, std::move(name)).first->second;
    }

    // Whether the statement reads or changes rows (what may be prepared), not the schema.
    static bool is_query(std::string_view sql) {
        const size_t start = sql.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) return false;
        constexpr std::string_view kVerbs[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"};
        return std::ranges::any_of(kVerbs, [&](std::string_view verb) { return word_at(sql, start, verb); });
    }

    void note_changes(PGresult* result) {
        const char* tuples = PQcmdTuples(result);
        if (tuples != nullptr && *tuples != '\0') changes_ = std::strtoll(tuples, nullptr, 10);
    }

    // Statements prepared on one connection; the statements made from text built with values
    // in it (none the program runs often) stop being prepared at this many.
    static constexpr size_t kPreparedAtMost = 256;

    OwnedConnection connection_;
    std::int64_t changes_ = 0;
    std::unordered_map<std::string, std::string> prepared_;  // by statement text: its name
};

bool PostgresStatement::step() {
    if (!result_) {
        result_ = connection_.run(sql_, parameters_);
        row_ = -1;
    }
    if (row_ + 1 >= PQntuples(result_.get())) {
        row_ = PQntuples(result_.get());
        return false;
    }
    ++row_;
    return true;
}

}  // namespace

const char* const kCompatibilityFunctions = R"sql(
CREATE OR REPLACE FUNCTION strftime(format text, moment text) RETURNS text LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN format = '%s' THEN
        floor(extract(epoch FROM CASE WHEN moment = 'now' THEN now() AT TIME ZONE 'UTC'
                                      ELSE moment::timestamp END))::bigint::text END
$$)sql";

std::string translate(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next_parameter = 0;
    bool defines_columns = false;  // in a CREATE TABLE or ALTER TABLE
    bool awaits_columns = false;   // after CREATE TABLE, before its first column
    for (size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'') {  // a quoted text, copied as it is
            const size_t end = sql.find('\'', i + 1);
            const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == '$' && i + 1 < sql.size() && sql[i + 1] == '$') {  // a function body, as it is
            const size_t end = sql.find("$$", i + 2);
            const size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == ';') defines_columns = awaits_columns = false;
        if (c == ',' && defines_columns) {
            // SQLite leaves the references among the tables unenforced (a run of the command line
            // stores results under a file id it never registers); so does PostgreSQL: the
            // FOREIGN KEY clause is left out.
            const size_t next = sql.find_first_not_of(" \n\t", i + 1);
            if (next != std::string_view::npos && word_at(sql, next, "FOREIGN")) {
                const size_t references = sql.find("REFERENCES", next);
                const size_t open = references == std::string_view::npos ? references : sql.find('(', references);
                const size_t close = open == std::string_view::npos ? open : sql.find(')', open);
                if (close != std::string_view::npos) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == '?') {
            size_t digits = i + 1;
            while (digits < sql.size() && std::isdigit(static_cast<unsigned char>(sql[digits])) != 0) ++digits;
            out += '$';
            if (digits > i + 1) {
                out.append(sql.substr(i + 1, digits - i - 1));
            } else {
                out += std::to_string(++next_parameter);
            }
            i = digits;
            continue;
        }
        if (word_at(sql, i, "CREATE") || word_at(sql, i, "ALTER")) {
            const size_t table = sql.find_first_not_of(" \n\t", i + (sql[i] == 'C' || sql[i] == 'c' ? 6 : 5));
            if (table != std::string_view::npos && word_at(sql, table, "TABLE")) {
                defines_columns = true;
                awaits_columns = word_at(sql, i, "CREATE");
            }
        }
        if (awaits_columns && c == '(') {
            // The first column of a table: SQLite's own rowid, made visible.
            out += "(\n    rowid BIGSERIAL,";
            awaits_columns = false;
            ++i;
            continue;
        }
        static constexpr std::string_view kCountingKey = "INTEGER PRIMARY KEY AUTOINCREMENT";
        if (sql.substr(i, kCountingKey.size()) == kCountingKey && word_at(sql, i, "INTEGER")) {
            out += "BIGSERIAL PRIMARY KEY";
            i += kCountingKey.size();
            continue;
        }
        static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
            {"CURRENT_TIMESTAMP", kUtcNow}, {"INTEGER", "BIGINT"}, {"REAL", "DOUBLE PRECISION"}};
        bool replaced = false;
        for (const auto& [word, replacement] : kWords) {
            if (word_at(sql, i, word)) {
                out += replacement;
                i += word.size();
                replaced = true;
                break;
            }
        }
        if (!replaced && defines_columns && word_at(sql, i, "TIMESTAMP")) {
            out += "TEXT";
            i += 9;
            replaced = true;
        }
        if (replaced) continue;
        // A whole word is copied at once, so that no word is matched from its middle.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
            size_t end = i;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) != 0 || sql[end] == '_')) ++end;
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace vextora::postgres

namespace vextora::sql {

Connection Connection::open_postgres(const std::string& address) {
    return Connection(std::make_unique<postgres::PostgresConnection>(address));
}

}  // namespace vextora::sql
