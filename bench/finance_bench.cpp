// The dashboard figures and the eight reports over one month, on the large clinic and on one
// tenth of it, through HTTP on 127.0.0.1 with an administrator session (the dashboard's money
// figures are the administrator's).
//
// The tenth is one year of the same clinic instead of ten: the same patients and
// professionals, a tenth of the appointments, records, accounts and cash rows, so a month
// holds about as many rows in both. A query that reads the month through an index costs
// about the same in both (ratio near 1); one that reads the whole history costs about ten
// times as much in the large clinic. The patient list and the birthdays read every patient
// in both.
//
// Both clinics are served at once and each case sends one request to each in turn, so both
// see the same load of the machine.
//
// finance_bench [--seconds S] [--scale F]: each case timed for S seconds on each clinic
// (default 2, at least kMinimumSamples answers), the large clinic times F (default 1).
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
#include "bench/support/timing.h"
#include "core/text/json.h"
#include "core/text/local_time.h"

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
    double median_ms = 0;
    double p99_ms = 0;
    std::size_t rows = 0;  // length of the answer's "lista" (dashboard: of "proximos")
};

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

// The dashboard, then each report over the current month and over the month in the middle
// of the history.
std::vector<Case> cases(const Month& middle) {
    std::vector<Case> list = {{"dashboard_stats", "/api/dashboard_stats", ""}};
    const std::pair<const char*, Month> months[] = {{"current", month_before(0)},
                                                    {"middle", middle}};
    for (const char* tipo : kReports) {
        for (const auto& [when, month] : months) {
            const Json body = {{"tipo", tipo}, {"inicio", month.inicio}, {"fim", month.fim}};
            list.push_back({std::string(tipo) + " " + when, "/api/relatorios/gerar", body.dump()});
        }
    }
    return list;
}

// A generated clinic served on 127.0.0.1, with an administrator session.
struct Subject {
    explicit Subject(const bench::ClinicSize& clinic_size)
        : size(clinic_size), middle(month_before(size.years * 6)), list(cases(middle)) {
        const auto start = Clock::now();
        bench::generate_large_clinic(clinic.db(), size);
        generate_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        session = std::make_unique<Session>(clinic.port());
    }

    bench::ClinicSize size;
    Month middle;
    std::vector<Case> list;
    ServedClinic clinic{kAdminPassword};
    std::unique_ptr<Session> session;
    double generate_seconds = 0;
};

// Case `i` on both clinics, one request on each in turn so that both see the same load of
// the machine: one request each to warm the caches and count the rows, then pairs for
// 2 x `seconds` (more when fewer than kMinimumSamples pairs came back, up to kLongestCase).
std::pair<Timing, Timing> time_side_by_side(Subject& a, Subject& b, std::size_t i,
                                            double seconds) {
    Subject* subjects[] = {&a, &b};
    Timing timings[2];
    std::vector<double> latencies[2];
    for (int s = 0; s < 2; ++s) {
        const Json first = parse_json(subjects[s]->session->send(subjects[s]->list[i]));
        timings[s].rows = first.contains("lista") ? first["lista"].size() : first["proximos"].size();
    }
    const auto start = Clock::now();
    const auto planned = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(2 * seconds));
    while (Clock::now() < planned ||
           (latencies[0].size() < kMinimumSamples && Clock::now() < start + kLongestCase)) {
        for (int s = 0; s < 2; ++s) {
            const auto sent = Clock::now();
            subjects[s]->session->send(subjects[s]->list[i]);
            latencies[s].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
    }
    for (int s = 0; s < 2; ++s) {
        timings[s].median_ms = bench::percentile(latencies[s], 0.50);
        timings[s].p99_ms = bench::percentile(latencies[s], 0.99);
    }
    return {timings[0], timings[1]};
}

void describe(const char* label, const Subject& subject) {
    const bench::ClinicSize& size = subject.size;
    std::printf(
        "%s: %d-year history, %d patients, %d appointments, %d receivables, %d payables, %d cash "
        "rows; middle month %s (generated in %.0f s)\n",
        label, size.years, size.patients, size.appointments, size.receivables, size.payables,
        size.cash_rows, subject.middle.inicio.substr(0, 7).c_str(), subject.generate_seconds);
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
        tenth.patients = full.patients;
        tenth.professionals = full.professionals;
        Subject small(tenth);
        Subject large(full);
        std::printf(
            "Dashboard and reports on 127.0.0.1, one keep-alive connection to each clinic, "
            "a request to each in turn, %.1f s per case and clinic (at least %zu answers); "
            "current month %s\n",
            seconds, kMinimumSamples, month_before(0).inicio.substr(0, 7).c_str());
        describe("one tenth", small);
        describe("full size", large);
        std::printf("\n(ratio = full / tenth: 1 means the cost follows the month, 10 that it "
                    "follows the history)\n");
        std::printf("%-22s %7s %7s %10s %10s %6s %10s %10s %6s\n", "case", "t rows", "f rows",
                    "tenth med", "full med", "ratio", "tenth p99", "full p99", "ratio");
        for (std::size_t i = 0; i < small.list.size(); ++i) {
            const auto [s, l] = time_side_by_side(small, large, i, seconds);
            std::printf("%-22s %7zu %7zu %10.3f %10.3f %6.2f %10.3f %10.3f %6.2f\n",
                        small.list[i].name.c_str(), s.rows, l.rows, s.median_ms, l.median_ms,
                        ratio(l.median_ms, s.median_ms), s.p99_ms, l.p99_ms,
                        ratio(l.p99_ms, s.p99_ms));
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "erro: %s\n", error.what());
        return 1;
    }
    return 0;
}
