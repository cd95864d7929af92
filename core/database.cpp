/*
 * Runs SQL on a SQLite handle, with parameters and results held as JSON values. A query goes
 * through run, which prepares the text, binds the parameters, opens a transaction if the text
 * starts as a data change, and steps the rows into a callback from which execute and
 * execute_values build their results. That transaction stays open across later calls until commit;
 * close and the destructor roll it back. Database opens handles by path, and WriteBlock pairs a
 * writing one with DB_WRITE_LOCK until its commit gives up both.
 */
#include "core/database.h"

#include <cctype>
#include <mutex>
#include <utility>

#include "core/process.h"

namespace tavolin {

namespace {

// Lets run finalize its statement on every way out, thrown errors included.
struct StatementDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// With a handle, the message is that of its latest failed call, so this must come before another
// SQLite call on the same handle. Without one, only the general text for the code is available.
[[noreturn]] void fail(sqlite3* db, int code) {
    throw DbError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// `word` must be in capitals, since only the SQL side is upper-cased. The next character may not
// be a letter or digit: "insert into t" matches INSERT, "INSERTED" does not.
bool starts_with_word(std::string_view sql, std::string_view word) {
    if (sql.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(sql[i])) != word[i]) return false;
    }
    return sql.size() == word.size() || !std::isalnum(static_cast<unsigned char>(sql[word.size()]));
}

std::string_view skip_blanks_and_comments(std::string_view sql) {
    for (;;) {
        while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) {
            sql.remove_prefix(1);
        }
        if (sql.starts_with("--")) {
            auto end = sql.find('\n');
            // A comment without an end uses up the text, so the next round returns an empty view.
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
        } else if (sql.starts_with("/*")) {
            auto end = sql.find("*/");
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 2);
        } else {
            return sql;
        }
    }
}

// Decides whether run opens a transaction. A leading comment does not hide the verb, and SELECT or
// CREATE give false, so they run in autocommit mode unless a transaction is already open.
bool changes_data(std::string_view sql) {
    sql = skip_blanks_and_comments(sql);
    return starts_with_word(sql, "INSERT") || starts_with_word(sql, "UPDATE") ||
           starts_with_word(sql, "DELETE") || starts_with_word(sql, "REPLACE");
}

std::string json_type_name(const Json& value) { return value.is_object() ? "dict" : "list"; }

// `index` counts from 1, as SQLite numbers its parameters. Arrays and objects have no column form
// and end in the default case.
void bind(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& value) {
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
            // SQLite integers are signed 64-bit: 9223372036854775807 still fits, one more throws
            // here instead of wrapping to a negative number in the cast.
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
            // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
            // JSON value staying alive. The explicit length keeps embedded zero bytes.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        default:
            throw DbError(SQLITE_MISMATCH, "Error binding parameter " + std::to_string(index) +
                                               ": type '" + json_type_name(value) +
                                               "' is not supported");
    }
    if (rc != SQLITE_OK) fail(db, rc);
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
            // A zero-length blob comes back as a null pointer, which std::string must not be
            // given; "" with length 0 yields an empty string. Text and blobs both become JSON
            // strings, so callers cannot tell them apart.
            return Json(std::string(data ? data : "", sqlite3_column_bytes(stmt, col)));
        }
        default:
            return Json(nullptr);
    }
}

// SQLite's memory statistics take one process-wide mutex on every allocation, which
// serialises all request threads; nothing here reads those statistics.
void configure_sqlite_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Must come before sqlite3_initialize, because SQLite refuses this setting once it is
        // initialized.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

}  // namespace

Connection::Connection(const std::string& target, bool read_only, int busy_timeout_ms) {
    configure_sqlite_once();
    // A connection is used by one thread at a time, whichever thread that is.
    int flags = SQLITE_OPEN_NOMUTEX | (read_only ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                                                 : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    int rc = sqlite3_open_v2(target.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed, and a throwing constructor
        // gets no destructor call. The message is copied first because its text belongs to the
        // handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(rc, message);
    }
    // Errors are reported as primary codes: a broken UNIQUE rule arrives as SQLITE_CONSTRAINT
    // (19), not as its extended form 2067.
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The handle being replaced is rolled back and closed first, or it would leak with its
        // transaction still open.
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { close(); }

// Uncommitted changes are dropped here. Clearing db_ makes a second call, or the destructor after
// it, do nothing.
void Connection::close() {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Connection::run(std::string_view sql, const Params& params,
                     const std::function<void(sqlite3_stmt*, int columns)>& on_row) {
    if (!db_) throw DbError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) fail(db_, rc);
    // Takes ownership before the checks below, so their exceptions still finalize the statement.
    Statement stmt(raw);
    // SQLite prepares only the first statement and points `tail` past it. "SELECT 1; -- done"
    // passes, since nothing but a comment is left; "SELECT 1; SELECT 2" throws before anything has
    // run.
    if (tail &&
        !skip_blanks_and_comments(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
        throw DbError(SQLITE_MISUSE, "You can only execute one statement at a time.");
    }
    // Blank or comment-only text prepares to no statement and counts as success, whatever `params`
    // holds.
    if (!stmt) return;
    const int expected = sqlite3_bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size())) {
        throw DbError(SQLITE_RANGE,
                      "Incorrect number of bindings supplied. The current "
                      "statement uses " +
                          std::to_string(expected) + ", and there are " +
                          std::to_string(params.size()) + " supplied.");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        bind(db_, raw, static_cast<int>(i + 1), params[i]);
    }
    // The transaction opens only for a change that prepared and bound, so a statement that
    // fails there (a missing column) leaves later schema changes on their own.
    if (changes_data(sql) && sqlite3_get_autocommit(db_)) {
        rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc);
    }
    const int columns = sqlite3_column_count(raw);
    for (;;) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, rc);
        on_row(raw, columns);
    }
}

Rows Connection::execute(std::string_view sql, const Params& params) {
    Rows rows;
    run(sql, params, [&rows](sqlite3_stmt* stmt, int columns) {
        Row row = Json::object();
        for (int c = 0; c < columns; ++c) {
            // Columns are keyed by name, so a repeated name keeps the last value: "SELECT 1 AS a,
            // 2 AS a" gives {"a": 2}. execute_values keeps both, as [1, 2].
            row[sqlite3_column_name(stmt, c)] = column_value(stmt, c);
        }
        rows.push_back(std::move(row));
    });
    return rows;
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

// The query runs to its end and all its rows are built before the first is taken, so a large
// result costs its full size unless the SQL limits it.
std::optional<Row> Connection::fetch_one(std::string_view sql, const Params& params) {
    Rows rows = execute(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// Takes several statements at once, without parameters and without the automatic BEGIN of run. If
// one fails, those before it have already run.
void Connection::execute_script(std::string_view sql) {
    if (!db_) throw DbError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    // sqlite3_exec needs null-terminated text, which a string_view does not promise.
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
}

void Connection::commit() {
    if (!db_) throw DbError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    // With no transaction open, COMMIT would be an error, so this case returns quietly.
    if (sqlite3_get_autocommit(db_)) return;
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
}

bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
    std::vector<std::string> names;
    for (const Row& row :
         conn.execute("SELECT name FROM pragma_table_info(?)", {Json(std::string(table))})) {
        names.push_back(row["name"].get<std::string>());
    }
    return names;
}

// Escapes the characters that a URI would read as syntax: "/d/a#1?.db" becomes
// "file:/d/a%231%3f.db?mode=ro". Without this, "#" or "?" would cut the file name short.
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

Connection open_read_only(const std::filesystem::path& path, int busy_timeout_ms) {
    return Connection(read_only_uri(path), true, busy_timeout_ms);
}

Database::Database(std::filesystem::path path, AdminPasswordSource admin_password)
    : db_path(std::move(path)), admin_password_(std::move(admin_password)) {
    init_db();
}

// The last argument is how long SQLite retries on a locked database: 30 seconds for readers, 60
// for writers.
Connection Database::conectar(bool read_only) const {
    if (read_only) return open_read_only(db_path, 30000);
    return Connection(db_path.string(), false, 60000);
}

WriteBlock::WriteBlock(const Database& db) : lock_(DB_WRITE_LOCK), conn_(db.conectar(false)) {}

// The order matters: the lock is released only once the changes are committed and the handle is
// closed, so the next holder finds no transaction of this block still open. If COMMIT throws, the
// lock stays held.
void WriteBlock::commit() {
    conn_.commit();
    conn_.close();
    lock_.unlock();
}

}  // namespace tavolin
