/*
 * Posts ids to the route that calls a patient to the panel, then checks the stored appointment and
 * the waiting-room feed together. Each test books visits for today, sends a body through call()
 * and compares the table with what feed() returns. The feed answers from a list held in memory, so
 * what it shows depends on when that list was last rebuilt.
 */
#include <string>

#include "scheduling/waiting_room.h"
#include "tests/scheduling/attendance_fixture.h"

namespace tavolin::scheduling {
namespace {

class PanelCallTest : public AttendanceTest {
  protected:
    void SetUp() override {
        AttendanceTest::SetUp();
        add_patient("Ana");
    }
    testing::Reply call(const Json& body) {
        return client.post_json("/api/agenda/chamar_painel", body);
    }
    Json feed() { return client.get("/api/sala_espera").json(); }
};

TEST_F(PanelCallTest, CallStampsTheLocalTimeWhateverTheStatus) {
    add_appointment(today() + " 09:00:00", "Cancelado");
    run("UPDATE agendamentos SET data_chamada = '2020-01-01 10:00:00'");
    const std::string before = now_text();
    auto reply = call({{"id", "1"}});
    const std::string after = now_text();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Chamado\"}\n");
    const Row row = query("SELECT status, data_chamada FROM agendamentos").at(0);
    EXPECT_EQ(row["status"], "Em Atendimento");
    const std::string called = row["data_chamada"].get<std::string>();
    // These are text comparisons, which follow time only because the year comes first. The 2020
    // stamp set above would sort below before, so keeping the old call fails here.
    EXPECT_LE(before, called);
    EXPECT_LE(called, after);

    // The panel sees the call as soon as the answer has come.
    const Json rows = feed();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "Em Atendimento");
    EXPECT_EQ(rows[0]["data_chamada"], called);
}

TEST_F(PanelCallTest, EmptyIdIsRefusedAndUnknownIdIsNotFound) {
    // Must run before the appointment is added: the list stays empty until something rebuilds it,
    // and the last check relies on that.
    atualizar_cache_tv(sandbox.db());  // the empty day of this test's database
    add_appointment(today() + " 09:00:00", "Agendado");
    for (const Json& body :
         {Json::object(), Json{{"id", nullptr}}, Json{{"id", ""}}, Json{{"id", 0}}}) {
        auto reply = call(body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"ID inv\\u00e1lido\"}\n");
    }
    const std::string before = snapshot("agendamentos");
    // The only stored appointment has id 1, so 2 is well formed but unknown.
    auto reply = call({{"id", 2}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"erro\":\"Agendamento n\\u00e3o encontrado\"}\n");
    EXPECT_EQ(snapshot("agendamentos"), before);
    // Nothing was rebuilt: today's appointment never reached the waiting room.
    EXPECT_EQ(feed(), Json::array());
}

}  // namespace
}  // namespace tavolin::scheduling
