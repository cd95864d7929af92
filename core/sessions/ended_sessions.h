#pragma once
// The sessions that a logout ended: kept in memory for the check on every request, and in
// the table sessoes_encerradas so that they stay ended after a restart.

#include <chrono>
#include <cstdint>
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

    // Whether the session `key` has ended. The first call reads the table of `db`; when it
    // cannot be read every session counts as ended and the next call reads it again.
    [[nodiscard]] bool has_ended(const Database& db, const std::string& key);

    // Records `key` as ended at `now`, in memory and in the table, and forgets the ends
    // older than kRemembered. The memory holds it even when the write fails (DbError).
    void end(const Database& db, const std::string& key, Clock::time_point now);

  private:
    // Reads the table once; throws DbError. Needs the lock held exclusively.
    void load(const Database& db);

    std::shared_mutex mutex_;
    bool loaded_ = false;
    // Session key -> the second after which it is forgotten.
    std::unordered_map<std::string, std::int64_t> forget_after_;
};

}  // namespace tavolin
