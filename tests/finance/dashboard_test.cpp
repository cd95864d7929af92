/*
 * Seeds appointments and receivables by SQL, asks /api/dashboard_stats for its figures and
 * compares them with what the rows should give. Moments turns one reading of the local clock into
 * the texts that the rows carry, so the cases sit on the edges of today and of this month whenever
 * the test runs. The fixture only inserts rows and fetches the reply; each test logs in before it
 * asks, because revenue and overdue accounts are shown to the role "admin" alone. Expected counts
 * that depend on the calendar are computed from the same Moments object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/text/date_text.h"
#include "core/text/local_time.h"
#include "tests/support/fixed_time_zone.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

using std::chrono::system_clock;

// Local wall-clock texts around the moment the test runs.
struct Moments {
    // Read once, when the object is made, so the texts of one test agree with each other. A test
    // that changes the time zone has to do so before it makes its Moments.
    CivilTime now = local_civil_time(system_clock::now());
    std::string at(std::int64_t minutes) const { return date_time_text(add_minutes(now, minutes)); }
    // Midnight, so that day() steps in whole days whatever the time of the run.
    CivilTime today() const { return {now.year, now.month, now.day, 0, 0, 0}; }
    // `time` is appended as it stands and brings its own leading blank: day(-1, " 23:59:59") is
    // the last second of yesterday. Without it the text is a bare date, as due and payment dates
    // need.
    std::string day(std::int64_t days, const char* time = "") const {
        return date_text(add_minutes(today(), days * 24 * 60)) + time;
    }
    std::string month_day(int d, const char* time) const {
        return date_text({now.year, now.month, d, 0, 0, 0}) + time;
    }
    int last_day() const { return days_in_month(now.year, now.month); }
    // One day added to the last day of the month, so December rolls into January of the next year
    // without a case of its own.
    std::string next_month_first() const {
        return date_text(add_minutes({now.year, now.month, last_day(), 0, 0, 0}, 24 * 60));
    }
    // Compares the leading "YYYY-MM", so it takes a bare date as well as a date with a time.
    bool in_month(const std::string& text) const { return text.substr(0, 7) == day(0).substr(0, 7); }
    bool is_today(const std::string& text) const { return text.substr(0, 10) == day(0); }
};

class DashboardTest : public testing::RouteTest {
  protected:
    void SetUp() override {}  // each test logs in with the role it needs

    // Start, end and status are Json so that nullptr stores NULL. The ids need no matching row:
    // several tests count appointments whose patient was never inserted.
    void add_appointment(const Json& start, const Json& end, const Json& status,
                         std::int64_t paciente = 1, std::int64_t prof = 1) {
        run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "data_hora_fim, status) VALUES (?, ?, ?, ?, ?)",
            {paciente, prof, start, end, status});
    }
    // The total is fixed at 1 and the paid amount varies, so a sum taken over the wrong column
    // would show. The values are bound in column order, which is not the order of the parameters.
    void add_receivable(const Json& status, const Json& due, const Json& paid, double valor_pago) {
        run("INSERT INTO contas_receber (descricao, valor_total, valor_pago, status, "
            "data_vencimento, data_pagamento) VALUES ('x', 1, ?, ?, ?, ?)",
            {valor_pago, status, due, paid});
    }
    // EXPECT is used because the fatal ASSERT macros only compile in functions that return void.
    Json stats() {
        testing::Reply reply = client.get("/api/dashboard_stats");
        EXPECT_EQ(reply.status, 200);
        return reply.json();
    }
};

TEST_F(DashboardTest, EmptyDatabaseByRole) {
    login_as("chefe", "admin");
    // The whole body is compared, which also fixes the key order, the plain 0 and the final
    // newline.
    EXPECT_EQ(client.get("/api/dashboard_stats").body,
              "{\"faturamento\":0,\"grafico\":[],\"hoje\":0,\"mes\":0,\"pendencias\":0,"
              "\"proximos\":[]}\n");
    // The role has to match exactly: a capital letter or a trailing blank is enough to get "---"
    // for both money figures. Each role gets its own server and database.
    for (const char* role : {"Admin", "admin ", "user"}) {
        testing::ServerFixture other;
        other.login_as("u", role);
        EXPECT_EQ(other.client.get("/api/dashboard_stats").body,
                  "{\"faturamento\":\"---\",\"grafico\":[],\"hoje\":0,\"mes\":0,"
                  "\"pendencias\":\"---\",\"proximos\":[]}\n")
            << role;
    }
    testing::ServerFixture nameless;
    nameless.login_as("semrole", "x");
    {
        // The role becomes NULL only after the login. The change has to be committed, since SQLite
        // hides it from other connections until then.
        Connection conn = nameless.sandbox.db().conectar();
        conn.execute("UPDATE usuarios SET role = NULL WHERE username = 'semrole'");
        conn.commit();
    }
    EXPECT_EQ(nameless.client.get("/api/dashboard_stats").json()["faturamento"], "---");
}

TEST_F(DashboardTest, CountsOfTheDayAndTheMonth) {
    login_as("chefe", "admin");
    const Moments m;
    // Both edges of today and of the month, each with a neighbour just outside. On some dates
    // these coincide, so the loop below counts what to expect: on the 15th of a 31-day month it
    // finds 2 for today and 6 for the month, on the 1st it finds 3 and 5.
    const std::vector<std::string> starts = {
        m.day(0, " 00:00:00"),        m.day(0, " 23:59:59"),         m.day(-1, " 23:59:59"),
        m.day(1, " 00:00:00"),        m.month_day(1, " 00:00:00"),
        m.month_day(m.last_day(), " 23:59:59"), m.next_month_first() + " 00:00:00",
    };
    int hoje = 0, mes = 0;
    for (const std::string& start : starts) {
        add_appointment(start, start, "Agendado");
        hoje += m.is_today(start);
        mes += m.in_month(start);
    }
    // A null status counts; a cancelled one never does.
    add_appointment(m.day(0, " 10:00:00"), nullptr, nullptr);
    add_appointment(m.day(0, " 11:00:00"), nullptr, "Cancelado");
    Json s = stats();
    EXPECT_EQ(s["hoje"], hoje + 1);
    EXPECT_EQ(s["mes"], mes + 1);
}

TEST_F(DashboardTest, ReceiptsAndOverdueForAdministrators) {
    login_as("chefe", "admin");
    const Moments m;
    // Revenue goes by the payment date, here the first and the last day of the month, and not by
    // the due date of 2020. The amounts are exact in binary, so their sum of 151 can be compared
    // with ==.
    add_receivable("Pago", "2020-01-01", m.month_day(1, ""), 100.25);
    add_receivable("Pago", "2020-01-01", m.month_day(m.last_day(), ""), 50.5);
    add_receivable("Pendente", "2020-01-01", m.month_day(2, ""), 0.25);  // any status
    // Paid on the first day after the month, so its 1000 must stay out of the sum.
    add_receivable("Pago", "2020-01-01", m.next_month_first(), 1000);
    add_receivable("Pendente", m.day(-1), nullptr, 0);
    // Due today is not yet overdue, and the next row shows that a paid account is not overdue
    // however old it is. Neither has a payment date, so revenue is unaffected.
    add_receivable("Pendente", m.day(0), nullptr, 0);
    add_receivable("Pago", m.day(-400), nullptr, 0);
    Json s = stats();
    EXPECT_EQ(s["faturamento"], 100.25 + 50.5 + 0.25);
    // Pending and due before today: the one of 2020 and yesterday's.
    EXPECT_EQ(s["pendencias"], 2);
}

// Amounts that an older database holds as texts used to be added as SQLite reads them:
// "150,50" as 150 and "1.234,56" as 1.234.
TEST_F(DashboardTest, ReceiptsReadOlderTextsByTheMoneyRule) {
    login_as("chefe", "admin");
    const Moments m;
    for (const char* valor_pago : {"150,50", "R$ 1.234,56", "abc"}) {
        // Written out because add_receivable takes a double and these amounts must be stored as
        // texts. "abc" does not read as an amount and adds nothing, which leaves 150.5 + 1234.56.
        run("INSERT INTO contas_receber (descricao, valor_total, valor_pago, status, "
            "data_vencimento, data_pagamento) VALUES ('x', 1, ?, 'Pago', '2020-01-01', ?)",
            {valor_pago, m.month_day(1, "")});
    }
    EXPECT_EQ(stats()["faturamento"], 150.5 + 1234.56);
}

TEST_F(DashboardTest, NextAppointments) {
    login_as("recepcao", "user");
    const Moments m;
    run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana'), (2, 'Bruno')");
    run("INSERT INTO profissionais (id, nome) VALUES (1, 'Dra. Lúcia')");
    // In progress: started an hour ago, ends in ten minutes.
    add_appointment(m.at(-60), m.at(10), "Em Atendimento");
    // With the one in progress and the one of null status, twelve rows qualify and the list stops
    // at eight. The rows added below start within ten minutes, so any of them listed by mistake
    // would push these down.
    for (int i = 1; i <= 10; ++i) add_appointment(m.at(i * 120), m.at(i * 120 + 30), "Agendado", 2);
    add_appointment(m.at(5), nullptr, "Agendado");             // no end: never listed
    add_appointment(m.at(6), m.at(30), "Cancelado");
    add_appointment(m.at(7), m.at(30), "Finalizado");
    add_appointment(m.at(8), m.at(30), nullptr);               // null status: listed
    add_appointment(m.at(9), m.at(30), "Agendado", 99);        // no such patient
    add_appointment(m.at(9), m.at(30), "Agendado", 1, 99);     // no such professional
    Json proximos = stats()["proximos"];
    ASSERT_EQ(proximos.size(), 8u);
    // An appointment stays listed until its end has passed, though its start is an hour old. Names
    // stand in place of the ids, and no further key is present.
    EXPECT_EQ(proximos[0], Json({{"data_hora_inicio", m.at(-60)},
                                 {"paciente", "Ana"},
                                 {"profissional", "Dra. Lúcia"}}));
    // Inserted after the ten later ones yet listed second, so the order is by start. Places 2 to 7
    // then hold the starts at 120 to 720 minutes.
    EXPECT_EQ(proximos[1]["data_hora_inicio"], m.at(8));
    for (int i = 2; i < 8; ++i) EXPECT_EQ(proximos[i]["data_hora_inicio"], m.at((i - 1) * 120));
}

TEST_F(DashboardTest, TodayIsTheLocalDayNotTheUtcOne) {
    login_as("chefe", "admin");
    // A zone whose date differs from the UTC date right now: 13 hours ahead in the UTC
    // afternoon, 12 hours behind in the UTC morning.
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The sign in Etc names is reversed: Etc/GMT-13 is 13 hours ahead of UTC. At 12:00 UTC it is
    // already 01:00 tomorrow there; at 11:59 UTC it is still 23:59 yesterday under Etc/GMT+12. The
    // zone must be set before Moments reads the local clock.
    const testing::FixedTimeZone zone(utc.tm_hour >= 12 ? "Etc/GMT-13" : "Etc/GMT+12");
    const std::string utc_day =
        date_text({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, 0, 0, 0});
    const Moments m;
    ASSERT_NE(utc_day, m.day(0));
    add_appointment(m.day(0, " 12:00:00"), nullptr, "Agendado");
    add_appointment(utc_day + " 12:00:00", nullptr, "Agendado");
    add_receivable("Pendente", utc_day, nullptr, 0);
    Json s = stats();
    EXPECT_EQ(s["hoje"], 1);
    // Due on the UTC day: overdue only where that day is already past locally.
    EXPECT_EQ(s["pendencias"], utc_day < m.day(0) ? 1 : 0);
}

TEST_F(DashboardTest, ChartBySpecialtyAndAFailingFigure) {
    login_as("chefe", "admin");
    const Moments m;
    // Ids 1 and 3 share a name, and 2 has an empty one. The professionals below add a null
    // specialty and one, 77, that has no row.
    run("INSERT INTO especialidades (id, nome) VALUES (1, 'Cardiologia'), (2, ''), "
        "(3, 'Cardiologia')");
    run("INSERT INTO profissionais (id, nome, especialidade_id) VALUES (1, 'A', 1), "
        "(2, 'B', NULL), (3, 'C', 2), (4, 'D', 3), (5, 'E', 77)");
    const std::string start = m.day(0, " 09:00:00");
    for (int prof : {1, 4, 1}) add_appointment(start, start, "Agendado", 1, prof);
    for (int prof : {2, 3, 5, 2}) add_appointment(start, start, "Finalizado", 1, prof);
    add_appointment(start, start, nullptr, 1, 1);       // null status: not charted
    add_appointment(start, start, "Cancelado", 1, 1);
    add_appointment(m.next_month_first() + " 00:00:00", nullptr, "Agendado", 1, 1);
    // Grouped by name and not by id, so professionals 1 and 4 add up to 3. A null, empty or
    // unknown specialty falls under "Geral", with 4, and the larger group comes first.
    EXPECT_EQ(stats()["grafico"], Json::parse(R"([{"nome":"Geral","total":4},
                                                  {"nome":"Cardiologia","total":3}])"));

    // Only the chart needs this table. Its failure must leave an empty chart and a log line while
    // the other figures still answer: today's 8 are the seven charted rows and the one of null
    // status.
    run("DROP TABLE especialidades");
    ::testing::internal::CaptureStdout();
    Json s = stats();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(s["grafico"], Json::array());
    EXPECT_EQ(s["hoje"], 8);
    EXPECT_EQ(s["faturamento"], 0);
    EXPECT_NE(out.find("Erro Dash: no such table: especialidades\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavolin::finance
