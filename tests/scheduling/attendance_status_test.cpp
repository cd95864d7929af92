/*
 * Sends status changes to the route and checks what is stored, what is refused and when the
 * waiting room is rebuilt. An accepted change is committed first and then asks for one rebuild,
 * which the fixture counts in later_rebuilds. A refused one answers 400, 404 or 500, leaves the
 * table as snapshot() saw it, and asks for none. The last test checks that the attendance routes
 * want a session.
 */
#include <string>
#include <thread>
#include <vector>

#include "tests/scheduling/attendance_fixture.h"

namespace tavolin::scheduling {
namespace {

class StatusChangeTest : public AttendanceTest {
  protected:
    void SetUp() override {
        AttendanceTest::SetUp();
        add_patient("Ana");
    }
};

TEST_F(StatusChangeTest, StoresTheStatusAsSentAndRebuildsAfterCommitting) {
    add_appointment("2025-03-07 09:00:00", "Agendado", 99.0);
    // A reason is already there, so the round with "Cancelado" would show it being overwritten.
    run("UPDATE agendamentos SET motivo_cancelamento = 'antes' WHERE id = 1");
    // The route takes texts outside the usual statuses and does not trim: " Agendado " is stored
    // with both spaces.
    for (const Json& sent :
         {Json("Confirmado"), Json("Cancelado"), Json("qualquer texto"), Json(" Agendado ")}) {
        const int rebuilds_before = later_rebuilds;
        auto reply = status({{"id", 1}, {"status", sent}});
        ASSERT_EQ(reply.status, 200) << sent.dump();
        EXPECT_EQ(reply.body, "{\"msg\":\"Ok\"}\n");
        EXPECT_EQ(scalar("SELECT status FROM agendamentos WHERE id = 1"), sent);
        EXPECT_EQ(later_rebuilds, rebuilds_before + 1);
        // Each round sends a different text, so a read from before the commit would give the one
        // of the round before.
        EXPECT_EQ(status_seen_by_rebuild, sent);
    }
    EXPECT_EQ(scalar("SELECT motivo_cancelamento FROM agendamentos"), "antes");
    EXPECT_EQ(scalar("SELECT usuario_cancelou FROM agendamentos"), nullptr);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);

    // The id may come as a text, as pages send it.
    ASSERT_EQ(status({{"id", "1"}, {"status", "Em Espera"}}).status, 200);
    EXPECT_EQ(scalar("SELECT status FROM agendamentos"), "Em Espera");
}

TEST_F(StatusChangeTest, TheWaitingRoomShowsTheChangeShortlyAfterTheAnswer) {
    add_appointment(today() + " 09:00:00", "Agendado");
    ASSERT_EQ(status({{"id", 1}, {"status", "Em Espera"}}).status, 200);
    Json shown;
    // The rebuild runs after the answer, so the first reads may still show the old status. The
    // loop gives it 100 tries, 10 ms apart, or about a second.
    for (int i = 0; i < 100 && shown != "Em Espera"; ++i) {
        const Json rows = client.get("/api/sala_espera").json();
        if (rows.size() == 1) shown = rows[0]["status"];
        if (shown != "Em Espera") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(shown, "Em Espera");
}

TEST_F(StatusChangeTest, FinalValueIsReadAsAMoneyAmount) {
    // In a text with both separators the last one is the decimal: "12.345.678,9" gives 12345678.9.
    // One that occurs twice can only group thousands, so "1.234.567" is a whole number, while a
    // single dot as in "150.50" is the decimal point.
    struct Case {
        Json sent;
        double stored;
    } cases[] = {
        {80, 80.0},
        {"150.5", 150.5},
        {"150,50", 150.5},
        {"150.50", 150.5},
        {" 42 ", 42.0},
        {"1e2", 100.0},
        {"R$ 1.234,56", 1234.56},
        {0, 0.0},
        {-10, -10.0},
        {12.25, 12.25},
        // Thousands separators of either kind before the decimal one.
        {"2,500.00", 2500.0},
        {"1,234.56", 1234.56},
        {"12.345.678,9", 12345678.9},
        {"1.234.567", 1234567.0},
    };
    for (const Case& c : cases) {
        // The stored 99.0 shows that 0 is a value of its own and replaces the price, unlike an
        // empty text.
        const std::int64_t id = add_appointment("2025-03-07 09:00:00", "Agendado", 99.0);
        ASSERT_EQ(status({{"id", id}, {"status", "Confirmado"}, {"valor_final", c.sent}}).status,
                  200)
            << c.sent.dump();
        EXPECT_EQ(scalar("SELECT valor FROM agendamentos WHERE id = ?", {id}), c.stored)
            << c.sent.dump();
    }
}

// Regression: a change without a value used to overwrite the stored price with 0.
TEST_F(StatusChangeTest, NoValueKeepsTheStoredValue) {
    const std::vector<Json> bodies = {
        {{"id", 1}, {"status", "Confirmado"}},
        {{"id", 1}, {"status", "Confirmado"}, {"valor_final", nullptr}},
        {{"id", 1}, {"status", "Confirmado"}, {"valor_final", ""}},
        {{"id", 1}, {"status", "Confirmado"}, {"valor_final", "  "}},
    };
    add_appointment("2025-03-07 09:00:00", "Agendado", 150.5);
    for (const Json& body : bodies) {
        ASSERT_EQ(status(body).status, 200) << body.dump();
        EXPECT_EQ(scalar("SELECT valor FROM agendamentos"), 150.5) << body.dump();
    }
}

// Regression: a value that is not an amount used to be stored as 0 and, on "Finalizado",
// booked a receivable of 0 that blocked the real hand-over.
TEST_F(StatusChangeTest, ValueThatIsNotAnAmountIsRefusedAndNothingIsStored) {
    add_appointment("2025-03-07 09:00:00", "Agendado", 99.0);
    const std::string before = snapshot("agendamentos");
    // "1e999" is too large for a double, and "nan" and "inf" are not finite. The texts with
    // separators fail because their groups do not have three digits, as in "1.5,2" or "1.234.56".
    // A true must not pass as 1.
    for (const Json& sent : {Json("abc"), Json("1e999"), Json("nan"), Json("inf"), Json("150,5,0"),
                             Json("1.5,2"), Json("2,50.0"), Json("1,2,3.4"), Json("1.234.56"),
                             Json(true), Json::array({1}), Json::object()}) {
        // "Finalizado" is sent so that a value checked only after the booking would leave a
        // receivable behind.
        auto reply = status({{"id", 1}, {"status", "Finalizado"}, {"valor_final", sent}});
        EXPECT_EQ(reply.status, 400) << sent.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n") << sent.dump();
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
    EXPECT_EQ(later_rebuilds, 0);
}

// Regression: a null status was stored, and the slot it held could be booked a second time.
TEST_F(StatusChangeTest, StatusThatIsNullNotATextOrBlankIsRefusedAndTheSlotStaysTaken) {
    // Not add_appointment, which ends the appointment at its own start; here the slot lasts its
    // thirty minutes, as the booking below has to meet it.
    run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
        "duracao_minutos, data_hora_fim, status) VALUES (1, 1, ?, 30, ?, 'Agendado')",
        {today() + " 10:00:00", today() + " 10:30:00"});
    const std::string before = snapshot("agendamentos");
    for (const Json& sent : {Json(nullptr), Json(1), Json(""), Json("  "), Json::array()}) {
        // The amount is good, so the 400 can only come from the status.
        auto reply = status({{"id", 1}, {"status", sent}, {"valor_final", 10}});
        EXPECT_EQ(reply.status, 400) << sent.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Status inv\\u00e1lido\"}\n") << sent.dump();
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    EXPECT_EQ(later_rebuilds, 0);

    // Another patient id asks for the same professional and time: the refused statuses must not
    // have freed the slot.
    auto booking = client.post_json("/api/agenda/salvar", {{"paciente_id", 2},
                                                           {"profissional_id", 1},
                                                           {"data", today()},
                                                           {"hora", "10:00"}});
    EXPECT_EQ(booking.status, 409);
    EXPECT_EQ(booking.body, "{\"erro\":\"Hor\\u00e1rio indispon\\u00edvel\"}\n");
    ASSERT_EQ(client.post_json("/api/agenda/iniciar_atendimento_paciente", {{"id", 1}}).status,
              200);
    // One row means that the appointment was still open and was started, with no walk-in beside
    // it.
    EXPECT_EQ(Json(query("SELECT id, status FROM agendamentos")),
              parse_json(R"([{"id": 1, "status": "Em Atendimento"}])"));
}

TEST_F(StatusChangeTest, UnknownAppointmentIsNotFoundAndNothingIsStored) {
    add_appointment("2025-03-07 09:00:00", "Agendado", 99.0);
    const std::string before = snapshot("agendamentos");
    for (const Json& id : {Json(2), Json("2"), Json(nullptr), Json("abc")}) {
        // The rest of the body would book a receivable and a cash entry if an id were matched.
        auto reply = status({{"id", id},
                             {"status", "Finalizado"},
                             {"valor_final", 50},
                             {"status_financeiro", "Pago"}});
        EXPECT_EQ(reply.status, 404) << id.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Agendamento n\\u00e3o encontrado\"}\n");
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 0);
    EXPECT_EQ(later_rebuilds, 0);
}

TEST_F(StatusChangeTest, BodiesWithoutIdOrStatusFailWithoutWriting) {
    add_appointment("2025-03-07 09:00:00", "Agendado", 99.0);
    const std::string before = snapshot("agendamentos");
    // A missing key ends in 500, unlike a null status, which is refused with 400. The last two
    // bodies are not objects at all.
    for (const Json& body :
         {Json{{"id", 1}}, Json{{"status", "Finalizado"}}, Json::array({1}), Json("texto")}) {
        EXPECT_EQ(status(body).status, 500) << body.dump();
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
    EXPECT_EQ(later_rebuilds, 0);
}

TEST_F(StatusChangeTest, EveryAttendanceRouteNeedsASession) {
    testing::Client anonymous(server.port());
    for (const char* path : {"/api/agenda/status", "/api/agenda/iniciar_atendimento_paciente",
                             "/api/agenda/chamar_painel"}) {
        // No appointment exists, so a status route that looked for it before checking the session
        // would answer 404.
        auto reply = anonymous.post_json(path, {{"id", 1}, {"status", "Finalizado"}});
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n") << path;
    }
}

}  // namespace
}  // namespace tavolin::scheduling
