// Patient searches, lists and one patient's clinical record on the large clinic and on one
// tenth of it, at 1 and 8 keep-alive connections. The searches scan the patients by design
// (a LIKE pattern with a leading "%"), so their cost grows with the table; the record list
// reads one patient's entries through the index on prontuarios.paciente_id and must not.
//
// patients_bench [--seconds S] [--scale F]: S seconds per run (default 2), the large clinic
// times F (default 1).
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/routes.h"
#include "bench/support/large_clinic.h"
#include "bench/support/run_options.h"
#include "bench/support/timing.h"
#include "core/http/auth.h"
#include "core/http/server.h"
#include "core/system/password.h"

namespace fs = std::filesystem;
using namespace tavolin;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a temporary clinic, serves it over HTTP from a thread of the same process and times GET
// routes from client threads, first at a tenth of the size and then at full size. Each pass
// generates the data, adds a login account, starts the server, obtains the session cookie sent
// with the timed requests, and removes its folder at the end. Results are keyed by route and
// connection count, which lets main pair the two passes and print the p50 ratios. Clients and
// server share one machine, so the latencies include their competition for the processor.
constexpr std::size_t kMinimumSamples = 100;
// Limits only the extension given to slow routes: with 2 s planned and 40 answers by then, the run
// goes on until 100 answers or 20 s. A planned time above 20 s is still run in full.
constexpr auto kLongestRun = std::chrono::seconds(20);

struct Timing {
    std::size_t requests = 0;
    double seconds = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    // Attempts without a response or with a status other than 200; they are left out of requests
    // and of both percentiles.
    std::size_t errors = 0;
};

// `connections` clients repeat GET `path` for `seconds`, longer when fewer than
// kMinimumSamples answers came back (at most kLongestRun).
Timing time_route(int port, const std::string& cookie, const std::string& path, int connections,
                  double seconds) {
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> answered = 0;
    std::atomic<std::size_t> errors = 0;
    // One list per client, all created before the threads start. Each thread appends only to its
    // own latencies[c], so no lock is needed and the outer vector never reallocates under them.
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> clients;
    const httplib::Headers headers = {{"Cookie", "tavolin_session=" + cookie}};
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        // c is copied into the lambda because the loop goes on changing it while earlier threads
        // run. The rest is captured by reference and stays alive until the joins below.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_decompress(false);
            client.set_read_timeout(120, 0);
            while (!stop) {
                const auto sent = Clock::now();
                auto res = client.Get(path, headers);
                const auto done = Clock::now();
                // A failed attempt does not raise answered, so a route that never gives 200 runs
                // for the longer of the planned time and kLongestRun.
                if (!res || res->status != 200) {
                    ++errors;
                    continue;
                }
                latencies[c].push_back(
                    std::chrono::duration<double, std::milli>(done - sent).count());
                ++answered;
            }
        });
    }
    const auto planned =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < planned ||
           (answered < kMinimumSamples && Clock::now() < start + kLongestRun)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Clients read the flag only between requests, so join waits for the answers still
    // outstanding. The elapsed seconds are taken after that, which keeps the request rate
    // consistent with those late answers.
    stop = true;
    for (auto& client : clients) client.join();
    std::vector<double> all;
    for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    Timing t;
    t.requests = all.size();
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    t.p50_ms = bench::percentile(all, 0.50);
    t.p99_ms = bench::percentile(all, 0.99);
    t.errors = errors;
    return t;
}

std::string log_in(int port, const std::string& username, const std::string& password) {
    httplib::Client client("127.0.0.1", port);
    const std::string body =
        R"({"username": ")" + username + R"(", "password": ")" + password + R"("})";
    auto res = client.Post("/api/login", body, "application/json");
    if (!res || res->status != 200) throw std::runtime_error("login of the bench account failed");
    const std::string cookie = res->get_header_value("Set-Cookie");
    const std::string prefix = "tavolin_session=";
    if (!cookie.starts_with(prefix)) throw std::runtime_error("login gave no session cookie");
    // Keeps only the value: "tavolin_session=abc; Path=/" has a 16-character prefix and its first
    // ';' at 19, so 3 characters, "abc", are taken. Without a ';' the count becomes huge and
    // substr stops at the end of the string.
    return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
}

struct Clinic {
    fs::path root;
    std::unique_ptr<AppContext> app;
    bench::ClinicSize size;
    double generate_seconds = 0;
};

Clinic make_clinic(const bench::ClinicSize& size) {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tavolin-patients-bench-XXXXXX";
    Clinic clinic;
    clinic.root = mkdtemp(pattern);
    clinic.size = size;
    Folders folders =
        make_folders((clinic.root / "appdata").string(), clinic.root, clinic.root / "base");
    fs::create_directories(folders.base_dir);
    create_folders(folders);
    InstallSettings settings;
    settings.session_key = random_token(32);
    // Built before folders is moved into the AppContext below; data_dir must not be read after
    // that move.
    const fs::path db_path = folders.data_dir / "clinica.db";
    const auto start = Clock::now();
    clinic.app = std::make_unique<AppContext>(AppContext{
        std::move(folders), settings, Database(db_path, [] { return random_token(16); })});
    bench::generate_large_clinic(clinic.app->db, size);
    clinic.generate_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The account is added after the generation time is taken, so it does not count towards it.
    // Its name and password must match those run_clinic passes to log_in.
    Connection conn = clinic.app->db.conectar(false);
    conn.execute(
        "INSERT INTO usuarios (username, password_hash, role, permissoes) VALUES "
        "('bancada', ?, 'user', '[]')",
        {generate_password_hash("senha-bancada")});
    conn.commit();
    return clinic;
}

// The patient in the middle of the id range, and how many entries its record holds.
std::pair<std::int64_t, std::int64_t> middle_patient(const Database& db) {
    Connection conn = db.conectar(true);
    // The id is computed, not looked up: ids 1 to 1000 give 1001 / 2 = 500 by integer division. It
    // names a real patient only if the ids have no gap there.
    const std::int64_t id = conn.fetch_one("SELECT (min(id) + max(id)) / 2 AS id FROM pacientes")
                                ->at("id")
                                .get<std::int64_t>();
    const std::int64_t entries =
        conn.fetch_one("SELECT count(*) AS n FROM prontuarios WHERE paciente_id = ?", {id})
            ->at("n")
            .get<std::int64_t>();
    return {id, entries};
}

struct Key {
    std::string path;
    int connections;
    // Orders by path and then by connections, as std::map requires, so the runs of one route with
    // 1 and 8 connections are separate entries.
    bool operator<(const Key& other) const {
        return std::tie(path, connections) < std::tie(other.path, other.connections);
    }
};

std::map<Key, Timing> run_clinic(const bench::ClinicSize& size, double seconds,
                                 std::vector<std::string>& paths) {
    Clinic clinic = make_clinic(size);
    const auto [patient, entries] = middle_patient(clinic.app->db);
    std::printf(
        "\n%d patients, %d records, %d appointments (generated in %.0f s); record list "
        "of patient %lld: %lld entries\n",
        size.patients, size.records, size.appointments, clinic.generate_seconds,
        static_cast<long long>(patient), static_cast<long long>(entries));
    paths = {"/api/pacientes/busca?termo=silva", "/api/pacientes/busca?termo=9876",
             "/api/pacientes?filtro=silva", "/api/pacientes", "/api/prontuario/<id>"};

    Router router;
    register_all_routes(router);
    HttpServer server(*clinic.app, router, load_user);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("could not bind 127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string cookie = log_in(port, "bancada", "senha-bancada");

    std::map<Key, Timing> results;
    std::printf("%-34s %6s %9s %9s %10s %10s %7s\n", "route", "conns", "requests", "req/s",
                "p50 ms", "p99 ms", "errors");
    for (const std::string& shown : paths) {
        std::string path = shown;
        // The middle patient depends on the clinic size, so the real id goes only into the
        // requested path; for patient 500 it becomes "/api/prontuario/500".
        if (auto at = path.find("<id>"); at != std::string::npos) {
            path.replace(at, 4, std::to_string(patient));
        }
        for (int connections : {1, 8}) {
            const Timing t = time_route(port, cookie, path, connections, seconds);
            // Keyed by the path with its placeholder, which is the same in both passes, so main
            // can find the matching entry.
            results[{shown, connections}] = t;
            std::printf("%-34s %6d %9zu %9.0f %10.3f %10.3f %7zu\n", shown.c_str(), connections,
                        t.requests, static_cast<double>(t.requests) / t.seconds, t.p50_ms, t.p99_ms,
                        t.errors);
            std::fflush(stdout);
        }
    }
    // The order matters: the server stops and its thread is joined before the AppContext it refers
    // to is destroyed, and the database goes with that context before its folder is deleted.
    server.stop();
    serving.join();
    clinic.app.reset();
    std::error_code ignored;
    // The error_code overload does not throw on a filesystem error, so a failed cleanup does not
    // discard the measured results.
    fs::remove_all(clinic.root, ignored);
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::RunOptions> options =
        bench::parse_run_options(argc, argv, "patients_bench");
    if (!options) return 2;
    const double seconds = options->seconds;
    const double scale = options->scale;

    try {
        const bench::ClinicSize full = bench::ClinicSize{}.scaled(scale);
        std::printf(
            "Patient routes on 127.0.0.1, a non-administrator session, %.1f s per run "
            "(at least %zu answers)\n",
            seconds, kMinimumSamples);
        std::vector<std::string> paths;
        // The tenth is taken from the already scaled size: with --scale 2 the passes use 2 and 0.2
        // times the default, and the comparison stays about tenfold.
        const auto tenth = run_clinic(full.scaled(0.1), seconds, paths);
        const auto whole = run_clinic(full, seconds, paths);

        std::printf(
            "\nfull size against one tenth (p50 ratio; 10 means the cost follows the "
            "table, 1 that it does not)\n");
        std::printf("%-34s %6s %10s %10s %8s\n", "route", "conns", "tenth ms", "full ms", "ratio");
        for (const std::string& path : paths) {
            for (int connections : {1, 8}) {
                const Timing& small = tenth.at({path, connections});
                const Timing& large = whole.at({path, connections});
                // A p50 of 3 ms on the tenth and 30 ms on the full clinic prints 10.00; a zero p50
                // on the tenth prints 0.00 instead of dividing by zero.
                std::printf("%-34s %6d %10.3f %10.3f %8.2f\n", path.c_str(), connections,
                            small.p50_ms, large.p50_ms,
                            small.p50_ms > 0 ? large.p50_ms / small.p50_ms : 0.0);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "erro: %s\n", error.what());
        return 1;
    }
    return 0;
}
