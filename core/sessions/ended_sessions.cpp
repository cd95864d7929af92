/*
 * Answers the check from a map that is filled from the table on first need, while each logout goes
 * to the map and then to the table. The mutex guards the map and loaded_; the loading read runs
 * under it, but the writes run after it is released, so a slow write does not hold up the checks
 * of other requests.
 */
#include "core/sessions/ended_sessions.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/system/console.h"

namespace tavolin {

namespace {

std::int64_t epoch_seconds(EndedSessions::Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

constexpr const char* kSaveEnd =
    "INSERT OR REPLACE INTO sessoes_encerradas (sessao, esquecer_apos) VALUES (?, ?)";

}  // namespace

bool EndedSessions::has_ended(const Database& db, const std::string& key) {
    try {
        {
            // Once the table is loaded, checks share the lock and do not wait for one another.
            std::shared_lock lock(mutex_);
            if (loaded_) return forget_after_.count(key) > 0;
        }
        std::unique_lock lock(mutex_);
        // Tested again because another thread may have loaded the table between the two locks.
        if (!loaded_) load(db);
        return forget_after_.count(key) > 0;
    } catch (...) {
        return true;
    }
}

void EndedSessions::load(const Database& db) {
    Connection conn = db.conectar(true);
    const Rows rows = conn.execute(
        "SELECT sessao, esquecer_apos FROM sessoes_encerradas WHERE esquecer_apos >= ?",
        {epoch_seconds(Clock::now())});
    // Another program may have written rows of other types: those name no session.
    std::size_t unreadable = 0;
    for (const Row& row : rows) {
        const Json& key = row["sessao"];
        const Json& forget_after = row["esquecer_apos"];
        if (!key.is_string() || !forget_after.is_number_integer()) {
            ++unreadable;
            continue;
        }
        // A new key starts at 0, so the row's time wins; a key already in memory keeps the later
        // time: 500 in memory against 400 in the row stays 500.
        std::int64_t& kept = forget_after_[key.get<std::string>()];
        kept = std::max(kept, forget_after.get<std::int64_t>());
    }
    if (unreadable > 0) {
        print_line("⚠️ Sessões encerradas: " + std::to_string(unreadable) +
                   " linha(s) ilegível(is) ignorada(s)");
    }
    // Set last, so that a read that throws is tried again by a later call.
    loaded_ = true;
}

void EndedSessions::load_once(const Database& db) {
    try {
        if (!loaded_) load(db);
    } catch (const DbError&) {
    }
}

void EndedSessions::end(const Database& db, const std::string& key, Clock::time_point now) {
    const std::int64_t forget_after = epoch_seconds(now + kRemembered);
    const std::int64_t current = epoch_seconds(now);
    {
        std::unique_lock lock(mutex_);
        // When this load fails, loaded_ stays false and the new end is still recorded; the later
        // load merges the table around it.
        load_once(db);
        std::erase_if(forget_after_, [&](const auto& entry) { return entry.second < current; });
        forget_after_[key] = forget_after;
    }
    WriteBlock block(db);
    block.execute("DELETE FROM sessoes_encerradas WHERE esquecer_apos < ?", {current});
    block.execute(kSaveEnd, {key, forget_after});
    block.commit();
}

void EndedSessions::keep_through_replacement(const Database& db,
                                             const std::function<void()>& replace) {
    {
        std::unique_lock lock(mutex_);
        // Has to come before replace(), after which ends that are only in the old table could no
        // longer be read.
        load_once(db);
    }
    // Outside the try, so its exception reaches the caller, while a failure of the steps below is
    // only printed.
    replace();
    try {
        const std::int64_t current = epoch_seconds(Clock::now());
        WriteBlock create(db);
        create.execute(kCreateEndedSessions);
        create.commit();
        std::vector<std::pair<std::string, std::int64_t>> ends;
        {
            // The new contents' own ends first, so that the later of two times is written.
            std::unique_lock lock(mutex_);
            // Calls load and not load_once: loaded_ is usually true by now, yet the new contents
            // have not been read.
            load(db);
            for (const auto& [key, forget_after] : forget_after_) {
                if (forget_after >= current) ends.emplace_back(key, forget_after);
            }
        }
        WriteBlock block(db);
        for (const auto& [key, forget_after] : ends) block.execute(kSaveEnd, {key, forget_after});
        block.commit();
    } catch (const std::exception& error) {
        print_line(std::string("❌ Erro ao regravar as sessões encerradas: ") + error.what());
    }
}

}  // namespace tavolin
