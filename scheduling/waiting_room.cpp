/*
 * Keeps today's appointments in memory as an immutable list that is replaced whole. A rebuild
 * holds CACHE_LOCK from its query to the swap, so rebuilds cannot overlap and a reader gets either
 * the old list or the new one. MergedRebuild folds bursts of requests into few runs, and the
 * refresher repeats the rebuild on a timer, which also carries the list over to a new day.
 */
#include "scheduling/waiting_room.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/system/console.h"
#include "core/system/process.h"
#include "core/system/threads.h"
#include "core/text/json.h"
#include "core/text/local_time.h"

namespace tavolin::scheduling {

namespace {

using namespace std::chrono_literals;

constexpr auto kLockWait = 5s;
constexpr auto kRefreshPeriod = 15s;
constexpr auto kPauseAfterError = 30s;

constexpr const char* kTodaysAppointments =
    "SELECT a.*, p.nome AS paciente_nome, p.telefone_principal AS paciente_tel, "
    "pr.nome AS profissional_nome, s.nome AS sala_nome "
    "FROM agendamentos a "
    "JOIN pacientes p ON a.paciente_id = p.id "
    "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
    "LEFT JOIN salas s ON a.sala_id = s.id "
    "WHERE a.data_hora_inicio BETWEEN ? AND ? "
    "ORDER BY a.data_hora_inicio ASC";

// The answer is written before `rows` is moved from; the other order would serialise an emptied
// list.
std::shared_ptr<const WaitingRoomList> make_list(Rows rows) {
    auto list = std::make_shared<WaitingRoomList>();
    list->answer = answer_json(Json(rows));
    list->rows = std::move(rows);
    return list;
}

}  // namespace

std::shared_ptr<const WaitingRoomList>& DADOS_TV_CACHE() {
    // Starts as an empty list rather than a null pointer, so readers may dereference it before the
    // first rebuild.
    static std::shared_ptr<const WaitingRoomList> list = make_list({});
    return list;
}

std::shared_ptr<const WaitingRoomList> current_waiting_room() {
    std::lock_guard lock(CACHE_LOCK);
    return DADOS_TV_CACHE();
}

// The bounds compare as text with stored "%Y-%m-%d %H:%M:%S" values, so 23:59:59 is still inside
// the day.
std::pair<std::string, std::string> day_bounds(std::chrono::system_clock::time_point now) {
    const std::string date = local_time_text("%Y-%m-%d", std::chrono::system_clock::to_time_t(now));
    return {date + " 00:00:00", date + " 23:59:59"};
}

void atualizar_cache_tv(const Database& db, const Clock& clock) noexcept {
    try {
        std::unique_lock lock(CACHE_LOCK, std::defer_lock);
        if (!lock.try_lock_for(kLockWait)) {
            print_line("⚠️ Cache já está sendo atualizado, pulando...");
            return;
        }
        try {
            Connection conn = open_read_only(db.db_path);
            const auto [start, end] =
                day_bounds(clock ? clock() : std::chrono::system_clock::now());
            auto list = make_list(conn.execute(kTodaysAppointments, {start, end}));
            // Reached only with a complete list. Readers that already hold the old one keep it
            // alive through their shared_ptr.
            DADOS_TV_CACHE() = list;
            conn.close();
            print_line("✅ Cache atualizado: " + std::to_string(list->rows.size()) +
                       " agendamentos");
        } catch (...) {
            print_line("❌ Erro ao atualizar cache: " + error_text(std::current_exception()));
            print_error_trace(std::current_exception());
        }
    } catch (...) {
        // Only the console itself can fail here; the caller must never see it.
    }
}

MergedRebuild::MergedRebuild(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}

MergedRebuild::~MergedRebuild() { wait_idle(); }

// If three requests come and the last two arrive during the first rebuild, two rebuilds run in
// total.
void MergedRebuild::request() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        if (running_) return;
        running_ = true;
    }
    try {
        start_thread("atualizar_cache_tv", [this] { run_pending(); });
    } catch (const std::system_error&) {
        // running_ is already true here, so the work must be done on this thread; otherwise later
        // requests would return early and wait_idle would never end.
        run_pending();
    }
}

void MergedRebuild::run_pending() {
    std::unique_lock lock(mutex_);
    while (pending_) {
        // Cleared before the rebuild starts, so a request made during it sets the flag again and
        // causes another pass.
        pending_ = false;
        lock.unlock();
        run_guarded("atualizar_cache_tv", rebuild_);
        lock.lock();
    }
    // Still under the lock that saw pending_ false, so no request can slip in between and be lost.
    running_ = false;
    idle_.notify_all();
}

void MergedRebuild::wait_idle() {
    std::unique_lock lock(mutex_);
    // Testing running_ is enough, because pending_ is never left set with the lock free unless
    // running_ is set too.
    idle_.wait(lock, [this] { return !running_; });
}

void refresh_round(const std::function<void()>& rebuild, const Sleep& sleep) {
    try {
        sleep(kRefreshPeriod);
        rebuild();
    } catch (...) {
        print_line("⚠️ Erro CRÍTICO na thread de cache: " +
                   error_text(std::current_exception()));
        print_error_trace(std::current_exception());
        // The next round sleeps its own 15 s as well, so a failed rebuild is retried after 45 s.
        sleep(kPauseAfterError);
    }
}

void auto_refresh_cache(const Database& db) {
    print_line("🚀 Thread de cache iniciada");
    const Sleep sleep = [](std::chrono::seconds period) { std::this_thread::sleep_for(period); };
    for (;;) refresh_round([&db] { atualizar_cache_tv(db); }, sleep);
}

}  // namespace tavolin::scheduling
