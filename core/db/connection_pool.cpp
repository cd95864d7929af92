/*
 * Keeps open SQLite handles, with their prepared statements, for reuse by later callers.
 * ConnectionPool::acquire gives out an idle session whose file is still the one at the path, or
 * opens a new one, and hand_back resets a session and stores it or lets it close. Whether it may
 * be stored rests on its `reusable` flag, which prepare and fail clear and nothing here sets
 * again. The pool's mutex guards the idle list and the counters only; opening, resetting and
 * closing handles happen outside it.
 */
#include "core/db/connection_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/db/stored_money_sql.h"

namespace tavolin {

namespace {

// SQLite's memory statistics take one process-wide mutex on every allocation, which
// serialises all request threads; nothing here reads those statistics.
void configure_sqlite_once() {
    static std::once_flag once;
    // The setting is accepted only before SQLite is initialized, hence this order and the single
    // run.
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

// Errors after which the handle is as good as before: the statement's own fault, a
// refused write, a busy or changed database.
bool leaves_connection_sound(int code) {
    switch (code) {
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
        case SQLITE_TOOBIG:
        case SQLITE_READONLY:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_SCHEMA:
            return true;
        default:
            return false;
    }
}

// Limit per session, not per pool: the 65th distinct text on one handle pushes out the statement
// used longest ago.
constexpr std::size_t kCachedStatements = 64;

// Compares without regard to case on the SQL side only, so `word` must be in capitals. It must
// also end there: TEMP does not match "TEMPORARY", which is why changes_session asks for both.
bool starts_with_word(std::string_view sql, std::string_view word) {
    if (sql.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(sql[i])) != word[i]) return false;
    }
    return sql.size() == word.size() || !std::isalnum(static_cast<unsigned char>(sql[word.size()]));
}

// Returns the text from its first real character on, or an empty view if there is none; prepare
// relies on the empty case to accept trailing comments after a statement.
std::string_view skip_blanks_and_comments(std::string_view sql) {
    for (;;) {
        while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) {
            sql.remove_prefix(1);
        }
        if (sql.starts_with("--")) {
            auto end = sql.find('\n');
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
        } else if (sql.starts_with("/*")) {
            auto end = sql.find("*/");
            sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 2);
        } else {
            return sql;
        }
    }
}

// The answer is stored with the cached statement, so the text is examined once per preparation and
// not on each run.
bool changes_data(std::string_view sql) {
    sql = skip_blanks_and_comments(sql);
    return starts_with_word(sql, "INSERT") || starts_with_word(sql, "UPDATE") ||
           starts_with_word(sql, "DELETE") || starts_with_word(sql, "REPLACE");
}

// Statements whose effect stays with the handle rather than the file: settings, attached
// files, temporary tables and views.
bool changes_session(std::string_view sql) {
    sql = skip_blanks_and_comments(sql);
    if (starts_with_word(sql, "PRAGMA") || starts_with_word(sql, "ATTACH") ||
        starts_with_word(sql, "DETACH")) {
        return true;
    }
    if (!starts_with_word(sql, "CREATE")) return false;
    sql = skip_blanks_and_comments(sql.substr(6));
    return starts_with_word(sql, "TEMP") || starts_with_word(sql, "TEMPORARY");
}

}  // namespace

FileId file_id(const std::filesystem::path& path) {
    struct stat info {};
    // Any failure of stat, not just a missing file, gives an id with `exists` false.
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

ConnectionSession::ConnectionSession(const std::string& target, bool read_only,
                                     int busy_timeout_ms) {
    configure_sqlite_once();
    // A connection is used by one thread at a time, whichever thread that is.
    int flags = SQLITE_OPEN_NOMUTEX | (read_only ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                                                 : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
    // The SQL functions are registered per handle, so each new session needs them before its first
    // statement is prepared. A failure here is treated like a failed open.
    if (rc == SQLITE_OK) rc = add_stored_money_functions(db);
    if (rc != SQLITE_OK) {
        // The message is copied before the close because its text belongs to the handle. The close
        // is needed here, as no destructor runs after a throwing constructor.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(rc, message);
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, busy_timeout_ms);
}

ConnectionSession::~ConnectionSession() {
    // Statements go first: sqlite3_close_v2 would otherwise leave the handle lingering until the
    // last of them is finalized.
    for (auto& [sql, prepared] : statements_) sqlite3_finalize(prepared.stmt);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

void ConnectionSession::fail(int code) {
    // Marked before the throw, since unwinding may hand the session back to the pool, which reads
    // the flag then.
    if (!leaves_connection_sound(code)) reusable = false;
    throw DbError(code, sqlite3_errmsg(db));
}

// The cache key is the exact text, so a different space or letter case is a separate entry. The
// returned pointer stays valid until that entry is evicted by a later prepare; growth of the map
// does not move it.
ConnectionSession::Prepared* ConnectionSession::prepare(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) {
        found->second.last_use = ++uses_;
        return &found->second;
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (tail &&
        !skip_blanks_and_comments(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
        // The statement is not in the cache yet, so nothing else would finalize it.
        sqlite3_finalize(raw);
        throw DbError(SQLITE_MISUSE, "You can only execute one statement at a time.");
    }
    if (!raw) return nullptr;
    if (changes_session(sql)) {
        // Runs once on this handle, which is closed afterwards instead of kept.
        reusable = false;
    }
    // Evicting before the insert means the new statement can never be the one removed.
    if (statements_.size() >= kCachedStatements) evict_least_used();
    auto [entry, inserted] =
        statements_.emplace(std::string(sql), Prepared{raw, changes_data(sql), ++uses_});
    return &entry->second;
}

void ConnectionSession::evict_least_used() {
    auto oldest = std::min_element(
        statements_.begin(), statements_.end(),
        [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    sqlite3_finalize(oldest->second.stmt);
    statements_.erase(oldest);
}

bool ConnectionSession::reset_for_reuse() {
    // Walks all statements of the handle, because one still in mid-run could hold a read open.
    // Clearing the bindings also frees the copied parameter texts.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt;
         stmt = sqlite3_next_stmt(db, stmt)) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Otherwise the next caller would see the row id of the previous caller's insert.
    sqlite3_set_last_insert_rowid(db, 0);
    changed = false;
    // Autocommit still off means the rollback failed, and the open transaction must not reach
    // another caller.
    return reusable && sqlite3_get_autocommit(db);
}

ConnectionPool::ConnectionPool(std::filesystem::path path, bool read_only, Limits limits)
    : path_(std::move(path)), read_only_(read_only), limits_(limits) {}

std::unique_ptr<ConnectionSession> ConnectionPool::open() const {
    // Read before opening: if the file is replaced in between, the session carries the old id and
    // acquire discards it later. Read afterwards, an old handle could pass for one on the new
    // file.
    const FileId before = file_id(path_);
    auto session = read_only_
                       ? std::make_unique<ConnectionSession>(read_only_uri(path_), true, 30000)
                       : std::make_unique<ConnectionSession>(path_.string(), false, 60000);
    // A write connection may have just created the file.
    session->file = before.exists ? before : file_id(path_);
    return session;
}

// The caller must hold mutex_. Only the front is tested, as idle_ is ordered oldest first. With
// keep_idle 4 and a limit of 10 s, six sessions idle for 12 s lose two; the other four stay
// however long they wait.
void ConnectionPool::take_expired(std::chrono::steady_clock::time_point now,
                                  std::vector<std::unique_ptr<ConnectionSession>>& out) {
    while (static_cast<int>(idle_.size()) > limits_.keep_idle &&
           now - idle_.front()->idle_since > limits_.idle_time) {
        out.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
        --open_;
    }
}

std::unique_ptr<ConnectionSession> ConnectionPool::acquire(bool& pooled) {
    const FileId current = file_id(path_);
    std::vector<std::unique_ptr<ConnectionSession>> closing;  // closed after the lock
    std::unique_lock lock(mutex_);
    // Handles of a file no longer at the path (removed, or replaced by another) are closed.
    std::erase_if(idle_, [&](std::unique_ptr<ConnectionSession>& session) {
        // `exists` is tested because two failed lookups compare equal, which would keep handles of
        // a removed file.
        if (current.exists && session->file == current) return false;
        closing.push_back(std::move(session));
        --open_;
        return true;
    });
    take_expired(std::chrono::steady_clock::now(), closing);
    if (!idle_.empty()) {
        auto session = std::move(idle_.back());  // the most recently used: its pages are warm
        idle_.pop_back();
        pooled = true;
        return session;
    }
    // At the limit the caller still gets a session, but with `pooled` false and uncounted, so it
    // must not go to hand_back, which would lower open_ for it.
    pooled = open_ < limits_.max_open;
    if (pooled) {
        // The place is claimed before the lock is released, so callers opening at the same time
        // cannot exceed max_open together. A failed open gives it back below.
        ++open_;
        ++opened_;
    }
    lock.unlock();
    closing.clear();
    try {
        return open();
    } catch (...) {
        if (pooled) {
            std::lock_guard relock(mutex_);
            --open_;
        }
        throw;
    }
}

void ConnectionPool::hand_back(std::unique_ptr<ConnectionSession> session) {
    // Done before taking the lock, as a rollback may touch the disk and would hold up other
    // callers.
    const bool keep = session->reset_for_reuse();
    std::vector<std::unique_ptr<ConnectionSession>> closing;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (keep) {
            session->idle_since = now;
            // Appending with the time read under the lock keeps idle_ in oldest-first order. open_
            // is unchanged, since it counts idle sessions too.
            idle_.push_back(std::move(session));
        } else {
            --open_;
        }
        take_expired(now, closing);
    }
    // `session`, when not kept, and `closing` close here, outside the lock.
}

PoolCounts ConnectionPool::counts() const {
    std::lock_guard lock(mutex_);
    return {open_, static_cast<int>(idle_.size()), opened_};
}

}  // namespace tavolin
