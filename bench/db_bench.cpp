// db_bench [folder]: the database side of the large clinic, side by side in one run.
//
// On the generated large clinic and on one tenth of it (made in `folder` on the first run,
// reused afterwards): each day, week and month query of the appointment book, the waiting
// room, the calendar, the records and the accounts, with the start-up's indexes against a
// copy of the same file without them; the waiting-room rebuild; and the cost of getting a
// connection from conectar against opening a fresh one, each running one primary-key read.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/large_clinic.h"
#include "bench/support/timing.h"
#include "core/admin/backup.h"
#include "core/system/password.h"
#include "core/text/date_text.h"
#include "core/text/local_time.h"
#include "scheduling/waiting_room.h"

namespace fs = std::filesystem;
using namespace tavolin;
using Clock = std::chrono::steady_clock;

namespace {

// The median time of `run` in microseconds: at least 3 runs, more while under `budget`.
double median_us(const std::function<void()>& run,
                 Clock::duration budget = std::chrono::milliseconds(400), int most = 200) {
    std::vector<double> times;
    const auto start = Clock::now();
    // The first three runs happen whatever they cost; after that both the budget and the cap must
    // still allow another. With the default 400 ms, a run of 300 ms is measured 3 times, one of 5
    // ms about 80 times, and one of 1 ms stops at the cap of 200.
    while (times.size() < 3 ||
           (Clock::now() - start < budget && static_cast<int>(times.size()) < most)) {
        times.push_back(bench::seconds_of(run) * 1e6);
    }
    return bench::median(std::move(times));
}

// The local calendar day, as date text, that lies this many days from now; negative values go
// back. The clock part is cleared first and the shift is made in whole days of 24 * 60 minutes, so
// -3 moves by -4320 minutes from midnight and lands on midnight three days earlier.
std::string day_text(int days_from_today) {
    CivilTime t = local_civil_time(std::chrono::system_clock::now());
    t.hour = t.minute = t.second = 0;
    return date_text(add_minutes(t, static_cast<std::int64_t>(days_from_today) * 24 * 60));
}

// One row of the comparison. The parameters are bound to the question marks of the statement by
// position, so the two must be edited together.
struct Query {
    const char* name;
    std::string sql;
    Params params;
};

// The queries as the handlers run them, for today, this week and this month.
std::vector<Query> queries() {
    // The month and year are cut out of the date text by position, which relies on a YYYY-MM-DD
    // layout: "2031-04-09" gives "04" from offset 5 and "2031" from offset 0. They stay text
    // because strftime yields text in the queries that compare with them.
    const std::string today = day_text(0);
    const std::string month = today.substr(5, 2);
    const std::string year = today.substr(0, 4);
    // Deliberately left open after the WHERE condition: the entries below append their own ending,
    // so an extra filter such as the professional's has to come before the ORDER BY.
    const std::string agenda =
        "SELECT a.*, COALESCE(p.nome, 'Desconhecido') AS paciente, p.foto AS paciente_foto, "
        "COALESCE(pr.nome, 'Desconhecido') AS profissional FROM agendamentos a "
        "LEFT JOIN pacientes p ON a.paciente_id = p.id "
        "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
        "WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ?";
    // Some statements compare the stored text directly and others wrap the column in DATE() or
    // strftime(), which keeps SQLite from using a plain index on that column for the range. A
    // unary plus before a column likewise rules out its index for that term. Month ranges end at
    // day 31 even in shorter months: the bounds are compared as text, so "2031-02-28" still falls
    // before "2031-02-31".
    return {
        {"sala de espera (hoje, limites de texto)",
         "SELECT a.*, p.nome AS paciente_nome, p.telefone_principal AS paciente_tel, "
         "pr.nome AS profissional_nome, s.nome AS sala_nome FROM agendamentos a "
         "JOIN pacientes p ON a.paciente_id = p.id "
         "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
         "LEFT JOIN salas s ON a.sala_id = s.id WHERE a.data_hora_inicio BETWEEN ? AND ? "
         "ORDER BY a.data_hora_inicio ASC",
         {today + " 00:00:00", today + " 23:59:59"}},
        {"/api/agenda dia", agenda + " ORDER BY a.data_hora_inicio ASC", {today, today}},
        {"/api/agenda semana",
         agenda + " ORDER BY a.data_hora_inicio ASC",
         {day_text(-3), day_text(3)}},
        {"/api/agenda semana, um profissional",
         agenda + " AND a.profissional_id = ? ORDER BY a.data_hora_inicio ASC",
         {day_text(-3), day_text(3), "1"}},
        {"conflito de horário",
         "SELECT 1 FROM agendamentos WHERE profissional_id = ? AND data_hora_fim > ? "
         "AND +data_hora_inicio < ? AND status <> 'Cancelado' AND id <> ? LIMIT 1",
         {"1", today + " 10:00:00", today + " 10:30:00", 1}},
        {"atendimento aberto do paciente hoje",
         "SELECT id FROM agendamentos WHERE paciente_id = ? AND data_hora_inicio BETWEEN ? AND ? "
         "AND status NOT IN ('Cancelado', 'Finalizado') ORDER BY id LIMIT 1",
         {777, today + " 00:00:00", today + " 23:59:59"}},
        {"calendário: contagem por dia, um profissional",
         "SELECT DATE(data_hora_inicio) AS dia, COUNT(*) AS total FROM agendamentos "
         "WHERE status <> 'Cancelado' AND profissional_id = ? GROUP BY DATE(data_hora_inicio)",
         {"1"}},
        {"calendário: contagem por dia, todos",
         "SELECT DATE(data_hora_inicio) AS dia, COUNT(*) AS total FROM agendamentos "
         "WHERE status <> 'Cancelado' GROUP BY DATE(data_hora_inicio)",
         {}},
        {"prontuário do paciente",
         "SELECT p.*, COALESCE(prof.nome, 'Profissional Excluído') AS profissional "
         "FROM prontuarios p LEFT JOIN profissionais prof ON p.profissional_id = prof.id "
         "WHERE p.paciente_id = ? ORDER BY CAST(p.data_atendimento AS TEXT) DESC",
         {777}},
        {"contas a receber do mês",
         "SELECT r.*, p.nome AS pessoa FROM contas_receber r LEFT JOIN pacientes p "
         "ON r.paciente_id = p.id WHERE strftime('%m', data_vencimento) = ? "
         "AND strftime('%Y', data_vencimento) = ? ORDER BY data_vencimento ASC",
         {month, year}},
        {"caixa do mês",
         "SELECT * FROM caixa WHERE strftime('%m', data_hora) = ? AND strftime('%Y', data_hora) = "
         "? "
         "ORDER BY data_hora DESC",
         {month, year}},
        {"painel: agendamentos do mês",
         "SELECT COUNT(*) FROM agendamentos WHERE data_hora_inicio BETWEEN ? AND ? "
         "AND (status != 'Cancelado' OR status IS NULL)",
         {year + "-" + month + "-01 00:00:00", year + "-" + month + "-31 23:59:59"}},
        {"painel: próximos 8",
         "SELECT a.data_hora_inicio, p.nome AS paciente, pr.nome AS profissional "
         "FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
         "JOIN profissionais pr ON a.profissional_id = pr.id WHERE a.data_hora_fim > ? "
         "AND (a.status NOT IN ('Cancelado', 'Finalizado') OR a.status IS NULL) "
         "ORDER BY +a.data_hora_inicio ASC LIMIT 8",
         {today + " 12:00:00"}},
        {"painel: pendências vencidas",
         "SELECT COUNT(*) FROM contas_receber WHERE status = 'Pendente' AND data_vencimento < ?",
         {today}},
        {"relatório de agendamentos do mês",
         "SELECT a.data_hora_inicio, pac.nome AS paciente, pr.nome AS profissional, a.status, "
         "a.valor FROM agendamentos a JOIN pacientes pac ON a.paciente_id = pac.id "
         "JOIN profissionais pr ON a.profissional_id = pr.id "
         "WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ? ORDER BY a.data_hora_inicio ASC",
         {year + "-" + month + "-01", year + "-" + month + "-31"}},
    };
}

// The clinic of `scale` in `folder`, generated when missing.
fs::path clinic_file(const fs::path& folder, double scale) {
    // The scale is part of the name, so both sizes live side by side in one folder: %g turns 1.0
    // into clinica-1.db and 0.1 into clinica-0.1.db.
    char name[48];
    std::snprintf(name, sizeof name, "clinica-%g.db", scale);
    const fs::path path = folder / name;
    // Only the name decides about reuse. After a change to the generator the old file has to be
    // deleted by hand, or the new data never appears.
    if (fs::exists(path)) return path;
    const auto start = Clock::now();
    Database db(path, [] { return random_token(16); });
    bench::generate_large_clinic(db, bench::ClinicSize{}.scaled(scale));
    std::printf("gerado %s em %.1f s\n", path.c_str(),
                std::chrono::duration<double>(Clock::now() - start).count());
    return path;
}

// A copy of `path` without any index besides the primary keys: the database as it was
// before the start-up made its indexes.
fs::path unindexed_copy(const fs::path& path) {
    // Only the last extension is replaced, so clinica-0.1.db becomes clinica-0.1.sem-indices.db
    // and keeps its scale in the name.
    fs::path copy = path;
    copy.replace_extension(".sem-indices.db");
    if (fs::exists(copy)) return copy;
    {
        // The inner block ends the life of both connections before the path is handed back, so the
        // caller opens a file that nobody here still holds.
        Connection from = open_read_only(path);
        Connection into(copy.string(), false, 60000);
        copy_database(from, into);
        // SQLite stores no SQL text for the indexes it makes itself for PRIMARY KEY and UNIQUE
        // constraints, and refuses to drop them. The IS NOT NULL condition therefore selects just
        // those made by a CREATE INDEX statement.
        for (const Row& row : into.execute(
                 "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")) {
            into.execute("DROP INDEX " + row["name"].get<std::string>());
        }
    }
    return copy;
}

// Runs every query against both files and prints one line for each. The last ratio is the time
// without indexes divided by the time with them, so 10.0 means the indexes make the query ten
// times faster and a value under 1 means they cost time.
void compare_queries(const Database& db, const fs::path& unindexed) {
    std::printf("  %-46s %12s %12s %8s %6s\n", "consulta", "índices µs", "sem µs", "razão",
                "linhas");
    Connection plain = open_read_only(unindexed);
    for (const Query& q : queries()) {
        std::size_t rows = 0;
        // The indexed side asks for a connection inside the timed run, so its figure includes that
        // cost, while the other side keeps the single connection opened above. The row count is
        // overwritten on each run and the last one is printed.
        const double with = median_us([&] {
            Connection conn = db.conectar(true);
            rows = conn.execute(q.sql, q.params).size();
        });
        // The cap drops from 200 to 20 runs here, as a query without its index may have to read a
        // whole table each time.
        const double without =
            median_us([&] { plain.execute(q.sql, q.params); }, std::chrono::milliseconds(400), 20);
        std::printf("  %-46s %12.1f %12.1f %8.1f %6zu\n", q.name, with, without, without / with,
                    rows);
    }
}

// Standard output sent nowhere while it lives: the rebuild prints a line on every run.
class QuietOutput {
public:
    // Both buffers are flushed before the descriptor is switched. Text still waiting in them would
    // otherwise be written later, when descriptor 1 already points to /dev/null, and earlier
    // result lines would be lost.
    QuietOutput() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        std::cout.flush();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // The object owns the saved descriptor; a copy would restore and close it a second time.
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;
    ~QuietOutput() {
        // The same flush in the other direction: what was printed during the quiet time must leave
        // the buffers while the output still goes nowhere, or it would show up after the restore.
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    // A duplicate of the original standard output, kept open so that the destructor can put it
    // back.
    int saved_;
};

// Times the rebuild of the waiting-room list, then reads the current list to show how many
// appointments it holds.
void waiting_room_rebuild(const Database& db) {
    double us = 0;
    {
        // The block restores the output before the result is printed; without it the printf below
        // would go to /dev/null as well.
        QuietOutput quiet;
        us = median_us([&] { scheduling::atualizar_cache_tv(db); });
    }
    // The list may be absent, in which case the line reports 0 appointments.
    const auto list = scheduling::current_waiting_room();
    std::printf("  atualizar_cache_tv: %.1f µs (mediana), %zu agendamentos de hoje\n", us,
                list ? list->rows.size() : 0);
}

// Microseconds per connection + one primary-key read + close, on `threads` threads at once.
double acquire_us(int threads, int per_thread, const std::function<Connection()>& open) {
    // The clock starts before the threads do, so their creation is part of the figure; it is
    // spread over thousands of reads.
    const auto start = Clock::now();
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                Connection conn = open();
                // Ids run through 1 to 1000 and start over: with 1000 reads per thread, read 5 of
                // thread 2 gives 2005 % 1000 + 1 = 6. The connection ends with each turn of the
                // loop, so giving it back or closing it is timed too.
                conn.fetch_one("SELECT * FROM pacientes WHERE id=?",
                               {1 + (t * per_thread + i) % 1000});
            }
        });
    }
    // Destroying a jthread joins it, so this line waits for all the reads; the end time must be
    // taken after it.
    workers.clear();
    // Elapsed time over the total number of reads, not the delay one thread sees: 8 threads with
    // 1000 reads each in 0.4 s give 50 µs, although each single read may have taken about 400 µs.
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           (static_cast<double>(threads) * per_thread);
}

// Compares a newly opened read-only connection with what conectar gives for reading and for
// writing, first on one thread and then on eight.
void compare_acquire(const Database& db) {
    std::printf("  %-10s %14s %14s %14s %8s\n", "threads", "nova µs", "conectar µs", "escrita µs",
                "razão");
    for (int threads : {1, 8}) {
        // The count is per thread: 3000 reads in a round with one thread, 8000 in a round with
        // eight.
        const int n = threads == 1 ? 3000 : 1000;
        double fresh = 0, pooled = 0, write = 0;
        // Alternated rounds, so a noisy moment of the machine weighs on both.
        for (int round = 0; round < 3; ++round) {
            fresh += acquire_us(threads, n, [&] { return open_read_only(db.db_path); });
            pooled += acquire_us(threads, n, [&] { return db.conectar(true); });
            write += acquire_us(threads, n, [&] { return db.conectar(false); });
        }
        // The three rounds are averaged by the division by 3. The ratio needs none, since the
        // factor cancels out; above 1 it means conectar is cheaper than a fresh connection.
        std::printf("  %-10d %14.1f %14.1f %14.1f %8.1f\n", threads, fresh / 3, pooled / 3,
                    write / 3, fresh / pooled);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? argv[1] : "/tmp/tavolin-db-bench";
    fs::create_directories(folder);
    try {
        for (double scale : {1.0, 0.1}) {
            const fs::path path = clinic_file(folder, scale);
            // The copy is made, when missing, before the database is opened for the measurements,
            // so the copying never overlaps a timed run.
            const fs::path unindexed = unindexed_copy(path);
            Database db(path, [] { return random_token(16); });
            std::printf("\nclínica %g (%s)\n", scale, path.c_str());
            compare_queries(db, unindexed);
            waiting_room_rebuild(db);
            // The connection cost is measured once, on the full-size clinic, because it reads
            // single rows by primary key.
            if (scale == 1.0) compare_acquire(db);
        }
    } catch (const std::exception& error) {
        std::cerr << "erro: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
