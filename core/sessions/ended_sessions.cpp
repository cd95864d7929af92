#include "core/sessions/ended_sessions.h"

#include <mutex>

namespace tavolin {

namespace {

std::int64_t epoch_seconds(EndedSessions::Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

bool EndedSessions::has_ended(const Database& db, const std::string& key) {
    {
        std::shared_lock lock(mutex_);
        if (loaded_) return forget_after_.count(key) > 0;
    }
    std::unique_lock lock(mutex_);
    try {
        if (!loaded_) load(db);
    } catch (const DbError&) {
        return true;
    }
    return forget_after_.count(key) > 0;
}

void EndedSessions::load(const Database& db) {
    Connection conn = db.conectar(true);
    const Rows rows = conn.execute(
        "SELECT sessao, esquecer_apos FROM sessoes_encerradas WHERE esquecer_apos >= ?",
        {epoch_seconds(Clock::now())});
    for (const Row& row : rows) {
        forget_after_[row["sessao"].get<std::string>()] = row["esquecer_apos"].get<std::int64_t>();
    }
    loaded_ = true;
}

void EndedSessions::end(const Database& db, const std::string& key, Clock::time_point now) {
    const std::int64_t forget_after = epoch_seconds(now + kRemembered);
    const std::int64_t current = epoch_seconds(now);
    {
        std::unique_lock lock(mutex_);
        try {
            if (!loaded_) load(db);
        } catch (const DbError&) {
        }
        std::erase_if(forget_after_, [&](const auto& entry) { return entry.second < current; });
        forget_after_[key] = forget_after;
    }
    WriteBlock block(db);
    block.execute("DELETE FROM sessoes_encerradas WHERE esquecer_apos < ?", {current});
    block.execute("INSERT OR REPLACE INTO sessoes_encerradas (sessao, esquecer_apos) VALUES (?, ?)",
                  {key, forget_after});
    block.commit();
}

}  // namespace tavolin
