/*
 * Starts a patient's attendance through its route and checks which appointment goes into
 * attendance. An open appointment of the patient today is taken; without one, the route books a
 * walk-in of thirty minutes that starts now, and a patient without a row gets 404. The tests read
 * the stored rows and the waiting-room feed, which the route rebuilds before it answers. The last
 * test calls walk_in_span directly, without a server, to check the times across midnight.
 */
#include <algorithm>
#include <ctime>
#include <string>

#include "core/text/date_text.h"
#include "scheduling/attendance.h"
#include "tests/scheduling/attendance_fixture.h"

namespace tavolin::scheduling {
namespace {

class StartAttendanceTest : public AttendanceTest {
  protected:
    void SetUp() override {
        AttendanceTest::SetUp();
        add_patient("Ana");
        // Professional 1 is inactive, so the default for a walk-in is 2, the lowest active id, and
        // not simply the first row.
        run("INSERT INTO profissionais (id, nome, ativo) VALUES (1, 'Inativo', 0), "
            "(2, 'Bia', 1), (3, 'Caio', 1)");
    }
    testing::Reply start(const Json& body) {
        return client.post_json("/api/agenda/iniciar_atendimento_paciente", body);
    }
    Json walk_ins() {
        return Json(query("SELECT * FROM agendamentos WHERE tipo = 'Encaixe' ORDER BY id"));
    }
    // The waiting-room feed as the television reads it right after an answer.
    Json feed() { return client.get("/api/sala_espera").json(); }
};

TEST_F(StartAttendanceTest, OpenAppointmentOfLowestIdGoesInAttendance) {
    // The lower id has the later time, so the test tells order by id from order by start.
    add_appointment(today() + " 15:00:00", "Confirmado");
    add_appointment(today() + " 08:00:00", "Agendado");
    // A call time from long ago: starting the attendance must leave it alone, and a fresh one
    // would show.
    run("UPDATE agendamentos SET data_chamada = '2020-01-01 10:00:00'");
    auto reply = start({{"id", 1}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Atualizado\"}\n");
    EXPECT_EQ(scalar("SELECT status FROM agendamentos WHERE id = 1"), "Em Atendimento");
    EXPECT_EQ(scalar("SELECT status FROM agendamentos WHERE id = 2"), "Agendado");
    EXPECT_EQ(scalar("SELECT data_chamada FROM agendamentos WHERE id = 1"), "2020-01-01 10:00:00");
    EXPECT_EQ(scalar("SELECT count(*) FROM agendamentos"), 2);

    // The waiting room was rebuilt before the answer.
    const Json rows = feed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["id"], 1);
    EXPECT_EQ(rows[1]["status"], "Em Atendimento");
}

// Regression: a null status (an older database) was not open, so a second walk-in was booked.
TEST_F(StartAttendanceTest, AnAppointmentWithANullStatusIsOpen) {
    // In SQL a test such as <> or NOT IN is not true for NULL, so such a condition on the status
    // alone would pass over this row.
    add_appointment(today() + " 10:00:00", nullptr);
    ASSERT_EQ(start({{"id", 1}}).status, 200);
    EXPECT_EQ(Json(query("SELECT id, status FROM agendamentos")),
              parse_json(R"([{"id": 1, "status": "Em Atendimento"}])"));
}

TEST_F(StartAttendanceTest, WithoutAnOpenAppointmentTodayAWalkInStartsNow) {
    // None of the four may be taken: finished and cancelled today, open on a past day, open
    // tomorrow.
    add_appointment(today() + " 08:00:00", "Finalizado");
    add_appointment(today() + " 09:00:00", "Cancelado");
    add_appointment("2020-01-01 10:00:00", "Agendado");
    run("INSERT INTO agendamentos (paciente_id, data_hora_inicio, status) "
        "VALUES (1, date(?, '+1 day') || ' 10:00:00', 'Agendado')",
        {today()});
    const std::string before = now_text();
    ASSERT_EQ(start({{"id", 1}}).status, 200);
    const std::string after = now_text();

    const Json rows = walk_ins();
    ASSERT_EQ(rows.size(), 1u);
    Json walk_in = rows[0];
    const Json walk_in_id = walk_in["id"];
    const std::string inicio = walk_in["data_hora_inicio"].get<std::string>();
    EXPECT_LE(before, inicio);
    EXPECT_LE(inicio, after);
    // Read back from the row, so that the end is checked against the stored start: 09:10:05 must
    // end at 09:40:05.
    const CivilTime start = *parse_civil_time(inicio, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(walk_in["data_hora_fim"], date_time_text(add_minutes(start, 30)));
    // The times change with each run and are left out of the text below; the id was kept above for
    // the search in the feed.
    for (const char* key : {"id", "data_hora_inicio", "data_hora_fim", "created_at"})
        walk_in.erase(key);
    EXPECT_EQ(
        answer_json(walk_in),
        R"({"data_chamada":null,"duracao_minutos":30,"financeiro_gerado":0,"is_tele":0,)"
        R"("motivo_cancelamento":null,"observacoes":"Criado via Atendimento","paciente_id":1,)"
        R"("profissional_id":2,"retorno_de_id":null,"sala_id":null,"status":"Em Atendimento",)"
        R"("tipo":"Encaixe","usuario_cancelou":null,"valor":0.0})"
        "\n");
    EXPECT_EQ(scalar("SELECT count(*) FROM agendamentos WHERE status = 'Em Atendimento'"), 1);
    // The feed is in order of start: the walk-in may come before the 10:00 appointment.
    const Json listed = feed();
    const auto in_feed = std::find_if(listed.begin(), listed.end(),
                                      [&](const Json& row) { return row["id"] == walk_in_id; });
    ASSERT_NE(in_feed, listed.end());
    EXPECT_EQ((*in_feed)["tipo"], "Encaixe");
}

TEST_F(StartAttendanceTest, WalkInProfessional) {
    // An empty, zero or null prof_id counts as absent. A given one is taken as sent: there is no
    // professional 5, and the walk-in is still booked with it.
    struct Case {
        const char* name;
        Json body;
        Json professional;
    } cases[] = {
        {"absent", {{"id", 1}}, 2},
        {"empty text", {{"id", 1}, {"prof_id", ""}}, 2},
        {"zero", {{"id", 1}, {"prof_id", 0}}, 2},
        {"null", {{"id", 1}, {"prof_id", nullptr}}, 2},
        {"text", {{"id", 1}, {"prof_id", "5"}}, 5},
        {"number", {{"id", 1}, {"prof_id", 3}}, 3},
    };
    for (const Case& c : cases) {
        run("DELETE FROM agendamentos");
        ASSERT_EQ(start(c.body).status, 200) << c.name;
        EXPECT_EQ(scalar("SELECT profissional_id FROM agendamentos"), c.professional) << c.name;
    }

    run("DELETE FROM agendamentos");
    // With nobody active the walk-in goes to professional 1, although that one is inactive too.
    run("UPDATE profissionais SET ativo = 0");
    ASSERT_EQ(start({{"id", 1}}).status, 200);
    EXPECT_EQ(scalar("SELECT profissional_id FROM agendamentos"), 1);
}

// Regression: an unknown patient used to get a walk-in that no list shows.
TEST_F(StartAttendanceTest, UnknownPatientIsNotFoundAndNothingIsStored) {
    add_patient("Bruno");
    add_appointment(today() + " 09:00:00", "Agendado");
    // Patient 2 has an open appointment today but no row in pacientes, so the 404 depends on the
    // patient and not on the appointment.
    run("UPDATE agendamentos SET paciente_id = 2");
    run("DELETE FROM pacientes WHERE id = 2");
    const std::string before = snapshot("agendamentos");
    for (const Json& body : {Json{{"id", 2}}, Json{{"id", 99}}, Json{{"id", nullptr}},
                             Json{{"id", ""}}, Json{{"prof_id", 2}}}) {
        auto reply = start(body);
        EXPECT_EQ(reply.status, 404) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Paciente n\\u00e3o encontrado\"}\n");
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    // A body that is not an object gives 500, not the 404 of an unknown patient.
    EXPECT_EQ(start(Json::array({1})).status, 500);
}

TEST(WalkInSpan, EndsThirtyMinutesLaterOnTheWallClock) {
    struct Case {
        int year, month, day, hour, minute;
        const char* inicio;
        const char* fim;
    } cases[] = {
        {2025, 3, 7, 9, 5, "2025-03-07 09:05:00", "2025-03-07 09:35:00"},
        {2025, 3, 7, 23, 45, "2025-03-07 23:45:00", "2025-03-08 00:15:00"},
        {2024, 12, 31, 23, 50, "2024-12-31 23:50:00", "2025-01-01 00:20:00"},
        {2024, 2, 28, 23, 40, "2024-02-28 23:40:00", "2024-02-29 00:10:00"},
    };
    // The cases pass midnight, the end of a year and a leap day: 23:40 on 28 February 2024 ends at
    // 00:10 on the 29th.
    for (const Case& c : cases) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0: March 2025 is 125 and 2.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        // -1 lets mktime work out whether summer time applies; walk_in_span must then turn the
        // instant back into the same local time.
        local.tm_isdst = -1;
        const WalkInSpan span =
            walk_in_span(std::chrono::system_clock::from_time_t(std::mktime(&local)));
        EXPECT_EQ(span.inicio, c.inicio);
        EXPECT_EQ(span.fim, c.fim);
    }
}

}  // namespace
}  // namespace tavolin::scheduling
