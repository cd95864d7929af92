#pragma once
// The waiting-room cache: today's appointments in memory, rebuilt from the database and
// read by the television panel's feed without touching the database.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/db/database.h"

namespace tavolin::scheduling {

// One complete list from one rebuild; never changed once built.
struct WaitingRoomList {
    Rows rows;           // today's appointments, in order of data_hora_inicio
    std::string answer;  // the feed's answer bytes for `rows`, built once per rebuild
};

// The current list (DADOS_TV_CACHE); read and replaced only while holding CACHE_LOCK.
// Empty until the first rebuild has finished.
std::shared_ptr<const WaitingRoomList>& DADOS_TV_CACHE();

// The list in place, taken under CACHE_LOCK (waiting without limit).
std::shared_ptr<const WaitingRoomList> current_waiting_room();

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "<date> 00:00:00" and "<date> 23:59:59" for the local date of `now`.
std::pair<std::string, std::string> day_bounds(std::chrono::system_clock::time_point now);

// Rebuilds the cache from a read-only connection of its own to `db.db_path`: every
// appointment of today (by `clock`, else the system clock; local time) whose patient exists, with
// the patient's name and telephone and the professional's and room's names. Waits at most 5 s for
// CACHE_LOCK, else prints a warning and leaves the list. An error is printed with its trace
// and keeps the previous list; nothing reaches the caller.
void atualizar_cache_tv(const Database& db, const Clock& clock = {}) noexcept;

// Rebuilds asked for from writers that answer without waiting. At most one thread runs
// `rebuild` at a time: a request made while a rebuild is pending joins it, and one made while
// a rebuild runs gets one more rebuild after it, so every change committed before a request
// is in a list built after it. The thread is one of start_thread's (wait_for_threads covers
// it).
class MergedRebuild {
  public:
    explicit MergedRebuild(std::function<void()> rebuild);
    // Waits for the rebuild thread to end.
    ~MergedRebuild();
    MergedRebuild(const MergedRebuild&) = delete;
    MergedRebuild& operator=(const MergedRebuild&) = delete;

    // Returns at once. When no thread can be made, rebuilds on the caller's thread instead.
    void request();
    // Blocks until no rebuild is pending or running.
    void wait_idle();

  private:
    void run_pending();

    std::function<void()> rebuild_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool pending_ = false;
    bool running_ = false;
};

using Sleep = std::function<void(std::chrono::seconds)>;

// One round of the refresher: sleep 15 s, then `rebuild`. An error escaping the round is
// printed with its trace and followed by 30 s more of sleep.
void refresh_round(const std::function<void()>& rebuild, const Sleep& sleep);

// The refresher thread's body: prints its start line, then runs rounds for ever.
[[noreturn]] void auto_refresh_cache(const Database& db);

}  // namespace tavolin::scheduling
