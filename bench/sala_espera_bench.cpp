// Throughput and latency of GET /api/sala_espera at 1, 8 and 64 keep-alive connections,
// with 200 appointments in the waiting-room cache and a rebuild every 100 ms; also how long
// each rebuild holds CACHE_LOCK.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/served_clinic.h"
#include "bench/support/timing.h"
#include "core/system/password.h"
#include "core/text/json.h"
#include "scheduling/waiting_room.h"

using namespace tavolin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAppointments = 200;
constexpr auto kRunFor = std::chrono::seconds(3);
constexpr auto kRebuildEvery = std::chrono::milliseconds(100);

// Writes patients, professionals and rooms before the appointments, which refer to them by
// computed ids from 1 to 20. The date comes from SQLite's local clock, so the appointments fall on
// the day of the run.
void seed(const Database& db) {
    Connection conn = db.conectar(false);
    for (int i = 1; i <= 20; ++i) {
        conn.execute("INSERT INTO pacientes (nome, telefone_principal) VALUES (?, ?)",
                     {"Paciente Número " + std::to_string(i), "(11) 9" + std::to_string(1000 + i)});
        conn.execute("INSERT INTO profissionais (nome) VALUES (?)",
                     {"Dra. Profissional " + std::to_string(i)});
        conn.execute("INSERT INTO salas (nome) VALUES (?)", {"Sala " + std::to_string(i)});
    }
    // Appointment i uses one number for patient, professional and room: i = 25 gives 6 for all
    // three. Every third one, starting at i = 0, is "Em Espera", which makes 67 of the 200.
    for (int i = 0; i < kAppointments; ++i) {
        char start[32];
        // Twenty appointments an hour, three minutes apart, give 200 distinct times: i = 25 is
        // 08:15:00 and i = 199 is 16:57:00. The leading space separates the time from the date
        // that strftime puts before it.
        std::snprintf(start, sizeof start, " %02d:%02d:00", 7 + i / 20, (i % 20) * 3);
        conn.execute(
            "INSERT INTO agendamentos (paciente_id, profissional_id, sala_id, data_hora_inicio, "
            "duracao_minutos, status, tipo, observacoes, valor) VALUES (?, ?, ?, "
            "strftime('%Y-%m-%d', 'now', 'localtime') || ?, 30, ?, 'Consulta', ?, 150.5)",
            {1 + i % 20, 1 + i % 20, 1 + i % 20, std::string(start),
             i % 3 ? "Agendado" : "Em Espera", "Observação do agendamento " + std::to_string(i)});
    }
    // Other connections see the rows only once they are committed, and main builds the cache right
    // after this function.
    conn.commit();
}

struct LoadResult {
    double requests_per_second;
    double p50_us;
    double p99_us;
    long failures;
};

// Runs one thread per connection, each sending its next request when the last one has returned, so
// at most `connections` requests are in flight. Failed requests are counted apart and enter
// neither the rate nor the percentiles.
LoadResult load(int port, int connections) {
    std::atomic<bool> stop = false;
    std::atomic<long> failures = 0;
    // Sized before the threads start and never resized after, so each thread appends to its own
    // inner list without a lock. The lists are read only after every thread has joined.
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // Leaves a compressed body as received, which keeps decompression on the client out of
            // the measured time.
            client.set_decompress(false);
            while (!stop) {
                const auto start = Clock::now();
                auto res = client.Get("/api/sala_espera");
                const auto end = Clock::now();
                if (!res || res->status != 200) {
                    ++failures;
                    continue;
                }
                latencies[c].push_back(
                    std::chrono::duration<double, std::micro>(end - start).count());
            }
        });
    }
    std::this_thread::sleep_for(kRunFor);
    stop = true;
    for (auto& client : clients) client.join();
    std::vector<double> all;
    for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    const double seconds = std::chrono::duration<double>(kRunFor).count();
    return {static_cast<double>(all.size()) / seconds, bench::percentile(all, 0.50),
            bench::percentile(all, 0.99), failures};
}

}  // namespace

int main() {
    bench::ServedClinic clinic(random_token(16));
    AppContext& app = clinic.app();
    seed(app.db);
    const int port = clinic.port();

    // The rebuild prints a line each time: keep the report readable.
    std::ostringstream discarded;
    std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());

    // Fills the cache before the first request and before the rebuild thread exists, so the sizes
    // read next describe the same build.
    scheduling::atualizar_cache_tv(app.db);
    const std::size_t answer_bytes = scheduling::current_waiting_room()->answer.size();
    const std::size_t rows = scheduling::current_waiting_room()->rows.size();

    // What a request would cost if it serialised the list itself.
    const auto list = scheduling::current_waiting_room();
    const auto serialise_start = Clock::now();
    constexpr int kSerialisations = 200;
    std::size_t total = 0;
    // Summing the sizes uses every result, and the sum later gives the average bytes per answer.
    for (int i = 0; i < kSerialisations; ++i) total += answer_json(Json(list->rows)).size();
    const double serialise_us =
        std::chrono::duration<double, std::micro>(Clock::now() - serialise_start).count() /
        kSerialisations;

    std::atomic<bool> stop_rebuilds = false;
    std::vector<double> rebuild_us;
    // Sleeps after each rebuild, so the period is 100 ms plus the rebuild's own time. Only this
    // thread touches rebuild_us until the join, and the stop flag can go unnoticed for one sleep.
    std::thread rebuilder([&] {
        while (!stop_rebuilds) {
            const auto start = Clock::now();
            scheduling::atualizar_cache_tv(app.db);
            rebuild_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            std::this_thread::sleep_for(kRebuildEvery);
        }
    });

    std::vector<std::pair<int, LoadResult>> results;
    for (int connections : {1, 8, 64}) results.emplace_back(connections, load(port, connections));

    stop_rebuilds = true;
    rebuilder.join();
    // Restored after the join, when the rebuild thread can no longer print, and before `discarded`
    // is destroyed at the end of main.
    std::cout.rdbuf(console);

    std::printf(
        "GET /api/sala_espera, %zu appointments in the cache (%zu answer bytes), "
        "rebuild every %lld ms, %lld s per level\n",
        rows, answer_bytes, static_cast<long long>(kRebuildEvery.count()),
        static_cast<long long>(kRunFor.count()));
    std::printf("%-12s %12s %10s %10s %9s\n", "connections", "req/s", "p50 us", "p99 us",
                "failures");
    for (auto& [connections, r] : results) {
        std::printf("%-12d %12.0f %10.1f %10.1f %9ld\n", connections, r.requests_per_second,
                    r.p50_us, r.p99_us, r.failures);
    }
    const double rebuild_p50 = bench::percentile(rebuild_us, 0.5);
    const double rebuild_p99 = bench::percentile(rebuild_us, 0.99);
    const double rebuild_max =
        rebuild_us.empty() ? 0.0 : *std::max_element(rebuild_us.begin(), rebuild_us.end());
    std::printf(
        "rebuild (CACHE_LOCK held, query and answer bytes): %zu rebuilds, p50 %.0f us, "
        "p99 %.0f us, max %.0f us\n",
        rebuild_us.size(), rebuild_p50, rebuild_p99, rebuild_max);
    std::printf("serialising the list per request instead would cost %.0f us each (%zu bytes)\n",
                serialise_us, total / kSerialisations);
    return 0;
}
