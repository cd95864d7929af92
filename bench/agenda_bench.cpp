// The appointment book on the large clinic, side by side with references in the same run:
//  - bookings and status changes in a loop while none (reference), 8, 32 and 64 clients
//    poll /api/sala_espera: how long writers hold DB_WRITE_LOCK (against the same rows
//    written bare), the feed's p50 and p99 (against the feed without writers), how soon a
//    status change shows in the feed, and how many rebuilds the changes cost;
//  - a burst of status changes: rebuild threads and rebuilds against changes;
//  - GET /api/agenda for one week and the overlap check, on ten years of history against one
//    year of the same density (a ratio near 1 means the history does not count);
//  - GET /api/agenda over every day and GET /api/agenda/calendario on 200k and 1M
//    appointments: time against reading the same rows without building the answer, size,
//    and the growth of resident memory while answering beyond the answer's own size.
//
// agenda_bench [--seconds S] [--scale F]: S seconds per load level (2), F times the default
// large clinic (1M appointments; 1).
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/large_clinic.h"
#include "bench/support/run_options.h"
#include "bench/support/served_clinic.h"
#include "bench/support/timing.h"
#include "core/db/database.h"
#include "core/system/process.h"
#include "core/text/date_text.h"
#include "core/text/json.h"
#include "core/text/local_time.h"
#include "scheduling/waiting_room.h"

using namespace tavolin;
using Clock = std::chrono::steady_clock;
using bench::ClinicSize;
using bench::percentile;

namespace {

// Used twice, to set up the served clinic and to log in to it, so both must agree.
constexpr const char* kAdminPassword = "bench-admin-password";

// Keeps the fraction: 1500 ns gives 1.5.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A figure of /proc/self/status in kB ("VmHWM", "VmRSS") or a count ("Threads").
long status_figure(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon check demands the whole name, not just a prefix of a longer one. The number
        // parser then skips the blanks after the colon and stops before the unit, if there is one.
        if (line.starts_with(name) && line[name.size()] == ':') {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// Lets the peak resident size (VmHWM) start again from the current one.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Standard output, counted instead of shown: the rebuilds print a line each.
class ConsoleCounter : public std::streambuf {
  public:
    // Installing this buffer returns the former one, which the destructor puts back. The
    // benchmark's own report uses std::printf, which does not pass through std::cout's buffer and
    // so still appears.
    ConsoleCounter() : saved_(std::cout.rdbuf(this)) {}
    ~ConsoleCounter() override { std::cout.rdbuf(saved_); }
    // Counts a phrase in the text gathered since the last clear(), so the figure depends on the
    // wording that the rebuild prints.
    long rebuilds() {
        std::lock_guard lock(mutex_);
        return count("Cache atualizado");
    }
    long skipped() {
        std::lock_guard lock(mutex_);
        return count("pulando");
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

  protected:
    // Rebuilds may print from several threads at once, hence the lock around the shared text.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    // No put area is ever set, so single characters arrive here one by one.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_ += static_cast<char>(c);
        }
        return c;
    }

  private:
    // Takes no lock itself: the callers already hold mutex_, and locking it again would be
    // undefined behaviour.
    long count(std::string_view what) const {
        long n = 0;
        for (auto at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    std::streambuf* saved_;
    std::mutex mutex_;
    std::string text_;
};

// Samples DB_WRITE_LOCK every couple of microseconds from its own thread: the time it was
// seen held, and the length of each held stretch (writers queued back to back make one).
class LockProbe {
  public:
    LockProbe() : thread_([this] { run(); }) {}
    ~LockProbe() { finish(); }
    // Can be called twice: the load run calls it before reading the figures and the destructor
    // calls it again, when the thread is no longer joinable.
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // This and stretches() read without a lock, so call them only after finish() has joined the
    // sampling thread.
    double held_us() const { return held_us_; }
    const std::vector<double>& stretches() const { return stretches_; }

  private:
    // A stretch starts at the first failed try_lock and ends at the next one that succeeds.
    // Failing at 10 us and succeeding at 50 us records 40 us, whichever writers held the lock in
    // between. A stretch is added to the total when it ends.
    void run() {
        bool held = false;
        Clock::time_point since;
        while (!stop_) {
            const bool free = DB_WRITE_LOCK.try_lock();
            // Given back at once, so the probe holds up the writers it measures as little as
            // possible.
            if (free) DB_WRITE_LOCK.unlock();
            const auto now = Clock::now();
            if (!free && !held) {
                held = true;
                since = now;
            } else if (free && held) {
                held = false;
                stretches_.push_back(micros(now - since));
                held_us_ += stretches_.back();
            }
            // Spins instead of sleeping, since waking from a sleep usually takes far longer than
            // the 2 us between samples.
            while (Clock::now() - now < std::chrono::microseconds(2)) {
            }
        }
    }
    std::atomic<bool> stop_ = false;
    double held_us_ = 0;
    std::vector<double> stretches_;
    // Declared last: members are initialised in declaration order, so run() starts with the flag
    // and the figures above ready.
    std::thread thread_;
};

// A generated clinic served with the program's routes and its rebuild hooks, and an
// administrator's session cookie.
class BookClinic {
  public:
    // Generates the data, installs the same two rebuild hooks as the program's start-up, fills the
    // feed once and logs in over HTTP. Only the generation is timed.
    explicit BookClinic(const ClinicSize& size) : served_(kAdminPassword) {
        AppContext& app = served_.app();
        const auto start = Clock::now();
        bench::generate_large_clinic(app.db, size);
        generation_s = std::chrono::duration<double>(Clock::now() - start).count();
        app.rebuild_waiting_room = [&app] { scheduling::atualizar_cache_tv(app.db); };
        later_ = std::make_unique<scheduling::MergedRebuild>(app.rebuild_waiting_room);
        // The hook keeps this, so the object must stay where it was built.
        app.rebuild_waiting_room_later = [this] { later_->request(); };
        app.rebuild_waiting_room();

        httplib::Client client("127.0.0.1", served_.port());
        auto res = client.Post("/api/login",
                               Json{{"username", "admin"}, {"password", kAdminPassword}}.dump(),
                               "application/json");
        // A failed connection gives an empty result, which has to be tested before the status is
        // read.
        if (!res || res->status != 200) throw std::runtime_error("login failed");
        const std::string set_cookie = res->get_header_value("Set-Cookie");
        // Keeps the name=value pair that a client sends back and drops the attributes after the
        // first semicolon. Without a semicolon the whole text is kept.
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }
    const Database& db() const { return served_.db(); }

    // A keep-alive client with the session cookie.
    std::unique_ptr<httplib::Client> client() const {
        // Meant for one thread each, so that requests do not queue for a shared connection. Bodies
        // are left as they arrive, small requests are sent without delay, and the long read
        // timeout leaves room for the calendar of the large clinic.
        auto c = std::make_unique<httplib::Client>("127.0.0.1", served_.port());
        c->set_keep_alive(true);
        c->set_decompress(false);
        c->set_tcp_nodelay(true);
        c->set_read_timeout(300, 0);
        c->set_default_headers({{"Cookie", cookie_}});
        return c;
    }

    double generation_s = 0;

  private:
    bench::ServedClinic served_;
    // Ends before the server: a rebuild still running reads the clinic's database.
    std::unique_ptr<scheduling::MergedRebuild> later_;
    std::string cookie_;
};

std::string today() { return date_text(local_civil_time(std::chrono::system_clock::now())); }

std::vector<std::int64_t> todays_appointments(const Database& db) {
    // The join leaves out appointments without a patient row. Times are stored as text with the
    // date first, so BETWEEN on strings follows the order of time.
    Connection conn = db.conectar(true);
    std::vector<std::int64_t> ids;
    for (const Row& row :
         conn.execute("SELECT a.id FROM agendamentos a JOIN pacientes p ON a.paciente_id = p.id "
                      "WHERE a.data_hora_inicio BETWEEN ? AND ?",
                      {today() + " 00:00:00", today() + " 23:59:59"})) {
        ids.push_back(row["id"]);
    }
    return ids;
}

// Free slots far ahead, one per call: a professional and a 30-minute start nobody holds.
class FreeSlots {
  public:
    explicit FreeSlots(int professionals) : professionals_(professionals) {
        day_ = add_minutes(local_civil_time(std::chrono::system_clock::now()), 400 * 24 * 60);
        day_.hour = day_.minute = day_.second = 0;
    }
    // A booking body, and the start and end the booking stores.
    struct Slot {
        Json body;
        std::string start, end;
    };
    Slot next() {
        const int prof = 1 + n_ % professionals_;
        const int slot = n_ / professionals_;
        ++n_;
        const CivilTime start = add_minutes(day_, 30LL * slot);
        char hora[8];
        std::snprintf(hora, sizeof hora, "%02d:%02d", start.hour, start.minute);
        return {Json{{"paciente_id", 1 + n_ % 1000},
                     {"profissional_id", prof},
                     {"data", date_text(start)},
                     {"hora", hora},
                     {"duracao", 30}},
                date_time_text(start), date_time_text(add_minutes(start, 30))};
    }

  private:
    int professionals_;
    int n_ = 0;
    CivilTime day_;
};

// The add methods lock because several threads report here. The report reads values directly,
// which is sound only after those threads have been joined.
struct Latencies {
    std::mutex mutex;
    std::vector<double> values;
    void add(double us) {
        std::lock_guard lock(mutex);
        values.push_back(us);
    }
    void add_all(const std::vector<double>& more) {
        std::lock_guard lock(mutex);
        values.insert(values.end(), more.begin(), more.end());
    }
};

// Pollers of the feed until `stop`.
std::vector<std::thread> start_pollers(const BookClinic& clinic, int count, std::atomic<bool>& stop,
                                       Latencies& feed) {
    std::vector<std::thread> pollers;
    for (int i = 0; i < count; ++i) {
        pollers.emplace_back([&clinic, &stop, &feed] {
            auto client = clinic.client();
            std::vector<double> mine;
            while (!stop) {
                const auto start = Clock::now();
                auto res = client->Get("/api/sala_espera");
                if (res && res->status == 200) mine.push_back(micros(Clock::now() - start));
            }
            feed.add_all(mine);
        });
    }
    return pollers;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) t.join();
    threads.clear();
}

// The status of appointment `id` in the feed's answer `body`, or "".
std::string feed_status(const std::string& body, std::int64_t id) {
    for (const Json& row : parse_json(body)) {
        if (row["id"] == id)
            return row["status"].is_string() ? row["status"].get<std::string>() : "";
    }
    return "";
}

// Neighbouring entries differ, so stepping through the cycle changes the row each time.
constexpr const char* kCycle[] = {"Confirmado", "Em Espera", "Agendado"};

void run_write_load(BookClinic& clinic, ConsoleCounter& console,
                    const std::vector<std::int64_t>& today_ids, FreeSlots& slots,
                    std::chrono::duration<double> period) {
    // References: the feed without writers, and a bare write transaction of one row.
    {
        std::atomic<bool> stop = false;
        Latencies feed;
        auto pollers = start_pollers(clinic, 8, stop, feed);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stop = true;
        join_all(pollers);
        std::printf("feed without writers, 8 pollers: p50 %.0f us, p99 %.0f us\n",
                    percentile(feed.values, 0.5), percentile(feed.values, 0.99));
    }
    // The same rows written bare under the lock, as the booking and the status change write
    // them: an appointment inserted, a status changed (a write that changes nothing would
    // commit without syncing the file).
    std::vector<double> bare;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        WriteBlock block(clinic.db());
        if (i % 2) {
            const auto slot = slots.next();
            block.execute(
                "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
                "duracao_minutos, data_hora_fim, status, tipo, observacoes, sala_id, valor, "
                "is_tele) VALUES (?, ?, ?, 30, ?, 'Agendado', NULL, NULL, NULL, 0, 0)",
                {slot.body["paciente_id"], slot.body["profissional_id"], slot.start, slot.end});
        } else {
            block.execute("UPDATE agendamentos SET status = ? WHERE id = ?",
                          {kCycle[(i / 2) % 3], today_ids[(i / 2) % today_ids.size()]});
        }
        block.commit();
        bare.push_back(micros(Clock::now() - start));
    }
    const double bare_p50 = percentile(bare, 0.5);
    std::vector<double> rebuilds;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        scheduling::atualizar_cache_tv(clinic.db());
        rebuilds.push_back(micros(Clock::now() - start));
    }
    std::printf("rebuild of today's list alone: p50 %.0f us, p99 %.0f us\n",
                percentile(rebuilds, 0.5), percentile(rebuilds, 0.99));
    std::printf("bare appointment writes under the lock: p50 %.0f us, p99 %.0f us\n\n", bare_p50,
                percentile(bare, 0.99));

    std::printf("%-8s %7s %6s %10s %9s %10s %10s %10s %10s %10s %9s %9s %9s\n", "pollers", "writes",
                "w/s", "hold mean", "hold/bare", "stretch99", "feed p50", "feed p99", "book p50",
                "stat p50", "seen p99", "seen max", "rebuilds");
    for (int pollers_count : {0, 8, 32, 64}) {
        std::atomic<bool> stop = false;
        Latencies feed, book, status, seen;
        std::atomic<long> writes = 0, failures = 0;
        console.clear();
        LockProbe probe;
        auto pollers = start_pollers(clinic, pollers_count, stop, feed);
        std::vector<std::thread> writers;
        std::mutex slots_mutex;
        for (int w = 0; w < 2; ++w) {
            writers.emplace_back([&] {
                auto client = clinic.client();
                while (!stop) {
                    Json body;
                    {
                        std::lock_guard lock(slots_mutex);
                        body = slots.next().body;
                    }
                    const auto start = Clock::now();
                    auto res = client->Post("/api/agenda/salvar", body.dump(), "application/json");
                    book.add(micros(Clock::now() - start));
                    (res && res->status == 200) ? ++writes : ++failures;
                }
            });
        }
        for (int w = 0; w < 2; ++w) {
            writers.emplace_back([&, w] {
                auto client = clinic.client();
                for (std::size_t n = w; !stop; n += 2) {
                    const std::int64_t id = today_ids[n % today_ids.size()];
                    const std::string wanted = kCycle[(n / today_ids.size() + w) % 3];
                    const auto start = Clock::now();
                    auto res = client->Post("/api/agenda/status",
                                            Json{{"id", id}, {"status", wanted}}.dump(),
                                            "application/json");
                    const auto answered = Clock::now();
                    status.add(micros(answered - start));
                    if (!res || res->status != 200) {
                        ++failures;
                        continue;
                    }
                    ++writes;
                    // Every fifth change: how long until the feed shows it.
                    if (n % 5 == 0) {
                        while (!stop) {
                            auto feed_res = client->Get("/api/sala_espera");
                            if (feed_res && feed_status(feed_res->body, id) == wanted) break;
                        }
                        seen.add(micros(Clock::now() - answered));
                    }
                }
            });
        }
        std::this_thread::sleep_for(period);
        stop = true;
        join_all(writers);
        join_all(pollers);
        probe.finish();
        const auto& stretches = probe.stretches();
        const double hold = writes ? probe.held_us() / static_cast<double>(writes) : 0.0;
        std::printf(
            "%-8d %7ld %6.0f %10.0f %9.2f %10.0f %10.0f %10.0f %10.0f %10.0f %9.0f %9.0f %9ld\n",
            pollers_count, writes.load(), static_cast<double>(writes) / period.count(), hold,
            hold / bare_p50, percentile(stretches, 0.99), percentile(feed.values, 0.5),
            percentile(feed.values, 0.99), percentile(book.values, 0.5),
            percentile(status.values, 0.5), percentile(seen.values, 0.99),
            seen.values.empty() ? 0.0 : *std::max_element(seen.values.begin(), seen.values.end()),
            console.rebuilds());
        if (failures || console.skipped()) {
            std::printf("   failures %ld, rebuilds skipped %ld\n", failures.load(),
                        console.skipped());
        }
    }
    std::printf(
        "(times in us. hold: DB_WRITE_LOCK seen held, per write; stretch99: p99 of one"
        " held stretch, writers queued back to back count as one; book/stat: answer"
        " times; seen: from a status answer to the feed showing it)\n");
}

void run_status_burst(BookClinic& clinic, ConsoleCounter& console,
                      const std::vector<std::int64_t>& today_ids) {
    constexpr int kThreads = 8;
    // At least 400 changes, and every appointment of today changed at least once.
    const int each = std::max(50, static_cast<int>((today_ids.size() + kThreads - 1) / kThreads));
    const long threads_before = status_figure("Threads");
    std::atomic<bool> done = false;
    std::atomic<long> most_threads = threads_before;
    std::thread watcher([&] {
        while (!done) {
            most_threads = std::max(most_threads.load(), status_figure("Threads"));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The clients' connections and server workers come first, so only rebuilds add threads.
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.push_back(clinic.client());
        clients.back()->Get("/api/check_auth");
    }
    std::atomic<bool> go = false;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < each; ++i) {
                const std::int64_t id = today_ids[(t * each + i) % today_ids.size()];
                clients[t]->Post("/api/agenda/status",
                                 Json{{"id", id}, {"status", "Em Espera"}}.dump(),
                                 "application/json");
            }
        });
    }
    const long threads_ready = status_figure("Threads");
    most_threads = threads_ready;
    console.clear();
    const auto start = Clock::now();
    go = true;
    join_all(senders);
    const auto answered = Clock::now();
    // Every change in the feed.
    for (bool all = false; !all;) {
        const Json feed = parse_json(clients[0]->Get("/api/sala_espera")->body);
        all = std::all_of(feed.begin(), feed.end(),
                          [](const Json& row) { return row["status"] == "Em Espera"; });
    }
    const auto shown = Clock::now();
    done = true;
    watcher.join();
    std::printf(
        "\nburst: %d status changes from %d clients in %.0f ms; %ld rebuilds ran (%ld skipped);"
        " threads %ld before, at most %ld during; every change in the feed %.1f ms after the "
        "last answer\n",
        kThreads * each, kThreads, micros(answered - start) / 1000, console.rebuilds(),
        console.skipped(), threads_ready, most_threads.load(), micros(shown - answered) / 1000);
}

// The query plan's steps of `sql`, one line.
std::string plan(Connection& conn, const std::string& sql, const Params& params) {
    // EXPLAIN QUERY PLAN describes the statement without running it; the detail column of each row
    // holds the text of one step.
    std::string steps;
    for (const Row& row : conn.execute("EXPLAIN QUERY PLAN " + sql, params)) {
        steps += (steps.empty() ? "" : "; ") + row["detail"].get<std::string>();
    }
    return steps;
}

// Takes the professional, the new start and the new end, in that order. Both comparisons are
// strict, so a booking from 10:30 does not clash with one that ends at 10:30. The unary plus keeps
// SQLite from using an index on the start column, leaving the professional and the end to drive
// the search.
constexpr const char* kOverlapCheck =
    "SELECT 1 FROM agendamentos WHERE profissional_id = ? AND data_hora_fim > ? "
    "AND +data_hora_inicio < ? AND status <> 'Cancelado' LIMIT 1";

struct QueryTimes {
    double week_p50_us;
    // Printed beside the times, so that both clinics can be seen to have weeks of similar size.
    std::size_t week_rows;
    double overlap_http_p50_us;
    double overlap_taken_p50_us;
    double overlap_free_p50_us;
};

QueryTimes time_queries(const BookClinic& clinic) {
    auto client = clinic.client();
    // This week, Monday to Sunday.
    const auto now = std::chrono::system_clock::now();
    // %u numbers the days from 1 for Monday to 7 for Sunday. On a Wednesday, 3, the next line goes
    // back 2 * 1440 minutes to Monday.
    const int weekday = std::stoi(local_time_text("%u", std::chrono::system_clock::to_time_t(now)));
    const CivilTime monday = add_minutes(local_civil_time(now), -24 * 60 * (weekday - 1));
    const std::string query = "/api/agenda?inicio=" + date_text(monday) +
                              "&fim=" + date_text(add_minutes(monday, 6 * 24 * 60));
    std::vector<double> week;
    std::size_t rows = 0;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        auto res = client->Get(query);
        week.push_back(micros(Clock::now() - start));
        // Parsed after the time was taken, so reading the JSON is not part of the figure.
        rows = parse_json(res->body).size();
    }

    // A taken slot: the first live appointment of professional 1 from next week on.
    Connection conn = clinic.db().conectar(true);
    const std::string next_week = date_text(add_minutes(monday, 7 * 24 * 60));
    // Compared as text: a full time sorts after the bare date it begins with, so an appointment at
    // midnight of that Monday qualifies too.
    const auto taken = conn.fetch_one(
        "SELECT data_hora_inicio, data_hora_fim FROM agendamentos WHERE profissional_id = 1 "
        "AND status <> 'Cancelado' AND data_hora_inicio > ? ORDER BY data_hora_inicio LIMIT 1",
        {next_week});
    if (!taken) throw std::runtime_error("no appointment ahead for professional 1");
    // With the date first, characters 0 to 9 are the day and 11 to 15 the hour and minute, the two
    // fields a booking request needs.
    const std::string start_text = (*taken)["data_hora_inicio"];
    const Json refused = {{"paciente_id", 1},
                          {"profissional_id", 1},
                          {"data", start_text.substr(0, 10)},
                          {"hora", start_text.substr(11, 5)}};
    std::vector<double> http;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        auto res = client->Post("/api/agenda/salvar", refused.dump(), "application/json");
        http.push_back(micros(Clock::now() - start));
        // The refusal leaves the book unchanged, so all 30 passes meet the same data. Another
        // answer would mean that a different path was timed.
        if (!res || res->status != 409) throw std::runtime_error("the slot was not taken");
    }
    // The check as the booking runs it: a taken slot stops at its first hit; a free one (at
    // night, next week) reads every appointment of the professional ending after it.
    auto time_check = [&conn](const Json& from, const Json& to) {
        // Times the bare query 200 times on one connection and returns the median, without HTTP or
        // the write lock.
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            conn.fetch_one(kOverlapCheck, {1, from, to});
            times.push_back(micros(Clock::now() - start));
        }
        return percentile(times, 0.5);
    };
    std::printf("plans: overlap check: %s\n       week: %s\n",
                plan(conn, kOverlapCheck, {1, next_week, next_week}).c_str(),
                plan(conn,
                     "SELECT a.*, p.nome FROM agendamentos a LEFT JOIN pacientes p ON "
                     "a.paciente_id = p.id WHERE DATE(a.data_hora_inicio) BETWEEN ? AND ? "
                     "ORDER BY a.data_hora_inicio ASC",
                     {next_week, next_week})
                    .c_str());
    return {percentile(week, 0.5), rows, percentile(http, 0.5),
            time_check((*taken)["data_hora_inicio"], (*taken)["data_hora_fim"]),
            time_check(next_week + " 03:00:00", next_week + " 03:30:00")};
}

void report_queries(const QueryTimes& ten, const QueryTimes& one) {
    std::printf("%-40s %14s %14s %8s\n", "", "10 years", "1 year", "ratio");
    std::printf("%-40s %14.0f %14.0f %8.2f\n", "GET /api/agenda, one week: p50 us", ten.week_p50_us,
                one.week_p50_us, ten.week_p50_us / one.week_p50_us);
    std::printf("%-40s %14zu %14zu\n", "   rows of that week", ten.week_rows, one.week_rows);
    std::printf("%-40s %14.0f %14.0f %8.2f\n", "overlap refused (409), answer p50 us",
                ten.overlap_http_p50_us, one.overlap_http_p50_us,
                ten.overlap_http_p50_us / one.overlap_http_p50_us);
    std::printf("%-40s %14.1f %14.1f %8.2f\n", "overlap check alone, taken slot, p50 us",
                ten.overlap_taken_p50_us, one.overlap_taken_p50_us,
                ten.overlap_taken_p50_us / one.overlap_taken_p50_us);
    std::printf("%-40s %14.1f %14.1f %8.2f\n", "overlap check alone, free slot, p50 us",
                ten.overlap_free_p50_us, one.overlap_free_p50_us,
                ten.overlap_free_p50_us / one.overlap_free_p50_us);
}

// A whole answer of the book: its size, its time against reading the same rows without
// building the answer (`reference_sql`, rows counted and dropped), and how much the
// resident memory grew while answering, beyond the answer's own size. The body is counted
// as it arrives, never kept, so the growth is the server's.
void time_whole_answer(const BookClinic& clinic, const char* label, const std::string& target,
                       const char* reference_sql) {
    auto client = clinic.client();
    // Memory freed by earlier answers goes back first, or this answer would reuse it unseen.
    malloc_trim(0);
    const long rss_before = status_figure("VmRSS");
    reset_peak_memory();
    std::size_t bytes = 0;
    const auto start = Clock::now();
    auto res = client->Get(target, [&bytes](const char*, std::size_t n) {
        bytes += n;
        return true;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = status_figure("VmHWM");
    if (!res || res->status != 200) throw std::runtime_error(std::string(label) + " failed");

    Connection conn = clinic.db().conectar(true);
    std::size_t rows = 0;
    const auto read_start = Clock::now();
    conn.each_row(reference_sql, {}, [&rows](Row&) { ++rows; });
    const double read_seconds = std::chrono::duration<double>(Clock::now() - read_start).count();
    const double growth_mb = static_cast<double>(peak - rss_before) / 1024;
    const double answer_mb = static_cast<double>(bytes) / (1024 * 1024);
    std::printf(
        "%-28s %8zu rows %7.1f MB %7.3f s (rows alone %.3f s, ratio %.2f); memory"
        " +%.0f MB = answer %+.0f MB (goal: at most answer + 32 MB)\n",
        label, rows, answer_mb, seconds, read_seconds, seconds / read_seconds, growth_mb,
        growth_mb - answer_mb);
}

void time_whole_answers(const BookClinic& clinic) {
    time_whole_answer(clinic, "/api/agenda, every day",
                      "/api/agenda?inicio=1900-01-01&fim=9999-12-31",
                      "SELECT a.*, COALESCE(p.nome, 'Desconhecido') AS paciente, p.foto AS "
                      "paciente_foto, COALESCE(pr.nome, 'Desconhecido') AS profissional "
                      "FROM agendamentos a LEFT JOIN pacientes p ON a.paciente_id = p.id "
                      "LEFT JOIN profissionais pr ON a.profissional_id = pr.id "
                      "WHERE DATE(a.data_hora_inicio) BETWEEN '1900-01-01' AND '9999-12-31' "
                      "ORDER BY a.data_hora_inicio ASC");
    time_whole_answer(clinic, "/api/agenda/calendario", "/api/agenda/calendario",
                      "SELECT a.id, a.data_hora_inicio, a.data_hora_fim, "
                      "COALESCE(a.status, 'Agendado'), p.nome FROM agendamentos a "
                      "JOIN pacientes p ON a.paciente_id = p.id "
                      "WHERE a.status IS NOT 'Cancelado' ORDER BY a.id");
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = bench::parse_run_options(argc, argv, "agenda_bench");
    if (!options) return 2;
    const double scale = options->scale;
    const auto load_period = std::chrono::duration<double>(options->seconds);
    ConsoleCounter console;
    const ClinicSize ten_years = ClinicSize{}.scaled(scale);
    // A tenth of the appointments over a tenth of the years, for as many professionals.
    ClinicSize one_year = ClinicSize{}.scaled(scale / 10);
    one_year.years = 1;
    one_year.professionals = ten_years.professionals;
    ClinicSize fifth = ClinicSize{}.scaled(scale / 5);

    BookClinic clinic(ten_years);
    const auto today_ids = todays_appointments(clinic.db());
    std::printf(
        "large clinic: %d appointments over %d years, %d professionals, made in %.1f s;"
        " %zu appointments today\n\n",
        ten_years.appointments, ten_years.years, ten_years.professionals, clinic.generation_s,
        today_ids.size());
    // Before the load below adds its bookings to the large clinic.
    const QueryTimes ten = time_queries(clinic);
    const QueryTimes one = time_queries(BookClinic(one_year));
    report_queries(ten, one);

    std::printf("\n");
    FreeSlots slots(ten_years.professionals);
    run_write_load(clinic, console, today_ids, slots, load_period);
    run_status_burst(clinic, console, today_ids);

    std::printf("\nWhole answers, %d appointments\n", fifth.appointments);
    time_whole_answers(BookClinic(fifth));
    std::printf("\nWhole answers, %d appointments\n", ten_years.appointments);
    time_whole_answers(clinic);
    return 0;
}
