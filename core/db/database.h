#pragma once
// The clinic database: connections, the write block and the schema set-up.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json.h"

namespace tavolin {

// A database error, with SQLite's own message (e.g. "no such table: x").
class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    [[nodiscard]] int code() const { return code_; }

private:
    int code_;
};

// A result row: a JSON object keyed by column name or alias, in column order.
using Row = Json;
using Rows = std::vector<Row>;
// Statement parameters, bound by JSON type: text, integer, real, boolean as 0/1, null.
// An object or array is refused with DbError.
using Params = std::vector<Json>;

class ConnectionPool;
struct ConnectionSession;

// One SQLite connection, owned by whoever opened it.
//
// Statements run on their own until the first INSERT, UPDATE, DELETE or REPLACE, which
// opens a deferred transaction; commit() commits it (and does nothing when none is open).
// A connection closed or destroyed with a transaction open discards its changes.
// Statements are prepared once per connection and kept for the next run of the same text.
class Connection {
public:
    Connection(const std::string& target, bool read_only, int busy_timeout_ms);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one statement and returns every row it yields. Throws DbError.
    Rows execute(std::string_view sql, const Params& params = {});
    // Runs one statement and hands each row to `on_row` as it is read (it may keep the row),
    // so that only one row is held at a time; `on_row` must not use this connection. Throws
    // DbError, and passes on what `on_row` throws.
    void each_row(std::string_view sql, const Params& params,
                  const std::function<void(Row&)>& on_row);
    // Like execute, each row as an array of its values in column order: for results whose
    // columns share a name (two joined "nome" columns).
    std::vector<Json> execute_values(std::string_view sql, const Params& params = {});
    // The first row, or nothing.
    std::optional<Row> fetch_one(std::string_view sql, const Params& params = {});
    // Runs several statements with no parameters and no transaction handling.
    void execute_script(std::string_view sql);

    void commit();
    void close();

    [[nodiscard]] bool in_transaction() const;
    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] int changes() const;  // rows changed by the last INSERT/UPDATE/DELETE
    // The raw handle (nullptr once closed). A pooled connection whose handle was taken is
    // closed when given up rather than handed out again.
    [[nodiscard]] sqlite3* handle() const;

private:
    friend class Database;
    Connection(std::unique_ptr<ConnectionSession> session, std::shared_ptr<ConnectionPool> pool);

    ConnectionSession& open_session() const;  // throws DbError once closed
    // Prepares (or reuses), binds and steps one statement, handing every result row to
    // `on_row`.
    void run(std::string_view sql, const Params& params,
             const std::function<void(sqlite3_stmt*, int columns)>& on_row);

    std::unique_ptr<ConnectionSession> session_;
    std::shared_ptr<ConnectionPool> pool_;  // where the session goes back; none for its own
};

// The names of the columns of `table` in order (empty when the table does not exist).
std::vector<std::string> table_columns(Connection& conn, std::string_view table);

// The read-only URI of a file: "file:" + path with "%", "?" and "#" escaped + "?mode=ro".
std::string read_only_uri(const std::filesystem::path& path);

// Opens `path` read-only through its URI; a missing file fails and is not created.
Connection open_read_only(const std::filesystem::path& path, int busy_timeout_ms = 30000);

// Creates the table of the sessions ended by a logout, as init_db does.
inline constexpr const char* kCreateEndedSessions =
    "CREATE TABLE IF NOT EXISTS sessoes_encerradas (sessao TEXT PRIMARY KEY, "
    "esquecer_apos INTEGER)";

// Gives the initial administrator password when the seed has to create that account.
using AdminPasswordSource = std::function<std::string()>;

// What the connection pool of one kind holds.
struct PoolCounts {
    int open = 0;             // pooled connections open now, in use or idle
    int idle = 0;             // of those, waiting for a caller
    std::int64_t opened = 0;  // pooled connections opened so far
};

class Database {
public:
    // Sets db_path and brings the file's schema up to date (init_db). Errors leave the
    // constructor.
    Database(std::filesystem::path db_path, AdminPasswordSource admin_password);

    // A connection that behaves as a newly opened one: read-only (URI, 30 s busy time-out;
    // fails on a missing file) or for writing (created when missing, 60 s busy time-out),
    // no transaction open, nothing pending, no pragma issued. Behind it, connections
    // given up are kept open for the next caller: per kind at most 32 read-only and 8
    // write connections; idle ones beyond 4 read-only and 2 write are closed after 10 s
    // of rest. A connection whose settings were changed (PRAGMA, ATTACH, temporary
    // objects, execute_script, handle()) or whose last error may have left it unsound is
    // closed instead of kept, and so are those of a file removed or replaced at db_path.
    [[nodiscard]] Connection conectar(bool read_only = false) const;

    void init_db();

    [[nodiscard]] PoolCounts pool_counts(bool read_only) const;

    const std::filesystem::path db_path;

private:
    AdminPasswordSource admin_password_;
    std::shared_ptr<ConnectionPool> read_pool_;
    std::shared_ptr<ConnectionPool> write_pool_;
};

// The write block: DB_WRITE_LOCK held and a write connection open for its lifetime.
// Leaving without commit() discards every change; the connection is closed before the
// lock is released.
class WriteBlock {
public:
    explicit WriteBlock(const Database& db);
    WriteBlock(const WriteBlock&) = delete;
    WriteBlock& operator=(const WriteBlock&) = delete;

    Connection& conn() { return conn_; }
    Rows execute(std::string_view sql, const Params& params = {}) {
        return conn_.execute(sql, params);
    }
    std::optional<Row> fetch_one(std::string_view sql, const Params& params = {}) {
        return conn_.fetch_one(sql, params);
    }
    // Commits once, closes the connection and releases the lock at once, so the answer and
    // any cache rebuild come after. conn() must not be used afterwards.
    void commit();

private:
    std::unique_lock<std::recursive_mutex> lock_;
    Connection conn_;
};

}  // namespace tavolin
