/*
 * Finishes appointments through the status route and checks what reaches finance: a row in
 * contas_receber, a row in caixa when the body says it is paid, and the flag financeiro_gerado on
 * the appointment. The tests start from appointment 1 of an insured patient; finish() sends the
 * change for it, and the bookings are read straight from the tables. An appointment is handed over
 * once, so the tests that need several bookings add an appointment for each. The last two cover a
 * hand-over that fails halfway and ten that arrive together.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/scheduling/attendance_fixture.h"

namespace tavolin::scheduling {
namespace {

class HandoverTest : public AttendanceTest {
  protected:
    // The base must run first, since run() needs the database it sets up. add_appointment always
    // writes patient 1 and finish() always names appointment 1, so the patient and the appointment
    // must each be the first of their table. Insurer 2 has an empty name for the test of
    // descriptions.
    void SetUp() override {
        AttendanceTest::SetUp();
        run("INSERT INTO convenios (id, nome) VALUES (1, 'Convênio Exemplo'), (2, '')");
        add_patient("Fulano de Tal", 1);
        // No test sends 99.0, so a booking of the stored price in place of the sent amount would
        // show.
        add_appointment("2025-03-07 09:00:00", "Em Atendimento", 99.0);
    }

    // update() replaces equal keys, so `extra` can also override the status: finish({{"status",
    // "Confirmado"}}) sends id 1 with "Confirmado".
    testing::Reply finish(Json extra = Json::object()) {
        Json body = {{"id", 1}, {"status", "Finalizado"}};
        body.update(extra);
        return status(body);
    }
    Json receivables() { return Json(query("SELECT * FROM contas_receber ORDER BY id")); }
    Json cash_rows() { return Json(query("SELECT * FROM caixa ORDER BY id")); }
    Json handed_over() { return scalar("SELECT financeiro_gerado FROM agendamentos WHERE id = 1"); }
};

TEST_F(HandoverTest, PaidInsurerConsultationBooksReceivableAndCashEntry) {
    // The texts run from the year down to the microseconds, so comparing them as text compares the
    // times.
    const std::string before = cash_time_text(std::chrono::system_clock::now());
    ASSERT_EQ(
        finish(
            {{"valor_final", 200}, {"forma_pagamento", "Convênio"}, {"status_financeiro", "Pago"}})
            .status,
        200);
    const std::string after = cash_time_text(std::chrono::system_clock::now());
    const std::string day = today();

    EXPECT_EQ(
        answer_json(receivables()),
        R"([{"categoria":"Consultas","centro_custo":null,"comprovante":null,"data_pagamento":")" +
            day + R"(","data_vencimento":")" + day +
            R"x(","descricao":"Consulta: Fulano de Tal (Conv\u00eanio Exemplo)",)x"
            R"("forma_pagamento":"Conv\u00eanio","id":1,"observacoes":null,"paciente_id":1,)"
            R"("parcela_atual":1,"parcelas":1,"status":"Pago","valor_pago":200.0,"valor_total":200.0}])"
            "\n");
    const Json cash = cash_rows();
    ASSERT_EQ(cash.size(), 1u);
    EXPECT_EQ(cash[0]["tipo"], "Entrada");
    EXPECT_EQ(cash[0]["valor"], 200.0);
    EXPECT_EQ(cash[0]["descricao"], "Recebimento: Fulano de Tal");
    EXPECT_EQ(cash[0]["usuario"], "recepcao");
    EXPECT_EQ(cash[0]["referencia_id"], 1);
    // Local time with microseconds, as the quick settlement writes it; not the UTC default.
    const std::string data_hora = cash[0]["data_hora"].get<std::string>();
    // With the clock at 09:00 local, a UTC text would say 12:00 and lie past `after`.
    EXPECT_LE(before, data_hora);
    EXPECT_LE(data_hora, after);
    EXPECT_EQ(data_hora.substr(0, 10), day);
    EXPECT_EQ(handed_over(), 1);
    EXPECT_EQ(scalar("SELECT valor FROM agendamentos"), 200.0);
}

TEST_F(HandoverTest, InsurerNameOnlyForAnInsurerPaymentForm) {
    // The form is matched exactly: with or without the accent, but not in lower case, and "Plano"
    // does not count. A null `forma` leaves the key out of the body.
    struct Case {
        Json forma;
        Json convenio_id;
        const char* descricao;
    } cases[] = {
        {"Convênio", 1, "Consulta: Fulano de Tal (Convênio Exemplo)"},
        {"Convenio", 1, "Consulta: Fulano de Tal (Convênio Exemplo)"},
        {"Plano", 1, "Consulta: Fulano de Tal"},
        {"convênio", 1, "Consulta: Fulano de Tal"},
        {"Dinheiro", 1, "Consulta: Fulano de Tal"},
        {nullptr, 1, "Consulta: Fulano de Tal"},
        {"Convênio", 2, "Consulta: Fulano de Tal"},  // insurer with an empty name
        {"Convênio", 9, "Consulta: Fulano de Tal"},  // insurer row missing
        {"Convênio", nullptr, "Consulta: Fulano de Tal"},
    };
    for (const Case& c : cases) {
        run("UPDATE pacientes SET convenio_id = ?", {c.convenio_id});
        const std::int64_t id = add_appointment("2025-03-07 10:00:00", "Agendado", 10.0);
        Json body = {{"id", id}, {"status", "Finalizado"}, {"status_financeiro", "Pago"}};
        if (!c.forma.is_null()) body["forma_pagamento"] = c.forma;
        ASSERT_EQ(status(body).status, 200);
        EXPECT_EQ(scalar("SELECT descricao FROM contas_receber ORDER BY id DESC LIMIT 1"),
                  c.descricao)
            << c.forma.dump() << " " << c.convenio_id.dump();
        // The form is stored as sent even where it adds no insurer name; a missing one is stored
        // as null.
        EXPECT_EQ(scalar("SELECT forma_pagamento FROM contas_receber ORDER BY id DESC LIMIT 1"),
                  c.forma);
        EXPECT_EQ(scalar("SELECT descricao FROM caixa ORDER BY id DESC LIMIT 1"),
                  "Recebimento: Fulano de Tal");
    }
}

TEST_F(HandoverTest, OnlyAnExactPagoIsPaidAtOnce) {
    // A missing key and an explicit null differ: the first is stored as "Pendente", the second
    // stays null. Neither counts as paid.
    struct Case {
        Json status_financeiro;  // null in `absent` stands for a missing key
        bool absent;
        Json stored_status;
        double valor_pago;
        bool paid_today;
    } cases[] = {
        {"Pago", false, "Pago", 80.0, true},         {"pago", false, "pago", 0.0, false},
        {"Pendente", false, "Pendente", 0.0, false}, {nullptr, true, "Pendente", 0.0, false},
        {nullptr, false, nullptr, 0.0, false},
    };
    for (const Case& c : cases) {
        const std::int64_t id = add_appointment("2025-03-07 10:00:00", "Agendado");
        Json body = {{"id", id}, {"status", "Finalizado"}, {"valor_final", "80"}};
        if (!c.absent) body["status_financeiro"] = c.status_financeiro;
        // Rows of earlier cases stay in caixa, so the count is compared with the one before the
        // request: 0 to 1 for "Pago", then 1 to 1 for the rest.
        const Json cash_before = scalar("SELECT count(*) FROM caixa");
        ASSERT_EQ(status(body).status, 200);
        const Row receivable = query("SELECT * FROM contas_receber ORDER BY id DESC LIMIT 1").at(0);
        const std::string label = c.status_financeiro.dump() + (c.absent ? " absent" : "");
        EXPECT_EQ(receivable["status"], c.stored_status) << label;
        EXPECT_EQ(receivable["valor_total"], 80.0) << label;
        EXPECT_EQ(receivable["valor_pago"], c.valor_pago) << label;
        EXPECT_EQ(receivable["data_vencimento"], today()) << label;
        EXPECT_EQ(receivable["data_pagamento"], c.paid_today ? Json(today()) : Json()) << label;
        EXPECT_EQ(scalar("SELECT count(*) FROM caixa"),
                  cash_before.get<int>() + (c.paid_today ? 1 : 0))
            << label;
    }
}

TEST_F(HandoverTest, HandsOverOnceAndOnlyForAnExactFinalizadoOfZeroOrMore) {
    // Neither this nor the negative amount uses up the one hand-over: both answer 200 and leave
    // the flag at 0, so the 50 below can still be booked.
    ASSERT_EQ(finish({{"status", "finalizado"}, {"valor_final", 50}}).status, 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
    EXPECT_EQ(handed_over(), 0);

    ASSERT_EQ(finish({{"valor_final", -10}, {"status_financeiro", "Pago"}}).status, 200);
    EXPECT_EQ(scalar("SELECT valor FROM agendamentos"), -10.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
    EXPECT_EQ(handed_over(), 0);

    ASSERT_EQ(finish({{"valor_final", 50}, {"status_financeiro", "Pago"}}).status, 200);
    ASSERT_EQ(finish({{"valor_final", 70}, {"status_financeiro", "Pago"}}).status, 200);
    // Leaving "Finalizado" and coming back does not clear the flag. The appointment ends with the
    // last value, 90, while the receivable and the cash entry stay at 50.
    ASSERT_EQ(finish({{"status", "Confirmado"}}).status, 200);
    ASSERT_EQ(finish({{"valor_final", 90}, {"status_financeiro", "Pago"}}).status, 200);
    EXPECT_EQ(scalar("SELECT valor FROM agendamentos"), 90.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 1);
    EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber"), 50.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 1);
    EXPECT_EQ(scalar("SELECT valor FROM caixa"), 50.0);
    EXPECT_EQ(handed_over(), 1);
}

// Regression: a "Finalizado" without a value booked a receivable of 0 instead of the price.
TEST_F(HandoverTest, WithoutAValueTheStoredValueIsHandedOver) {
    run("UPDATE agendamentos SET valor = 120.0");
    ASSERT_EQ(finish({{"status_financeiro", "Pago"}}).status, 200);
    EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber"), 120.0);
    EXPECT_EQ(scalar("SELECT valor FROM caixa"), 120.0);
    EXPECT_EQ(scalar("SELECT valor FROM agendamentos"), 120.0);
}

TEST_F(HandoverTest, DecimalCommaValueIsHandedOverAsItsAmount) {
    ASSERT_EQ(finish({{"valor_final", "150,50"}}).status, 200);
    EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber"), 150.5);
}

TEST_F(HandoverTest, MissingPatientIsNamedPaciente) {
    // The appointment still points to patient 1, and the receivable keeps that id. Without the
    // patient row there is no insurer to look up either, so "Convênio" adds no name in brackets.
    run("DELETE FROM pacientes");
    ASSERT_EQ(
        finish(
            {{"valor_final", 30}, {"forma_pagamento", "Convênio"}, {"status_financeiro", "Pago"}})
            .status,
        200);
    EXPECT_EQ(scalar("SELECT descricao FROM contas_receber"), "Consulta: Paciente");
    EXPECT_EQ(scalar("SELECT paciente_id FROM contas_receber"), 1);
    EXPECT_EQ(scalar("SELECT descricao FROM caixa"), "Recebimento: Paciente");
}

// A thousands comma used to be read as the decimal one: "2,500.00" booked 2.5, and the hand-over
// happens once, so the right amount could never be booked afterwards.
TEST_F(HandoverTest, AThousandsSeparatorKeepsTheWholeAmount) {
    ASSERT_EQ(finish({{"valor_final", "2,500.00"}, {"status_financeiro", "Pago"}}).status, 200);
    EXPECT_EQ(scalar("SELECT valor FROM agendamentos WHERE id = 1"), 2500.0);
    EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber"), 2500.0);
    EXPECT_EQ(scalar("SELECT valor_pago FROM contas_receber"), 2500.0);
    EXPECT_EQ(scalar("SELECT valor FROM caixa"), 2500.0);
}

TEST_F(HandoverTest, LaterStatusesLeaveTheHandoverInPlace) {
    ASSERT_EQ(finish({{"valor_final", 40}, {"status_financeiro", "Pago"}}).status, 200);
    const std::string receivable = snapshot("contas_receber");
    const std::string cash = snapshot("caixa");
    ASSERT_EQ(finish({{"status", "Cancelado"}, {"valor_final", 0}}).status, 200);
    EXPECT_EQ(snapshot("contas_receber"), receivable);
    EXPECT_EQ(snapshot("caixa"), cash);
    EXPECT_EQ(handed_over(), 1);
}

TEST_F(HandoverTest, FailingHandoverStoresNothingAndFreesTheLock) {
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open.
    // Whatever the request wrote before it goes away only when the whole transaction is rolled
    // back.
    run("CREATE TRIGGER cash_fails BEFORE INSERT ON caixa BEGIN "
        "SELECT RAISE(ABORT, 'caixa fechado'); END");
    const std::string before = snapshot("agendamentos");
    EXPECT_EQ(finish({{"valor_final", 60}, {"status_financeiro", "Pago"}}).status, 500);
    EXPECT_EQ(snapshot("agendamentos"), before);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 0);
    EXPECT_EQ(later_rebuilds, 0);

    // The write lock was released: the next writer goes through.
    ASSERT_EQ(finish({{"valor_final", 60}}).status, 200);
    // The trigger is still in place, but without "Pago" nothing goes into caixa. A receivable here
    // also shows that the failed request did not leave the flag set.
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 1);
}

TEST_F(HandoverTest, ParallelFinishesOfOneAppointmentHandOverOnce) {
    constexpr int kRequests = 10;
    std::vector<std::unique_ptr<testing::Client>> clients;
    for (int i = 0; i < kRequests; ++i) {
        clients.push_back(std::make_unique<testing::Client>(server.port()));
        clients.back()->cookie() = client.cookie();
    }
    // Sized before the threads start: each one writes its own element, and no growth moves the
    // others.
    std::vector<int> statuses(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // `i` is copied because the loop goes on changing it; the rest is taken by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            statuses[i] = clients[i]
                              ->post_json("/api/agenda/status", {{"id", 1},
                                                                 {"status", "Finalizado"},
                                                                 {"valor_final", 100 + i},
                                                                 {"status_financeiro", "Pago"}})
                              .status;
        });
    }
    for (std::thread& t : threads) t.join();
    // The requests that come too late are answered 200 as well, though they book nothing.
    for (int s : statuses) EXPECT_EQ(s, 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM caixa"), 1);
    EXPECT_EQ(scalar("SELECT referencia_id FROM caixa"), 1);
    // Any of the amounts 100 to 109 may win, so the test asks only that both tables hold the same
    // one.
    EXPECT_EQ(scalar("SELECT valor FROM caixa"), scalar("SELECT valor_total FROM contas_receber"));
    EXPECT_EQ(handed_over(), 1);
}

}  // namespace
}  // namespace tavolin::scheduling
