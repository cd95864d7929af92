#pragma once
// Open SQLite handles kept between uses of Database::conectar. Internal to core/database.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/database.h"

namespace tavolin {

// Which file a handle was opened on: a file removed or replaced under the same path
// is another file, and handles of the old one are not handed out again.
struct FileId {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
FileId file_id(const std::filesystem::path& path);

// One open SQLite handle with its prepared statements.
struct ConnectionSession {
    ConnectionSession(const std::string& target, bool read_only, int busy_timeout_ms);
    ConnectionSession(const ConnectionSession&) = delete;
    ConnectionSession& operator=(const ConnectionSession&) = delete;
    // Finalizes the statements, rolls back an open transaction and closes the handle.
    ~ConnectionSession();

    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        bool changes_data = false;
        std::uint64_t last_use = 0;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    // The prepared form of `sql`, from the cache or prepared now (nullptr for a text with
    // no statement). Throws DbError for a text that does not prepare or holds two statements.
    Prepared* prepare(std::string_view sql);
    // Resets every statement and rolls back an open transaction: as freshly opened, as far
    // as a caller can tell. False when that failed and the handle must be closed.
    bool reset_for_reuse();
    // Throws DbError with SQLite's message for `code`, first marking the handle not
    // reusable unless the error leaves it sound (a statement's own fault, a refusal, a busy
    // database).
    [[noreturn]] void fail(int code);

    sqlite3* db = nullptr;
    FileId file;
    // False once the handle may differ from a freshly opened one: its settings changed
    // (PRAGMA, ATTACH, temporary objects, a script, the raw handle given out) or an error
    // that may have left it unsound.
    bool reusable = true;
    bool changed = false;  // an INSERT/UPDATE/DELETE ran since it was handed out
    std::chrono::steady_clock::time_point idle_since;

private:
    void evict_least_used();

    std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> statements_;
    std::uint64_t uses_ = 0;
};

// The connections of one kind (read-only or for writing) to one file.
//
// At most `max_open` pooled connections exist at once (in use and idle together); a call
// beyond that gets a connection of its own, closed when given up, so no caller ever waits
// for the pool. A connection given up goes back reset; idle ones beyond `keep_idle` are
// closed once they have been idle for `idle_time`.
class ConnectionPool {
public:
    struct Limits {
        int max_open;
        int keep_idle;
        std::chrono::steady_clock::duration idle_time;
    };

    ConnectionPool(std::filesystem::path path, bool read_only, Limits limits);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle connection to the file now at the path, or a new one. Throws DbError when
    // the file cannot be opened.
    std::unique_ptr<ConnectionSession> acquire(bool& pooled);
    // Takes back a pooled connection: kept for the next caller when sound, else closed.
    void hand_back(std::unique_ptr<ConnectionSession> session);

    [[nodiscard]] PoolCounts counts() const;

private:
    std::unique_ptr<ConnectionSession> open() const;
    // Moves the idle connections that have waited too long out of the pool, for closing
    // outside the lock.
    void take_expired(std::chrono::steady_clock::time_point now,
                      std::vector<std::unique_ptr<ConnectionSession>>& out);

    const std::filesystem::path path_;
    const bool read_only_;
    const Limits limits_;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ConnectionSession>> idle_;  // oldest first
    int open_ = 0;
    std::int64_t opened_ = 0;
};

}  // namespace tavolin
