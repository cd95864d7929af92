// The dashboard figures and the eight reports over one month, on the large clinic and on one
// tenth of it, through HTTP on 127.0.0.1 with an administrator session (the dashboard's money
// figures are the administrator's).
//
// The tenth keeps the large clinic's rows per day and holds one year of history instead of
// ten, so a month holds about as many rows in both: a query that reads the month through an
// index costs about the same in both (ratio near 1); one that reads the whole history or
// table costs about ten times as much in the large clinic.
//
// finance_bench [--seconds S] [--scale F]: each case repeated for S seconds (default 2, at
// least kMinimumSamples answers), the large clinic times F (default 1).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/large_clinic.h"
#include "bench/support/run_options.h"
#include "bench/support/served_clinic.h"
#include "core/json.h"
#include "core/local_time.h"

using namespace tavolin;
using bench::ServedClinic;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMinimumSamples = 20;
constexpr auto kLongestCase = std::chrono::seconds(30);
constexpr const char* kAdminPassword = "senha-bancada";
constexpr const char* kReports[] = {"agendamentos", "financeiro", "profissionais", "repasse",
                                    "fechamento",   "pacientes",  "convenios",     "aniversariantes"};

struct Month {
    std::string inicio;  // first day, "%Y-%m-%d"
    std::string fim;     // last day
};

// The month `months_back` months before the current one.
Month month_before(int months_back) {
    const CivilTime now = local_civil_time(std::chrono::system_clock::now());
    const int index = now.year * 12 + (now.month - 1) - months_back;
    CivilTime first{index / 12, index % 12 + 1, 1};
    CivilTime last = first;
    last.day = days_in_month(first.year, first.month);
    return {date_text(first), date_text(last)};
}

// One timed request: GET when `body` is empty, a JSON POST otherwise.
struct Case {
    std::string name;
    std::string path;
    std::string body;
};

struct Timing {
    std::size_t requests = 0;
    double median_ms = 0;
    double p99_ms = 0;
    std::size_t rows = 0;  // length of the answer's "lista" (dashboard: of "proximos")
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

class Session {
  public:
    explicit Session(int port) : client_("127.0.0.1", port) {
        client_.set_keep_alive(true);
        client_.set_tcp_nodelay(true);
        client_.set_read_timeout(120, 0);
        const Json login = {{"username", "admin"}, {"password", kAdminPassword}};
        auto res = client_.Post("/api/login", login.dump(), "application/json");
        if (!res || res->status != 200) throw std::runtime_error("the bench login failed");
        const std::string cookie = res->get_header_value("Set-Cookie");
        headers_ = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    }

    std::string send(const Case& c) {
        auto res = c.body.empty() ? client_.Get(c.path, headers_)
                                  : client_.Post(c.path, headers_, c.body, "application/json");
        if (!res || res->status != 200) throw std::runtime_error(c.name + ": no 200 answer");
        return res->body;
    }

  private:
    httplib::Client client_;
    httplib::Headers headers_;
};

// One request to warm the cache and count the rows, then repeats for `seconds` (more when
// fewer than kMinimumSamples answers came back, up to kLongestCase).
Timing time_case(Session& session, const Case& c, double seconds) {
    Timing t;
    const Json first = parse_json(session.send(c));
    t.rows = first.contains("lista") ? first["lista"].size() : first["proximos"].size();
    std::vector<double> latencies;
    const auto start = Clock::now();
    const auto planned =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < planned ||
           (latencies.size() < kMinimumSamples && Clock::now() < start + kLongestCase)) {
        const auto sent = Clock::now();
        session.send(c);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(latencies.begin(), latencies.end());
    t.requests = latencies.size();
    t.median_ms = percentile(latencies, 0.50);
    t.p99_ms = percentile(latencies, 0.99);
    return t;
}

std::vector<Case> cases(const bench::ClinicSize& size) {
    std::vector<Case> list = {{"dashboard_stats", "/api/dashboard_stats", ""}};
    const std::pair<const char*, Month> months[] = {{"current", month_before(0)},
                                                    {"middle", month_before(size.years * 6)}};
    for (const char* tipo : kReports) {
        for (const auto& [when, month] : months) {
            const Json body = {{"tipo", tipo}, {"inicio", month.inicio}, {"fim", month.fim}};
            list.push_back({std::string(tipo) + " " + when + " " + month.inicio.substr(0, 7),
                            "/api/relatorios/gerar", body.dump()});
        }
    }
    return list;
}

std::vector<Timing> run_clinic(const char* label, const bench::ClinicSize& size, double seconds) {
    ServedClinic clinic(kAdminPassword);
    const auto start = Clock::now();
    bench::generate_large_clinic(clinic.db(), size);
    const double generate_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "\n%s: %d years, %d patients, %d appointments, %d receivables, %d payables, %d cash "
        "rows (generated in %.0f s)\n",
        label, size.years, size.patients, size.appointments, size.receivables, size.payables,
        size.cash_rows, generate_seconds);
    std::printf("%-34s %7s %9s %11s %11s\n", "case", "rows", "requests", "median ms", "p99 ms");
    Session session(clinic.port());
    std::vector<Timing> timings;
    for (const Case& c : cases(size)) {
        timings.push_back(time_case(session, c, seconds));
        const Timing& t = timings.back();
        std::printf("%-34s %7zu %9zu %11.3f %11.3f\n", c.name.c_str(), t.rows, t.requests,
                    t.median_ms, t.p99_ms);
        std::fflush(stdout);
    }
    return timings;
}

double ratio(double large, double small) { return small > 0 ? large / small : 0.0; }

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::RunOptions> options =
        bench::parse_run_options(argc, argv, "finance_bench");
    if (!options) return 2;
    const double seconds = options->seconds;
    const double scale = options->scale;

    try {
        const bench::ClinicSize full = bench::ClinicSize{}.scaled(scale);
        bench::ClinicSize tenth = full.scaled(0.1);
        tenth.years = std::max(1, full.years / 10);
        std::printf(
            "Dashboard and reports on 127.0.0.1, one keep-alive connection, %.1f s per case "
            "(at least %zu answers)\n",
            seconds, kMinimumSamples);
        const std::vector<Timing> small = run_clinic("one tenth", tenth, seconds);
        const std::vector<Timing> large = run_clinic("full size", full, seconds);

        // The case names carry each clinic's own month; the table shows the full size's.
        const std::vector<Case> names = cases(full);
        std::printf(
            "\nfull size against one tenth (1 means the cost follows the month, 10 that it "
            "follows the history)\n");
        std::printf("%-34s %9s %9s %7s %9s %9s %7s %7s %7s\n", "case", "tenth med", "full med",
                    "ratio", "tenth p99", "full p99", "ratio", "t rows", "f rows");
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Timing& s = small[i];
            const Timing& l = large[i];
            std::printf("%-34s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f %7zu %7zu\n",
                        names[i].name.c_str(), s.median_ms, l.median_ms,
                        ratio(l.median_ms, s.median_ms), s.p99_ms, l.p99_ms,
                        ratio(l.p99_ms, s.p99_ms), s.rows, l.rows);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "erro: %s\n", error.what());
        return 1;
    }
    return 0;
}
