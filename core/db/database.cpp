/*
 * Runs SQL for callers through sessions borrowed from two pools per Database, one read-only and
 * one for writing. conectar wraps a session in a Connection, whose queries all pass through run:
 * it takes the cached statement, binds the JSON parameters, opens a transaction for a data change
 * and feeds rows to a callback. The transaction lasts until commit; closing the Connection gives
 * the session back to its pool or destroys it, and either way rolls back what was not committed. A
 * closed or moved-from Connection has no session, and running SQL on it throws.
 */
#include "core/db/database.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/db/connection_pool.h"
#include "core/system/process.h"

namespace tavolin {

namespace {

std::string json_type_name(const Json& value) { return value.is_object() ? "dict" : "list"; }

// `index` counts from 1. Failures go through the session, so that a serious one also keeps the
// handle from being reused.
void bind(ConnectionSession& session, sqlite3_stmt* stmt, int index, const Json& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
        case Json::value_t::null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case Json::value_t::boolean:
            rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // SQLite integers are signed 64-bit: 9223372036854775807 is bound, one more throws
            // instead of turning negative in the cast.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) {
                throw DbError(SQLITE_RANGE, "Python int too large to convert to SQLite INTEGER");
            }
            rc = sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
            break;
        }
        case Json::value_t::number_float:
            rc = sqlite3_bind_double(stmt, index, value.get<double>());
            break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // SQLITE_TRANSIENT has SQLite copy the text, which matters as the cached statement
            // outlives the caller's parameters.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        case Json::value_t::binary:
            // A number carried as its digits is bound as a double, so "0.10" is handed over as
            // 0.1. The std::string gives strtod the null-terminated text it needs. Binary values
            // without digits are rejected below.
            if (const auto digits = kept_digits(value)) {
                rc = sqlite3_bind_double(stmt, index,
                                         std::strtod(std::string(*digits).c_str(), nullptr));
                break;
            }
            [[fallthrough]];
        default:
            throw DbError(SQLITE_MISMATCH, "Error binding parameter " + std::to_string(index) +
                                               ": type '" + json_type_name(value) +
                                               "' is not supported");
    }
    if (rc != SQLITE_OK) session.fail(rc);
}

Json column_value(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER:
            return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
        case SQLITE_FLOAT:
            return Json(sqlite3_column_double(stmt, col));
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
            // An empty blob is reported as a null pointer, replaced here by "" with length 0.
            // Blobs and text both come out as JSON strings.
            return Json(std::string(data ? data : "", sqlite3_column_bytes(stmt, col)));
        }
        default:
            return Json(nullptr);
    }
}

// Resets a statement when its run ends, however it ends, so it holds no read snapshot.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    // The return code is ignored because sqlite3_reset only repeats the error of the last step,
    // which run has already thrown.
    ~ResetOnExit() { sqlite3_reset(stmt_); }

private:
    sqlite3_stmt* stmt_;
};

const std::string kClosed = "Cannot operate on a closed database.";

}  // namespace

// Without a pool the session belongs to this Connection alone and is destroyed on close.
Connection::Connection(const std::string& target, bool read_only, int busy_timeout_ms)
    : session_(std::make_unique<ConnectionSession>(target, read_only, busy_timeout_ms)) {}

Connection::Connection(std::unique_ptr<ConnectionSession> session,
                       std::shared_ptr<ConnectionPool> pool)
    : session_(std::move(session)), pool_(std::move(pool)) {}

Connection::Connection(Connection&&) noexcept = default;

// The present session is closed first, so it returns to its own pool before pool_ is overwritten.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        session_ = std::move(other.session_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

Connection::~Connection() { close(); }

// Moving the session out leaves session_ null, so a second close or the destructor does nothing.
// The shared pointer held until here keeps the pool alive even if the Database is gone first.
void Connection::close() {
    if (!session_) return;
    if (pool_) {
        pool_->hand_back(std::move(session_));
        pool_.reset();
    } else {
        session_.reset();
    }
}

ConnectionSession& Connection::open_session() const {
    if (!session_) throw DbError(SQLITE_MISUSE, kClosed);
    return *session_;
}

// The caller can change any setting through the raw handle, so the session is closed after this
// use rather than pooled. Asking for the handle is enough, even if it is only read.
sqlite3* Connection::handle() const {
    if (!session_) return nullptr;
    session_->reusable = false;
    return session_->db;
}

void Connection::run(std::string_view sql, const Params& params,
                     const std::function<void(sqlite3_stmt*, int columns)>& on_row) {
    ConnectionSession& session = open_session();
    ConnectionSession::Prepared* prepared = session.prepare(sql);
    // Text with nothing but blanks or comments has no statement to run; its parameters are not
    // checked.
    if (!prepared) return;
    sqlite3_stmt* stmt = prepared->stmt;
    // Placed before binding so that each exception below resets the statement too. SQLite refuses
    // to bind to a statement still in mid-run, so a cached one left that way would fail on its
    // next use.
    ResetOnExit reset(stmt);
    const int expected = sqlite3_bind_parameter_count(stmt);
    // A reset keeps old bindings, so the exact count is what ensures that no value from an earlier
    // run of the same text is used again.
    if (expected != static_cast<int>(params.size())) {
        throw DbError(SQLITE_RANGE,
                      "Incorrect number of bindings supplied. The current "
                      "statement uses " +
                          std::to_string(expected) + ", and there are " +
                          std::to_string(params.size()) + " supplied.");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        bind(session, stmt, static_cast<int>(i + 1), params[i]);
    }
    // The transaction opens only for a change that prepared and bound, so a statement that
    // fails there (a missing column) leaves later schema changes on their own.
    if (prepared->changes_data) {
        // Inside a transaction autocommit is off, so later changes join it; a second BEGIN would
        // be an error.
        if (sqlite3_get_autocommit(session.db)) {
            int rc = sqlite3_exec(session.db, "BEGIN", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) session.fail(rc);
        }
        // Set before the first step, as changes() returns 0 for a session on which no data change
        // has been tried.
        session.changed = true;
    }
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) session.fail(rc);
        // Read per row: a schema change re-prepares the statement inside its first step.
        on_row(stmt, sqlite3_column_count(stmt));
    }
}

Rows Connection::execute(std::string_view sql, const Params& params) {
    Rows rows;
    // The row is built afresh for every callback, so its contents can be moved out.
    each_row(sql, params, [&rows](Row& row) { rows.push_back(std::move(row)); });
    return rows;
}

// Holds one row at a time, which suits results too large to collect. An exception from `on_row`
// ends the query and passes to the caller, with the statement reset.
void Connection::each_row(std::string_view sql, const Params& params,
                          const std::function<void(Row&)>& on_row) {
    run(sql, params, [&on_row](sqlite3_stmt* stmt, int columns) {
        Row row = Json::object();
        for (int c = 0; c < columns; ++c) {
            // A repeated column name keeps its last value: "SELECT 1 AS a, 2 AS a" gives {"a": 2},
            // whereas execute_values returns [1, 2].
            row[sqlite3_column_name(stmt, c)] = column_value(stmt, c);
        }
        on_row(row);
    });
}

std::vector<Json> Connection::execute_values(std::string_view sql, const Params& params) {
    std::vector<Json> rows;
    run(sql, params, [&rows](sqlite3_stmt* stmt, int columns) {
        Json values = Json::array();
        for (int c = 0; c < columns; ++c) values.push_back(column_value(stmt, c));
        rows.push_back(std::move(values));
    });
    return rows;
}

std::optional<Row> Connection::fetch_one(std::string_view sql, const Params& params) {
    // All rows are fetched even though one is returned, so the SQL should limit a large result.
    Rows rows = execute(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void Connection::execute_script(std::string_view sql) {
    ConnectionSession& session = open_session();
    // A script may change anything about the handle: it is not handed out again.
    session.reusable = false;
    // The copy supplies the terminating zero that sqlite3_exec expects. Statements before a
    // failing one have already run.
    std::string text(sql);
    int rc = sqlite3_exec(session.db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) session.fail(rc);
}

// Does nothing when no transaction is open. A COMMIT refused with SQLITE_BUSY leaves the
// transaction open, so it can be tried again.
void Connection::commit() {
    ConnectionSession& session = open_session();
    if (sqlite3_get_autocommit(session.db)) return;
    int rc = sqlite3_exec(session.db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) session.fail(rc);
}

bool Connection::in_transaction() const {
    return session_ && !sqlite3_get_autocommit(session_->db);
}

std::int64_t Connection::last_insert_rowid() const {
    return session_ ? sqlite3_last_insert_rowid(session_->db) : 0;
}

int Connection::changes() const {
    // SQLite's own count survives the return to the pool, so without the flag a new borrower would
    // see the number of rows its predecessor changed.
    return session_ && session_->changed ? sqlite3_changes(session_->db) : 0;
}

std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
    std::vector<std::string> names;
    for (const Row& row :
         conn.execute("SELECT name FROM pragma_table_info(?)", {Json(std::string(table))})) {
        names.push_back(row["name"].get<std::string>());
    }
    return names;
}

// "%", "?" and "#" have a meaning in URIs and are escaped: "/d/50%.db" becomes
// "file:/d/50%25.db?mode=ro".
std::string read_only_uri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (char c : path.string()) {
        switch (c) {
            case '%':
                uri += "%25";
                break;
            case '?':
                uri += "%3f";
                break;
            case '#':
                uri += "%23";
                break;
            default:
                uri += c;
        }
    }
    return uri + "?mode=ro";
}

// Bypasses the pools: the handle is opened for this call and closed with the Connection.
Connection open_read_only(const std::filesystem::path& path, int busy_timeout_ms) {
    return Connection(read_only_uri(path), true, busy_timeout_ms);
}

namespace {

using std::chrono_literals::operator""s;
// In order: pooled connections at once, idle ones kept without a time limit, and how long those
// beyond that may wait. No timer runs; expiry is checked when a connection is taken or given back.
constexpr ConnectionPool::Limits kReadOnlyPool{32, 4, 10s};
constexpr ConnectionPool::Limits kWritePool{8, 2, 10s};

}  // namespace

Database::Database(std::filesystem::path path, AdminPasswordSource admin_password)
    : db_path(std::move(path)),
      admin_password_(std::move(admin_password)),
      read_pool_(std::make_shared<ConnectionPool>(db_path, true, kReadOnlyPool)),
      write_pool_(std::make_shared<ConnectionPool>(db_path, false, kWritePool)) {
    // Runs last, when the path, the password source and both pools are in place.
    init_db();
}

Connection Database::conectar(bool read_only) const {
    const auto& pool = read_only ? read_pool_ : write_pool_;
    bool pooled = false;
    auto session = pool->acquire(pooled);
    // A session opened beyond the limit gets no pool and is simply closed at the end: with eight
    // write connections out, the ninth is such a one.
    return Connection(std::move(session), pooled ? pool : nullptr);
}

PoolCounts Database::pool_counts(bool read_only) const {
    return (read_only ? read_pool_ : write_pool_)->counts();
}

WriteBlock::WriteBlock(const Database& db) : lock_(DB_WRITE_LOCK), conn_(db.conectar(false)) {}

// The session is back in the pool before the lock is released, so the next writer can pick up the
// same handle. If COMMIT throws, the connection stays open and the lock held. After success the
// connection is closed and takes no more SQL.
void WriteBlock::commit() {
    conn_.commit();
    conn_.close();
    lock_.unlock();
}

}  // namespace tavolin
