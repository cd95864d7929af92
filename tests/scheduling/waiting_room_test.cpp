/*
 * Tests the waiting-room list: how a rebuild reads one day's appointments into a cached answer,
 * how background rebuild requests are merged, and how long the refresher sleeps. Most tests fill a
 * sandbox database, run a rebuild with a fixed clock and look at current_waiting_room(). That list
 * is shared by the whole process and outlives a test, so a test rebuilds before it relies on the
 * contents. A rebuild that fails or is skipped must leave the very same list in place, which the
 * tests check by comparing pointers.
 */
#include "scheduling/waiting_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/system/process.h"
#include "tests/support/sandbox.h"

namespace tavolin::scheduling {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A moment given in local time, as the rebuild reads the clock.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                    int second) {
    // std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out whether summer time applies. A fixed 0 could move the result by an
    // hour in some time zones.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

Clock fixed_clock(system_clock::time_point at) {
    // The moment is captured by value, so the clock stays valid after this function has returned.
    return [at] { return at; };
}

// The test rows are dated around this day: 5 March counts as today, 4 and 6 March as its
// neighbours.
const Clock kMarch5 = fixed_clock(local_time(2025, 3, 5, 10, 30, 0));

// Runs any single statement, a DELETE too, in which case the result is ignored. The commit matters
// because a rebuild reads through a connection of its own and would not see an open transaction.
// The row id belongs to the connection, so it is read from the one that did the insert.
std::int64_t insert(const Database& db, const std::string& sql, const Params& params) {
    Connection conn = db.conectar(false);
    conn.execute(sql, params);
    conn.commit();
    return conn.last_insert_rowid();
}

std::int64_t add_patient(const Database& db, const std::string& nome, const std::string& tel) {
    return insert(db, "INSERT INTO pacientes (nome, telefone_principal) VALUES (?, ?)",
                  {nome, tel});
}

// The ids are Json so that a test can pass null or an id that does not exist. created_at is a
// constant, which lets a test compare the full answer text.
std::int64_t add_appointment(const Database& db, const Json& paciente_id, const Json& prof_id,
                             const Json& sala_id, const std::string& start,
                             const std::string& status) {
    return insert(db,
                  "INSERT INTO agendamentos (paciente_id, profissional_id, sala_id, "
                  "data_hora_inicio, status, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                  {paciente_id, prof_id, sala_id, start, status, "2025-03-01 08:00:00"});
}

Json cached_rows() { return parse_json(current_waiting_room()->answer); }

// A rebuild reports its result only as a printed line, so the tests read that line. GoogleTest
// allows one stdout capture at a time: do not call this while another is open.
std::string rebuild_output(const Database& db, const Clock& clock) {
    ::testing::internal::CaptureStdout();
    atualizar_cache_tv(db, clock);
    return ::testing::internal::GetCapturedStdout();
}

TEST(WaitingRoomDay, BoundsAreTheLocalDateOfTheClock) {
    // Midnight, noon and the last second must all give the same day. The end bound is the last
    // second of the day itself, not the next midnight.
    for (auto [hour, minute, second] : {std::tuple{0, 0, 0}, {12, 0, 0}, {23, 59, 59}}) {
        const auto [start, end] = day_bounds(local_time(2025, 3, 5, hour, minute, second));
        EXPECT_EQ(start, "2025-03-05 00:00:00");
        EXPECT_EQ(end, "2025-03-05 23:59:59");
    }
    EXPECT_EQ(day_bounds(local_time(2024, 12, 31, 23, 59, 59)).second, "2024-12-31 23:59:59");
}

TEST(WaitingRoomRebuild, KeepsTodaysAppointmentsOfEveryStatusInOrder) {
    testing::Sandbox box;
    const Database& db = box.db();
    const auto ana = add_patient(db, "Ana", "11 1111");
    const auto bia = add_patient(db, "Bia", "22 2222");
    const auto gone = add_patient(db, "Removida", "33 3333");
    const auto prof = insert(db, "INSERT INTO profissionais (nome) VALUES (?)", {"Dr. Rui"});
    const auto sala = insert(db, "INSERT INTO salas (nome) VALUES (?)", {"Sala 1"});

    // The latest row goes in first and the midnight row nearly last, so insertion order cannot
    // pass for sorted order.
    add_appointment(db, ana, prof, sala, "2025-03-05 23:59:59", "Agendado");
    add_appointment(db, ana, prof, sala, "2025-03-06 00:00:00", "Agendado");  // tomorrow
    add_appointment(db, ana, prof, sala, "2025-03-04 15:00:00", "Agendado");  // yesterday
    const char* statuses[] = {"Confirmado", "Em Espera", "Em Atendimento", "Realizado",
                              "Finalizado", "NoShow",    "Cancelado"};
    // Starting at 10 keeps the minutes at two digits, 09:10 to 09:16, so that sorting the text
    // also sorts by time.
    int minute = 10;
    for (const char* status : statuses) {
        add_appointment(db, bia, prof, sala, "2025-03-05 09:" + std::to_string(minute++) + ":00",
                        status);
    }
    // A missing professional or room only blanks the name; the appointment stays listed. A missing
    // patient, as for the row of "Removida" below, removes it.
    add_appointment(db, ana, 999, 998, "2025-03-05 00:00:00", "Agendado");  // names gone
    add_appointment(db, bia, nullptr, nullptr, "2025-03-05 08:00:00", "Em Espera");
    add_appointment(db, gone, prof, sala, "2025-03-05 11:00:00", "Agendado");
    insert(db, "DELETE FROM pacientes WHERE id = ?", {gone});

    // Ten rows are left: 00:00:00, 08:00:00, the seven statuses and 23:59:59. Both ends of the day
    // are included.
    EXPECT_EQ(rebuild_output(db, kMarch5), "✅ Cache atualizado: 10 agendamentos\n");

    const Json rows = cached_rows();
    ASSERT_EQ(rows.size(), 10u);
    std::vector<std::string> starts;
    std::set<std::string> seen_status;
    for (const Json& row : rows) {
        starts.push_back(row["data_hora_inicio"]);
        seen_status.insert(row["status"].get<std::string>());
    }
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    EXPECT_EQ(starts.front(), "2025-03-05 00:00:00");
    EXPECT_EQ(starts.back(), "2025-03-05 23:59:59");
    // The seven statuses of the loop and "Agendado" make eight, so even cancelled appointments
    // stay in this list.
    EXPECT_EQ(seen_status.size(), 8u);

    EXPECT_EQ(rows[0]["profissional_nome"], nullptr);
    EXPECT_EQ(rows[0]["sala_nome"], nullptr);
    EXPECT_EQ(rows[0]["paciente_nome"], "Ana");
    EXPECT_EQ(rows[1]["data_hora_inicio"], "2025-03-05 08:00:00");
    EXPECT_EQ(rows[1]["sala_id"], nullptr);
    EXPECT_EQ(rows[1]["sala_nome"], nullptr);
    EXPECT_EQ(rows[1]["paciente_tel"], "22 2222");
    for (const Json& row : rows) EXPECT_NE(row["paciente_nome"], "Removida");
}

TEST(WaitingRoomRebuild, AnswerHoldsEveryColumnWithSortedKeys) {
    testing::Sandbox box;
    const Database& db = box.db();
    const auto ana = add_patient(db, "Ana Lúcia", "11 1111");
    const auto prof = insert(db, "INSERT INTO profissionais (nome) VALUES (?)", {"Dr. Rui"});
    add_appointment(db, ana, prof, nullptr, "2025-03-05 14:00:00", "Agendado");
    atualizar_cache_tv(db, kMarch5);
    // The full text is compared because it is what readers receive: keys sorted, empty columns
    // sent as null, non-ASCII letters escaped, one newline at the end. The ids are 1 because the
    // sandbox starts empty, so adding a column to the table changes this string.
    EXPECT_EQ(
        current_waiting_room()->answer,
        "[{\"created_at\":\"2025-03-01 08:00:00\",\"data_chamada\":null,\"data_hora_fim\":null,"
        "\"data_hora_inicio\":\"2025-03-05 14:00:00\",\"duracao_minutos\":null,"
        "\"financeiro_gerado\":0,\"id\":1,\"is_tele\":0,\"motivo_cancelamento\":null,"
        "\"observacoes\":null,\"paciente_id\":1,\"paciente_nome\":\"Ana L\\u00facia\","
        "\"paciente_tel\":\"11 1111\",\"profissional_id\":1,\"profissional_nome\":\"Dr. Rui\","
        "\"retorno_de_id\":null,\"sala_id\":null,\"sala_nome\":null,\"status\":\"Agendado\","
        "\"tipo\":null,\"usuario_cancelou\":null,\"valor\":0.0}]\n");
}

TEST(WaitingRoomRebuild, AnUnreadableDatabaseKeepsTheLastList) {
    testing::Sandbox box;
    const Database& db = box.db();
    add_appointment(db, add_patient(db, "Ana", "1"), nullptr, nullptr, "2025-03-05 09:00:00",
                    "Agendado");
    atualizar_cache_tv(db, kMarch5);
    // Holding the pointer makes the later comparisons strict: a new list with equal contents would
    // fail them.
    const auto before = current_waiting_room();
    ASSERT_EQ(before->rows.size(), 1u);

    // The -wal and -shm files belong to the SQLite database and go with it, so that nothing of the
    // old data is left beside the replacement.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(db.db_path.string() + suffix);
    }
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the rebuild opens the file.
    std::ofstream(db.db_path, std::ios::binary) << "isto nao e um banco de dados sqlite....";

    ::testing::internal::CaptureStderr();
    const std::string out = rebuild_output(db, kMarch5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "❌ Erro ao atualizar cache: file is not a database\n");
    EXPECT_NE(err.find("file is not a database"), std::string::npos);
    EXPECT_EQ(current_waiting_room(), before);

    fs::remove(db.db_path);
    // With the file gone the rebuild must fail as well, not publish an empty list. Only the start
    // of the message is checked.
    EXPECT_TRUE(rebuild_output(db, kMarch5).starts_with("❌ Erro ao atualizar cache: "));
    EXPECT_EQ(current_waiting_room(), before);
}

TEST(WaitingRoomRebuild, GivesUpWhenTheLockStaysBusyForFiveSeconds) {
    testing::Sandbox box;
    const Database& db = box.db();
    atualizar_cache_tv(db, kMarch5);
    const auto before = current_waiting_room();
    // Added after the first rebuild, so the cached list lacks this row. It would show up if the
    // blocked rebuild did its work after all.
    add_appointment(db, add_patient(db, "Ana", "1"), nullptr, nullptr, "2025-03-05 09:00:00",
                    "Agendado");

    // This mutex and the condition variable only pass signals between the two threads; the lock
    // under test is CACHE_LOCK.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool done = false;
    std::thread holder([&] {
        // Taken before held is set, so the test thread goes on only once CACHE_LOCK is really
        // busy. The wait below releases the signalling mutex but keeps CACHE_LOCK.
        std::lock_guard cache(CACHE_LOCK);
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // This call blocks until the rebuild stops waiting for the lock, which makes the test slow by
    // nature.
    const std::string out = rebuild_output(db, kMarch5);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    holder.join();

    EXPECT_EQ(out, "⚠️ Cache já está sendo atualizado, pulando...\n");
    EXPECT_EQ(current_waiting_room(), before);
    // Once the holder has gone, the next rebuild gets the lock and picks up the waiting row, so a
    // skipped run does no lasting harm.
    atualizar_cache_tv(db, kMarch5);
    EXPECT_EQ(current_waiting_room()->rows.size(), 1u);
}

TEST(WaitingRoomRebuild, ReadersNeverSeeAPartialList) {
    testing::ServerFixture fx;
    const Database& db = fx.sandbox.db();
    const auto ana = add_patient(db, "Ana", "1");
    // Thirty rows on one day and seven on the next give each full list its own size and date. A
    // partial or mixed list would show another count or two dates.
    for (int i = 0; i < 30; ++i) {
        add_appointment(db, ana, nullptr, nullptr,
                        "2025-03-05 10:" + std::to_string(10 + i) + ":00", "Agendado");
    }
    for (int i = 0; i < 7; ++i) {
        add_appointment(db, ana, nullptr, nullptr,
                        "2025-03-06 10:" + std::to_string(10 + i) + ":00", "Agendado");
    }
    const Clock march6 = fixed_clock(local_time(2025, 3, 6, 9, 0, 0));

    ::testing::internal::CaptureStdout();
    atualizar_cache_tv(db, kMarch5);  // readers start from a full list, never the first []
    std::atomic<bool> stop = false;
    // Declared before join_all, so it is destroyed after it: the threads are joined while the
    // vector still exists. Destroying a std::thread that is still joinable ends the program.
    std::vector<std::thread> rebuilders;
    // Stops and joins the rebuilders however the test leaves (a failed ASSERT returns early).
    struct JoinAll {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~JoinAll() {
            stop = true;
            for (auto& thread : threads) thread.join();
        }
    } join_all{stop, rebuilders};
    for (int t = 0; t < 2; ++t) {
        rebuilders.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                // Adding t starts the two threads on different days, and each then alternates, so
                // the list keeps switching under the readers.
                atualizar_cache_tv(db, (i + t) % 2 ? march6 : kMarch5);
                // The lock is not fair: leave the readers a gap between rebuilds.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        const testing::Reply reply = fx.client.get("/api/sala_espera");
        ASSERT_EQ(reply.status, 200);
        const Json rows = reply.json();
        ASSERT_TRUE(rows.size() == 30 || rows.size() == 7) << rows.size();
        // The check above rules out an empty list, so rows[0] exists.
        const std::string day = rows[0]["data_hora_inicio"].get<std::string>().substr(0, 10);
        for (const Json& row : rows) {
            ASSERT_EQ(row["data_hora_inicio"].get<std::string>().substr(0, 10), day);
        }
    }
    stop = true;
    ::testing::internal::GetCapturedStdout();
}

// A rebuild stand-in that holds each run until released and records how many ran at once.
struct GatedRebuild {
    // Guards all the counters below; changed is signalled whenever one that somebody waits for
    // moves.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    int running = 0;
    int most_at_once = 0;
    int released = 0;

    void operator()() {
        std::unique_lock lock(mutex);
        ++started;
        // The run counts itself before the maximum is taken, so two overlapping runs would record
        // 2.
        most_at_once = std::max(most_at_once, ++running);
        changed.notify_all();
        // With released at 0 each run stops here until release_all().
        changed.wait(lock, [&] { return released >= started; });
        --running;
        ++finished;
        changed.notify_all();
    }
    void wait_started(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= n; });
    }
    void release_all() {
        std::lock_guard lock(mutex);
        // Far above the number of runs in the test, so later runs pass the gate without stopping
        // too.
        released = 1 << 20;
        changed.notify_all();
    }
};

TEST(WaitingRoomLaterRebuild, RequestsDuringARunMergeIntoOneMoreRun) {
    GatedRebuild gate;
    // The gate is captured by reference because its mutex cannot be copied. It is declared first,
    // so it outlives the object that calls it.
    MergedRebuild merged([&gate] { gate(); });
    merged.request();
    // The burst must come while the first run is inside the gate. Requests made before it had
    // started could be served by that same run, and the count below would be off.
    gate.wait_started(1);
    // A burst while the first run holds on: none of these may start a thread of its own.
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&merged] {
            for (int i = 0; i < 25; ++i) merged.request();
        });
    }
    // Joining before the gate opens makes sure that all 8 x 25 = 200 requests arrive during the
    // first run.
    for (auto& writer : writers) writer.join();
    gate.release_all();
    merged.wait_idle();
    // The run that was going may have read before the burst's changes: exactly one follows.
    EXPECT_EQ(gate.finished, 2);
    EXPECT_EQ(gate.most_at_once, 1);

    // From idle, a request starts a new run, so the total goes from 2 to 3.
    merged.request();
    merged.wait_idle();
    EXPECT_EQ(gate.finished, 3);
}

TEST(WaitingRoomLaterRebuild, ARebuildThatThrowsLeavesLaterRequestsWorking) {
    int runs = 0;
    MergedRebuild merged([&runs] {
        // Only the first run throws. An exception that leaves a thread's function ends the
        // process, so it has to be caught and reported on stderr, and the object must then return
        // to idle or wait_idle() would hang.
        if (++runs == 1) throw std::runtime_error("banco ocupado");
    });
    ::testing::internal::CaptureStderr();
    merged.request();
    merged.wait_idle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in thread atualizar_cache_tv:"), std::string::npos) << err;
    merged.request();
    merged.wait_idle();
    EXPECT_EQ(runs, 2);
}

TEST(WaitingRoomLaterRebuild, EndingWaitsForTheRunningRebuild) {
    std::atomic<bool> done = false;
    {
        MergedRebuild merged([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
        merged.request();
    }
    EXPECT_TRUE(done);
}

TEST(WaitingRoomLaterRebuild, TheSandboxHookShowsABurstOfChangesInTheFeed) {
    testing::ServerFixture fx;
    const Database& db = fx.sandbox.db();
    const auto ana = add_patient(db, "Ana", "1");
    // The application's hook is not given a fixed clock here, so the rows have to carry the real
    // current date.
    const std::string today = day_bounds(system_clock::now()).first.substr(0, 10);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 40; ++i) {
        add_appointment(db, ana, nullptr, nullptr,
                        today + " 10:" + std::to_string(10 + i) + ":00", "Agendado");
        fx.sandbox.app().rebuild_waiting_room_later();
    }
    // The rebuild runs in the background, and a merged run may publish a list from the middle of
    // the burst. The loop therefore polls until all 40 rows appear, for one second at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = fx.client.get("/api/sala_espera").json().size();
        if (seen == 40) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, 40u);
    fx.sandbox.app().rebuild_waiting_room();  // the synchronous hook is the real one too
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("✅ Cache atualizado: 40 agendamentos\n"), std::string::npos) << out;
}

TEST(WaitingRoomRefresher, SleepsFifteenSecondsAndThirtyMoreAfterAnEscapedError) {
    std::vector<long> sleeps;
    // Stands in for the real sleep and only notes the seconds, so the test takes no time.
    const Sleep record = [&sleeps](std::chrono::seconds s) { sleeps.push_back(s.count()); };
    int rebuilds = 0;
    refresh_round([&rebuilds] { ++rebuilds; }, record);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(sleeps, (std::vector<long>{15}));

    sleeps.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    refresh_round([] { throw std::runtime_error("relógio parado"); }, record);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "⚠️ Erro CRÍTICO na thread de cache: relógio parado\n");
    EXPECT_NE(err.find("relógio parado"), std::string::npos);
    // The failed round sleeps 30 seconds on top of the usual 15, so 45 in all, and the error does
    // not escape to the caller.
    EXPECT_EQ(sleeps, (std::vector<long>{15, 30}));
}

}  // namespace
}  // namespace tavolin::scheduling
