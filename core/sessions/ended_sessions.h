#pragma once
// The sessions that a logout ended: kept in memory for the check on every request, and in
// the table sessoes_encerradas so that they stay ended after a restart.

#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/db/database.h"

namespace tavolin {

class EndedSessions {
  public:
    using Clock = std::chrono::system_clock;

    // How long an end is remembered after the logout: the lifetime of a session cookie, plus
    // the minute by which a client's clock may run ahead.
    static constexpr std::chrono::seconds kRemembered{365LL * 24 * 3600 + 60};

    // Whether the session `key` has ended; never throws. The first call reads the table of
    // `db`, skipping the rows that cannot be read (reported on the console); when the table
    // cannot be read every session counts as ended and the next call reads it again.
    [[nodiscard]] bool has_ended(const Database& db, const std::string& key);

    // Records `key` as ended at `now`, in memory and in the table, and forgets the ends
    // older than kRemembered. The memory holds it even when the write fails (DbError).
    void end(const Database& db, const std::string& key, Clock::time_point now);

    // Runs `replace`, which puts other contents into the file of `db` (and may throw), so that
    // every end survives it: the table is read first when it has not been, and afterwards the
    // ends are written into the new contents (the table created when missing), whose own
    // ends are added to memory. A failure of that write is reported on the console; the
    // memory keeps the ends until the process ends.
    void keep_through_replacement(const Database& db, const std::function<void()>& replace);

  private:
    // Adds the readable rows of the table to memory; throws DbError. Needs the lock held
    // exclusively.
    void load(const Database& db);
    // load(), once; a failure leaves it to a later call.
    void load_once(const Database& db);

    std::shared_mutex mutex_;
    bool loaded_ = false;
    // Session key -> the second after which it is forgotten.
    std::unordered_map<std::string, std::int64_t> forget_after_;
};

}  // namespace tavolin
