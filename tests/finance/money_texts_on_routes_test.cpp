/*
 * Sends typed amounts through five ways of booking money and checks that doubtful or oversized
 * ones are refused without a trace, while a clearly written one is booked at its value. routes()
 * is the table that the tests loop over: each entry wraps an amount in an otherwise valid body and
 * knows the query that reads back what was booked. Those bodies refer to the appointment and the
 * two receivables that SetUp inserts. Refusals are checked by comparing a snapshot of the four
 * tables taken before the requests with one taken after them.
 */
#include <functional>
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// Every route that reads a typed amount, with a body that books or stores it.
struct Route {
    const char* name;
    const char* path;
    // Takes Json and not a string, so the same body can carry an amount sent as a number.
    std::function<Json(const Json& amount)> body;
    bool echoes_amount;      // the refusal ends with the amount's text
    // The bookings of one test share a database, so each query has to find the row of its own
    // route and no other.
    const char* booked_sql;  // what an amount of 1,200 booked
    double booked;
};

const std::vector<Route>& routes() {
    static const std::vector<Route> list = {
        {"status change", "/api/agenda/status",
         [](const Json& amount) {
             // Finishing as paid writes a receivable and a cash row. This entry reads the cash
             // row; the booking test checks the receivable separately.
             return Json{{"id", 1},
                         {"status", "Finalizado"},
                         {"valor_final", amount},
                         {"status_financeiro", "Pago"}};
         },
         false, "SELECT valor FROM caixa WHERE descricao = 'Recebimento: Ana'", 1200},
        {"booking", "/api/agenda/salvar",
         [](const Json& amount) {
             // No id, so a new appointment is made. The seed holds only appointment 1, hence id 2
             // in the query.
             return Json{{"paciente_id", 1},
                         {"profissional_id", 1},
                         {"data", "2025-03-10"},
                         {"hora", "09:00"},
                         {"valor", amount}};
         },
         false, "SELECT valor FROM agendamentos WHERE id = 2", 1200},
        {"edit", "/api/agenda/salvar",
         [](const Json& amount) {
             // With an id the seeded appointment is changed. Its amount was 99, so 1200 can only
             // come from this request.
             return Json{{"id", 1},
                         {"paciente_id", 1},
                         {"profissional_id", 1},
                         {"data", "2025-03-11"},
                         {"hora", "10:00"},
                         {"valor", amount}};
         },
         false, "SELECT valor FROM agendamentos WHERE id = 1", 1200},
        {"account save", "/api/financeiro/salvar",
         [](const Json& amount) {
             // The category is used by this body alone and so tells its row from the other
             // receivables.
             return Json{{"tipo", "receber"},
                         {"venc", "2025-01-31"},
                         {"cat", "Ortodontia"},
                         {"desc", "Aparelho"},
                         {"valor", amount}};
         },
         false, "SELECT valor_total FROM contas_receber WHERE categoria = 'Ortodontia'", 1200},
        {"batch", "/api/financeiro/conciliar_lote",
         [](const Json& amount) {
             // Receivables 10 and 11 come to 1,500; receiving 1,200 leaves a shortfall of 300,
             // saved as a payable. It is the only payable in the test, so the query needs no
             // condition.
             return Json{
                 {"valor_recebido", amount}, {"ids", {10, 11}}, {"data_pagamento", "2025-04-10"}};
         },
         true, "SELECT valor_total FROM contas_pagar", 300},  // against 1,500 billed
    };
    return list;
}

class MoneyTextsOnRoutesTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana')");
        run("INSERT INTO agendamentos (id, paciente_id, profissional_id, data_hora_inicio, "
            "duracao_minutos, data_hora_fim, status, valor) VALUES (1, 1, 1, "
            "'2025-03-07 09:00:00', 30, '2025-03-07 09:30:00', 'Agendado', 99)");
        // 1,500 billed to the insurer.
        run("INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, status, "
            "data_vencimento, forma_pagamento) VALUES (10, 1, 'Consulta 10', 1000, 'Pendente', "
            "'2025-03-01', 'Convênio'), (11, 1, 'Consulta 11', 500, 'Pendente', '2025-03-01', "
            "'Convênio')");
    }

    // Covers each table that these routes write, so a refusal that came after a partial write
    // would show.
    std::string everything() {
        return snapshot("agendamentos") + snapshot("contas_receber") + snapshot("contas_pagar") +
               snapshot("caixa");
    }
};

// These read as a fraction and were booked for good: "R$ 2.500" on a paid finish made a
// receivable and a cash row of 2.5, "R$ 1.500" against 1,500 billed a shortfall of 1,498.50,
// "150 50" read 15050, and "1e308" made the dashboard's revenue Infinity.
TEST_F(MoneyTextsOnRoutesTest, AmountsThatMayMeanThousandsOrAreTooLargeAreRefused) {
    // "3.500" may be three and a half or three thousand five hundred, so it is refused rather than
    // guessed. Numbers are echoed in the server's own form, 1e12 as "1000000000000.0"; texts come
    // back unchanged, down to a no-break space or a final newline.
    struct Amount {
        Json sent;
        const char* echoed;  // as the batch writes it after "Valor inválido: "
    } amounts[] = {
        {"R$ 2.500", "R$ 2.500"},
        {"R$ 1.500", "R$ 1.500"},
        {"3.500", "3.500"},
        {"1,500", "1,500"},
        {"-1.500", "-1.500"},
        {"150 50", "150 50"},
        {"1e308", "1e308"},
        {"R$ 1 000 000 000 000", "R$ 1 000 000 000 000"},
        {1e308, "1e+308"},
        {1e12, "1000000000000.0"},
        {"R$\u00a02.500", "R$\u00a02.500"},
        {"3.500\n", "3.500\n"},
    };
    // One snapshot serves all 60 requests, since none of them may change a row.
    const std::string before = everything();
    for (const Route& route : routes()) {
        for (const Amount& amount : amounts) {
            // dump() keeps the quotes of a text, which tells "1e308" from the number 1e308 in a
            // failure message.
            SCOPED_TRACE(std::string(route.name) + " " + amount.sent.dump());
            const auto reply = client.post_json(route.path, route.body(amount.sent));
            EXPECT_EQ(reply.status, 400);
            const std::string erro = route.echoes_amount
                                         ? std::string("Valor inválido: ") + amount.echoed
                                         : std::string("Valor inválido");
            EXPECT_EQ(reply.json(), Json({{"erro", erro}}));
        }
    }
    EXPECT_EQ(everything(), before);
}

// The same bodies with the thousands written out are booked as sent.
TEST_F(MoneyTextsOnRoutesTest, ThousandsWrittenWithDecimalsAreBooked) {
    for (const Route& route : routes()) {
        SCOPED_TRACE(route.name);
        const auto reply = client.post_json(route.path, route.body("R$ 1.200,00"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        // Read right after its own request. The batch expects its shortfall here and not the
        // amount sent.
        EXPECT_EQ(scalar(route.booked_sql), route.booked);
    }
    EXPECT_EQ(scalar("SELECT valor_total FROM contas_receber WHERE descricao = 'Consulta: Ana'"),
              1200);
}

// A 4 MB amount took seconds of a request thread for every megabyte squared.
TEST_F(MoneyTextsOnRoutesTest, AFourMegabyteAmountIsAnsweredAsInvalid) {
    // Well-formed groups of thousands, 4,000,001 characters long, so the reader can't reject the
    // text by its first few characters. The value is far beyond what is accepted.
    std::string grouped = "1";
    while (grouped.size() < 4 * 1000 * 1000) grouped += ".234";
    std::string blanks = "1";
    while (blanks.size() < 4 * 1000 * 1000) blanks += " 234";
    const std::string before = everything();
    for (const Route& route : routes()) {
        if (route.echoes_amount) continue;  // the batch writes the whole text back
        for (const std::string& amount : {grouped, blanks, grouped + ",5"}) {
            // Only the first eight characters go into the trace, as the whole text would flood a
            // failure message.
            SCOPED_TRACE(std::string(route.name) + " " + amount.substr(0, 8));
            const auto reply = client.post_json(route.path, route.body(amount));
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
        }
    }
    EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tavolin::finance
