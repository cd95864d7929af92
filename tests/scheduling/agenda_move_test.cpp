/*
 * Checks moving an appointment to another time or professional, and deleting one. Most tests store
 * one finished 50-minute appointment, send a move built by `moving`, and compare the row or a
 * snapshot of the whole table with what was there before. The refusals matter as much as the
 * successes: a move that fails must change no row and must not keep the write lock. Two tests go
 * on to the waiting-room feed and the receivables, which a move or delete can touch or has to
 * leave alone.
 */
#include <gtest/gtest.h>

#include "tests/scheduling/agenda_fixture.h"

namespace tavolin::scheduling {
namespace {

constexpr const char* kOk = "{\"msg\":\"Ok\"}\n";
constexpr const char* kNotFound = "{\"erro\":\"Agendamento n\\u00e3o encontrado\"}\n";

class MoveTest : public AgendaTest {
  protected:
    // A finished 50-minute appointment of professional 1 with every optional column set.
    std::int64_t add_full_appointment() {
        return insert(
            "INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
            "duracao_minutos, data_hora_fim, status, tipo, observacoes, sala_id, valor, "
            "financeiro_gerado, data_chamada, is_tele, created_at) VALUES (7, 1, "
            "'2025-03-10 09:00:00', 50, '2025-03-10 09:50:00', 'Finalizado', 'Retorno', "
            "'obs', 2, 100.0, 1, '2025-03-10 09:05:00', 1, '2025-03-01 12:00:00')");
    }
    // The default target, 2025-03-11 14:00 with professional 2, differs from the full appointment
    // in day, hour and professional, so each of these changes is visible.
    static Json moving(const Json& id, const Json& extra = Json::object()) {
        Json body = {{"id", id}, {"data", "2025-03-11"}, {"hora", "14:00"},
                     {"profissional_id", 2}};
        for (const auto& [key, value] : extra.items()) body[key] = value;
        return body;
    }
};

TEST_F(MoveTest, MovesStartEndAndProfessionalAndKeepsTheRest) {
    const auto id = add_full_appointment();
    // The expected row starts as a copy of the stored one and only four columns are replaced, so a
    // change to any other column fails the comparison. The end is 14:00 plus 50 minutes, and the
    // finished status goes back to "Agendado".
    Row expected = appointment(id);
    const testing::Reply reply = move(moving(id));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOk);
    expected["profissional_id"] = 2;
    expected["data_hora_inicio"] = "2025-03-11 14:00:00";
    expected["data_hora_fim"] = "2025-03-11 14:50:00";
    expected["status"] = "Agendado";
    EXPECT_EQ(answer_json(appointment(id)), answer_json(expected));
}

TEST_F(MoveTest, TheStoredDurationCarriesAcrossMidnight) {
    const auto id = add_full_appointment();
    ASSERT_EQ(move(moving(id, {{"data", "2024-12-31"}, {"hora", "23:30"}})).status, 200);
    // 23:30 plus 50 minutes is 00:20, here in the next year.
    EXPECT_EQ(appointment(id)["data_hora_fim"], "2025-01-01 00:20:00");
}

TEST_F(MoveTest, RefusesAnOverlapButNotItsOwnOldSlot) {
    const auto id = add_full_appointment();
    // Half an hour later for the same professional overlaps only its own old slot.
    EXPECT_EQ(move(moving(id, {{"data", "2025-03-10"}, {"hora", "09:30"},
                               {"profissional_id", "1"}}))
                  .status,
              200);
    // The move would take 14:00 to 14:50 and this one begins at 14:40, ten minutes inside it. A
    // "NoShow" still occupies its time.
    add_appointment(1, 2, "2025-03-11 14:40:00", "2025-03-11 15:00:00", "NoShow");
    const std::string before = snapshot("agendamentos");
    const testing::Reply reply = move(moving(id));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "{\"erro\":\"Hor\\u00e1rio Ocupado\"}\n");
    EXPECT_EQ(snapshot("agendamentos"), before);
    // The other one cancelled frees the slot.
    run("UPDATE agendamentos SET status = 'Cancelado' WHERE id = 2");
    EXPECT_EQ(move(moving(id)).status, 200);
}

TEST_F(MoveTest, AMissingAppointmentIsRefused) {
    add_full_appointment();
    const std::string before = snapshot("agendamentos");
    // An id sent as null is answered like an unknown one, with 404, while a body without the key
    // ends in 500 in the next test.
    for (const Json& id : {Json(99), Json("99"), Json(nullptr)}) {
        const testing::Reply reply = move(moving(id));
        EXPECT_EQ(reply.status, 404) << id.dump();
        EXPECT_EQ(reply.body, kNotFound);
    }
    EXPECT_EQ(snapshot("agendamentos"), before);
}

TEST_F(MoveTest, AMissingKeyOrABadStartOrDurationFailsAndLeavesTheLock) {
    const auto id = add_full_appointment();
    const std::string before = snapshot("agendamentos");
    for (const char* key : {"id", "data", "hora", "profissional_id"}) {
        Json body = moving(id);
        body.erase(key);
        EXPECT_EQ(move(body).status, 500) << key;
    }
    // The hour has to be hours and minutes in range: seconds, hour 25 and a bare "14" are each
    // refused.
    for (const char* hora : {"14:00:00", "25:00", "14"}) {
        EXPECT_EQ(move(moving(id, {{"hora", hora}})).status, 500) << hora;
    }
    EXPECT_EQ(snapshot("agendamentos"), before);

    // A stored duration that is not a whole number fails after the lock was taken.
    run("UPDATE agendamentos SET duracao_minutos = NULL");
    EXPECT_EQ(move(moving(id)).status, 500);
    run("UPDATE agendamentos SET duracao_minutos = 'meia hora'");
    EXPECT_EQ(move(moving(id)).status, 500);
    // Zero is a whole number, so it gets past the failure above and is refused with 400 instead of
    // 500.
    run("UPDATE agendamentos SET duracao_minutos = 0");
    EXPECT_EQ(move(moving(id)).status, 400);
    // The lock was left each time: a booking still goes through.
    EXPECT_EQ(book(booking({{"data", "2025-04-01"}})).status, 200);
}

TEST_F(MoveTest, TheFeedFollowsMovesAndDeletes) {
    add_patient("Bruna");
    // Dated today because the feed is the waiting room's. Its row is read right after the move and
    // right after the delete, with no other step in between, so both routes must leave the feed up
    // to date.
    const auto id = add_appointment(1, 1, today() + " 22:00:00", today() + " 22:30:00");
    ASSERT_EQ(move(moving(id, {{"data", today()}, {"hora", "23:00"}})).status, 200);
    Json feed = client.get("/api/sala_espera").json();
    // Stops the test here if the feed is empty, since `feed[0]` below needs an element.
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["data_hora_inicio"], today() + " 23:00:00");
    EXPECT_EQ(feed[0]["profissional_id"], 2);

    ASSERT_EQ(client.del("/api/agenda/deletar/" + std::to_string(id)).status, 200);
    EXPECT_EQ(client.get("/api/sala_espera").body, "[]\n");
}

TEST_F(MoveTest, DeleteRemovesOnlyTheAppointment) {
    const auto id = add_full_appointment();
    const auto other = add_appointment(1, 1, "2025-03-12 09:00:00", "2025-03-12 09:30:00");
    // Belongs to the same patient 7 as the deleted appointment, so a delete that also cleared the
    // patient's receivables would be caught.
    insert("INSERT INTO contas_receber (paciente_id, descricao, valor_total) VALUES (7, "
           "'Consulta', 100.0)");
    const std::string receivables = snapshot("contas_receber");

    const testing::Reply reply = client.del("/api/agenda/deletar/" + std::to_string(id));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Deletado\"}\n");
    EXPECT_EQ(appointment(id), Row());
    EXPECT_NE(appointment(other), Row());
    EXPECT_EQ(snapshot("contas_receber"), receivables);

    // Deleting an id that is already gone gets the same answer as the first time; only a path that
    // holds no plain number, such as "abc" or "-1", gives 404.
    EXPECT_EQ(client.del("/api/agenda/deletar/" + std::to_string(id)).body,
              "{\"msg\":\"Deletado\"}\n");
    EXPECT_EQ(client.del("/api/agenda/deletar/abc").status, 404);
    EXPECT_EQ(client.del("/api/agenda/deletar/-1").status, 404);
    EXPECT_EQ(appointment_count(), 1);
}

TEST_F(MoveTest, NeedASession) {
    // The appointment exists, so the 401 can't come from a missing row, and the count at the end
    // shows that the refused delete removed nothing.
    const auto id = add_full_appointment();
    testing::Client anonymous(server.port());
    EXPECT_EQ(anonymous.post_json("/api/agendamento/transferir", moving(id)).status, 401);
    EXPECT_EQ(anonymous.del("/api/agenda/deletar/1").status, 401);
    EXPECT_EQ(appointment_count(), 1);
}

}  // namespace
}  // namespace tavolin::scheduling
