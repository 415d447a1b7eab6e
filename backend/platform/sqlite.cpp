/*
 * Turns calls on connections and statements into SQLite C calls and their failing return codes
 * into exceptions. A connection owns the database handle and prepares statements, each owning its
 * own handle. A statement is bound, stepped and read row by row, then reset before it is bound and
 * run again. Transactions are plain BEGIN, COMMIT and ROLLBACK text run on the connection they
 * refer to, which must therefore outlive them.
 */
#include "platform/sqlite.h"

#include <cctype>
#include <climits>

#include <sqlite3.h>

namespace vextora::sqlite {
namespace {

// The one place where an SQLite return code becomes an exception, with the connection's
// own message for it.
void check(sqlite3* db, int rc) {
    // Row and done are ordinary outcomes of a step, so they pass just as OK does.
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte of an extended code is its primary code: 2067 (a unique constraint) & 0xFF
    // gives 19, SQLITE_CONSTRAINT.
    throw Error(rc & 0xFF, message != nullptr ? message : sqlite3_errstr(rc));
}

// SQLite takes these lengths as int. An unchecked cast could make a huge size negative, which
// SQLite reads as "up to the first zero byte".
int byte_count(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX))
        throw Error(SQLITE_TOOBIG, "string or blob too big");
    return static_cast<int>(text.size());
}

}  // namespace

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

void Connection::Closer::operator()(sqlite3* connection) const noexcept {
    // close_v2 waits for statements still alive instead of failing with SQLITE_BUSY.
    sqlite3_close_v2(connection);
}

// --- Statement ---

Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_stmt* s = statement_.get();
    // The statement keeps no pointer to its connection; SQLite gives it back, so that check can
    // read the message there.
    check(sqlite3_db_handle(s),
          sqlite3_bind_text(s, index, text.data(), byte_count(text), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    sqlite3_stmt* s = statement_.get();
    check(sqlite3_db_handle(s), sqlite3_bind_int64(s, index, number));
    return *this;
}

Statement& Statement::bind(int index, double number) {
    sqlite3_stmt* s = statement_.get();
    check(sqlite3_db_handle(s), sqlite3_bind_double(s, index, number));
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    sqlite3_stmt* s = statement_.get();
    check(sqlite3_db_handle(s), sqlite3_bind_null(s, index));
    return *this;
}

// Codes other than row and done, such as a lock still held after the busy timeout, leave as an
// exception through check.
bool Statement::step() {
    sqlite3_stmt* s = statement_.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(sqlite3_db_handle(s), rc);
    return false;
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_stmt* s = statement_.get();
    // The code of reset repeats the last step's failure, which step has reported already.
    sqlite3_reset(s);
    // Resetting alone keeps the old values bound; clearing makes each parameter NULL until it is
    // bound again.
    sqlite3_clear_bindings(s);
}

int Statement::column_count() const {
    return sqlite3_column_count(statement_.get());
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string_view Statement::text_view(int column) const {
    sqlite3_stmt* s = statement_.get();
    // The text is fetched before its byte count, because fetching may convert the value and so
    // change its length. The explicit count also keeps zero bytes inside the text.
    const unsigned char* text = sqlite3_column_text(s, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<size_t>(sqlite3_column_bytes(s, column))};
}

std::string Statement::text(int column) const {
    return std::string(text_view(column));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(statement_.get(), column);
}

// --- Connection ---

Connection::Connection(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);  // owned even when opening failed, so that it is closed
    // SQLite leaves the handle null only when it has no memory for one, so there is no connection
    // to ask for a message.
    if (raw == nullptr) throw Error(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    check(raw, rc);
}

Connection::Connection(const std::string& uri, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr);
    db_.reset(raw);
    if (raw == nullptr) throw Error(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    check(raw, rc);
}

namespace {

// "file:" and the path with every byte that is not plain in a URI percent-encoded, so that a
// '?', '#' or '%' in a folder name is part of the path.
std::string file_uri(const std::filesystem::path& file, std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : std::filesystem::absolute(file).string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            // The high four bits give the first digit and the low four the second: '?' is 0x3F and
            // becomes "%3F", so "/a?b" with "mode=ro" gives "file:/a%3Fb?mode=ro".
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    return uri + "?" + std::string(query);
}

}  // namespace

Connection Connection::open_read_only(const std::filesystem::path& file) {
    Connection db(file_uri(file, "mode=ro"), SQLITE_OPEN_READONLY);
    try {
        // Opening does not yet read the file; this query does, so an unreadable database shows up
        // here rather than at the caller's first statement.
        db.execute("SELECT count(*) FROM sqlite_master");
        return db;
    } catch (const Error&) {
        // The shared-memory file of the write-ahead log could not be made beside the database.
    }
    // Any Error from the first attempt leads here. If this attempt fails too, its own exception
    // reaches the caller.
    Connection immutable(file_uri(file, "immutable=1"), SQLITE_OPEN_READONLY);
    immutable.execute("SELECT count(*) FROM sqlite_master");
    return immutable;
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    // Longer waits are capped at the largest int: 30 days, 2,592,000,000 ms, becomes
    // 2,147,483,647. Zero means no waiting.
    const auto milliseconds =
        timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    check(db_.get(), sqlite3_busy_timeout(db_.get(), milliseconds));
}

void Connection::execute(std::string_view sql) {
    // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
    const std::string text(sql);
    check(db_.get(), sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr));
}

void Connection::execute_quietly(const char* sql) noexcept {
    sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    check(db_.get(), sqlite3_prepare_v2(db_.get(), sql.data(), byte_count(sql), &raw, nullptr));
    // Empty text or a lone comment prepares without an error but yields no statement.
    if (raw == nullptr) throw Error(SQLITE_MISUSE, "no SQL statement to prepare");
    return Statement(raw);
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_.get());
}

bool Connection::in_transaction() const {
    // Autocommit is off from BEGIN until COMMIT or ROLLBACK, including a rollback SQLite makes
    // itself after some errors.
    return sqlite3_get_autocommit(db_.get()) == 0;
}

// --- Transaction ---

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
    // If BEGIN throws, the object was never constructed, so its destructor runs no ROLLBACK.
    connection_.execute(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
    // A failed statement may already have ended the transaction; ROLLBACK then fails harmlessly.
    if (open_) connection_.execute_quietly("ROLLBACK");
}

void Transaction::commit() {
    connection_.execute("COMMIT");
    // Reached only once COMMIT has succeeded; if it throws, the flag stays set and the destructor
    // rolls back.
    open_ = false;
}

}  // namespace vextora::sqlite
