/*
 * Settles batches of receivables by posting to /api/financeiro/conciliar_lote with the net amount
 * received, the ids and the payment day. The receivables are marked paid at their full amounts,
 * and when the net falls short of the billed sum, the difference is booked as one payable that is
 * already paid. The tests reseed the account tables, send a batch and read the shortfall rows
 * back. They cover how amounts are read, which rows count, what the closing report and dashboard
 * make of the result, and that refused or failed batches leave the tables as they were.
 */
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/fixed_time_zone.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

// One row for seed(); the status is stored as given, so a test can mix pending and paid
// receivables.
struct Receivable {
    int id;
    double valor;
    const char* status;
};

class BatchSettlementTest : public testing::RouteTest {
  protected:
    // A cash row is there from the start, so that comparing the cash book before and after also
    // covers an existing entry.
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO caixa (tipo, valor, descricao) VALUES ('Entrada', 10, 'antes')");
    }

    // Emptying the payables too lets shortfalls() show just what came after the last seed, which
    // the looping tests need. The cash book is left alone, and valor_pago is not set here.
    void seed(const std::vector<Receivable>& rows) {
        run("DELETE FROM contas_receber");
        run("DELETE FROM contas_pagar");
        for (const Receivable& r : rows) {
            run("INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, status, "
                "data_vencimento, forma_pagamento) VALUES (?, 1, ?, ?, ?, '2025-03-01', "
                "'Convênio')",
                {r.id, "Consulta " + std::to_string(r.id), r.valor, r.status});
        }
    }

    // The Part's batch: 100, 200 and 250, all pending.
    void seed_three() { seed({{1, 100, "Pendente"}, {2, 200, "Pendente"}, {3, 250, "Pendente"}}); }

    testing::Reply settle(const Json& body) {
        return client.post_json("/api/financeiro/conciliar_lote", body);
    }

    // The fields are Json rather than fixed types so that a test can send a text, a number, null
    // or a list in any of them. A braced {1} arrives as a list of one id.
    static Json batch(const Json& valor, const Json& ids = Json::array({1, 2, 3}),
                      const Json& day = "2025-04-10") {
        return {{"valor_recebido", valor}, {"ids", ids}, {"data_pagamento", day}};
    }

    // Reads the whole payables table, which holds nothing but shortfalls here because seed()
    // clears it and no test adds other payables.
    Rows shortfalls() { return query("SELECT * FROM contas_pagar ORDER BY id"); }

    std::string everything() {
        return snapshot("contas_receber") + snapshot("contas_pagar") + snapshot("caixa");
    }
};

TEST_F(BatchSettlementTest, ThePaidBatchAndItsShortfall) {
    seed_three();
    const std::string cash = snapshot("caixa");
    // The billed sum is 100 + 200 + 250 = 550 and the net is 500, so a shortfall of 50 is due.
    auto reply = settle(batch("R$ 500,00"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Sucesso!\"}\n");
    for (const Row& row : query("SELECT * FROM contas_receber")) {
        EXPECT_EQ(row["status"], "Pago");
        EXPECT_EQ(row["data_pagamento"], "2025-04-10");
        // The loss is not spread over the receivables: each counts as paid in full, and the
        // payable carries the difference.
        EXPECT_EQ(row["valor_pago"], row["valor_total"]);
    }
    // The full row is compared, so a changed default shows up as well. The shortfall is stored as
    // already paid, with the payment day as its due day too.
    EXPECT_EQ(answer_json(Json(shortfalls())),
              R"x([{"categoria":"Glosas","centro_custo":null,"comprovante":null,)x"
              R"x("data_pagamento":"2025-04-10","data_vencimento":"2025-04-10",)x"
              R"x("descricao":"Glosa Lote (3)","forma_pagamento":null,"fornecedor":null,)x"
              // Numbered after the receivables 1 to 3: an id names one row of the three tables.
              R"x("id":4,"observacoes":"Orig: 550.0","parcela_atual":1,"parcelas":1,)x"
              R"x("status":"Pago","valor_pago":50.0,"valor_total":50.0}])x"
              "\n");
    // A batch adds nothing to the cash book, neither for the receipts nor for the shortfall.
    EXPECT_EQ(snapshot("caixa"), cash);
}

TEST_F(BatchSettlementTest, NetAmountsAgainstTheBilledSum) {
    const double billed = 100.0 + 200.0 + 250.0;
    // With both separators present, the last one marks the decimals: "1.234,56" and "1,234.56" are
    // the same amount. A net above the billed sum, such as 950, books no negative shortfall.
    struct Case {
        Json valor;
        double net;  // as read; a shortfall only when net < billed - 0.05
    } cases[] = {
        {"12.50", 12.5},
        {85.5, 85.5},
        {"1.234,56", 1234.56},
        {"R$ 1.234,56", 1234.56},
        {"950", 950},
        {"549,90", 549.9},
        {"549,96", 549.96},
        {600, 600},
        {0, 0},
        {"<missing>", 0},
        {"0,00", 0},
        {"549,95", 549.95},
        {" R$ 12,5 ", 12.5},
        {"1,234.56", 1234.56},
        {"R$ 2,500.00", 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valor.dump());
        // Needed on each pass: the batch before has paid the three rows, and a batch without
        // pending rows is refused.
        seed_three();
        Json body = batch(c.valor);
        // "<missing>" is a marker of this test and is not sent; the field is removed instead. An
        // absent amount counts as 0, so the shortfall is the full 550.
        if (c.valor == "<missing>") body.erase("valor_recebido");
        ASSERT_EQ(settle(body).status, 200);
        EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber WHERE status = 'Pago'"), 3);
        const Rows rows = shortfalls();
        // The limit is 549.95 and the comparison is strict: 549.90 books about 0.10, while 549.95
        // and 549.96 book nothing.
        if (c.net < billed - 0.05) {
            ASSERT_EQ(rows.size(), 1u);
            // Compared without a tolerance, so the route has to subtract the net from the billed
            // sum without rounding.
            EXPECT_EQ(rows[0]["valor_total"].get<double>(), billed - c.net);
            EXPECT_EQ(rows[0]["valor_pago"].get<double>(), billed - c.net);
        } else {
            EXPECT_TRUE(rows.empty());
        }
    }
}

// Billed amounts that an older database holds as texts used to be added as SQLite reads them
// ("150,50" as 150, "1.234,56" as 1.234), so a short payment booked no shortfall.
TEST_F(BatchSettlementTest, OlderTextAmountsAreBilledByTheMoneyRule) {
    seed({});
    // 'abc' does not read as an amount and adds 0 to the sum without stopping the batch. The rest
    // is 150.50 + 1234.56 = 1385.06, which leaves 385.06 unpaid after 1000.
    run("INSERT INTO contas_receber (id, paciente_id, descricao, valor_total, status, "
        "data_vencimento, forma_pagamento) VALUES (1, 1, 'a', '150,50', 'Pendente', '2025-03-01', "
        "'Convênio'), (2, 1, 'b', 'R$ 1.234,56', 'Pendente', '2025-03-01', 'Convênio'), "
        "(3, 1, 'c', 'abc', 'Pendente', '2025-03-01', 'Convênio')");
    ASSERT_EQ(settle(batch("1000")).status, 200);
    const Rows rows = shortfalls();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["observacoes"], "Orig: 1385.06");
    EXPECT_EQ(rows[0]["valor_total"].get<double>(), 150.5 + 1234.56 - 1000);
}

// A batch that the insurer refused whole (a net of 0, or no amount) used to count as fully
// received: no shortfall, and the closing showed the whole billed sum as the balance.
TEST_F(BatchSettlementTest, TheClosingNetsToWhatTheInsurerPaid) {
    // Makes the process's local day the same as the UTC day that `today` computes below.
    const testing::FixedTimeZone zone("UTC0");
    login_as("chefe", "admin");
    // Income stays at the billed 550 in all cases, and the shortfall is counted as an expense: for
    // "R$ 500,00", 550 - 50 = 500.
    struct Case {
        Json valor;
        double saidas;  // the shortfall paid out
        double saldo;   // the period's balance: the net amount
    } cases[] = {
        {0, 550, 0}, {"<missing>", 550, 0}, {"0", 550, 0}, {"R$ 500,00", 50, 500}, {"550", 0, 550},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valor.dump());
        seed_three();
        const auto today = [] {
            const std::time_t now = std::time(nullptr);
            std::tm fields{};
            gmtime_r(&now, &fields);
            char text[16];
            return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &fields));
        };
        // Fixed once for each case and used as the payment day and as both ends of the period, so
        // the three agree even if midnight passes during the requests.
        const std::string day = today();
        Json body = batch(c.valor, Json::array({1, 2, 3}), day);
        if (c.valor == "<missing>") body.erase("valor_recebido");
        ASSERT_EQ(settle(body).status, 200);

        const Json closing = client
                                 .post_json("/api/relatorios/gerar",
                                            {{"tipo", "fechamento"}, {"inicio", day}, {"fim", day}})
                                 .json()["resumo"];
        // The 10 that SetUp put in the cash book is not part of this total.
        EXPECT_EQ(closing["total_entradas"].get<double>(), 550);
        EXPECT_EQ(closing["total_saidas"].get<double>(), c.saidas);
        EXPECT_EQ(closing["saldo_periodo"].get<double>(), c.saldo);

        // The dashboard counts the payments of the month it is asked in.
        const std::string month_asked = today().substr(0, 7);
        const Json dashboard = client.get("/api/dashboard_stats").json();
        // The month is read before and after the dashboard request. If it turned on the way, or
        // since the payment day was taken, the figure may belong to another month and is not
        // checked.
        if (month_asked == day.substr(0, 7) && today().substr(0, 7) == month_asked) {
            // The dashboard shows the billed sum, not the net: 550 even when the insurer paid
            // nothing.
            EXPECT_EQ(dashboard["faturamento"].get<double>(), 550);
        }
    }
}

TEST_F(BatchSettlementTest, TheShortfallKeepsItsUnroundedFigures) {
    seed_three();
    ASSERT_EQ(settle(batch("549,90")).status, 200);
    // 550 - 549.9 in binary floating point is not exactly 0.1. Rounding to cents before storing
    // would change this text.
    EXPECT_EQ(float_text(shortfalls().at(0)["valor_total"].get<double>()), "0.10000000000002274");

    // 0.1 + 0.2 gives 0.30000000000000004, and the note must show that sum as it is. The gap to
    // 0.2 is about 0.1, above the 0.05 tolerance.
    seed({{1, 0.1, "Pendente"}, {2, 0.2, "Pendente"}});
    ASSERT_EQ(settle(batch(0.2, {1, 2})).status, 200);
    Row row = shortfalls().at(0);
    EXPECT_EQ(row["observacoes"], "Orig: 0.30000000000000004");
    EXPECT_EQ(row["valor_total"].get<double>(), (0.1 + 0.2) - 0.2);
}

// The refusals come in this order: the amount, then the ids and the day, then the day's form.
TEST_F(BatchSettlementTest, RefusalsStoreNothing) {
    const char* const incomplete = "Dados incompletos";
    const char* const bad_day = "Data de pagamento inválida";
    struct Case {
        const char* name;
        Json body;
        const char* erro;
    } cases[] = {
        {"an amount that does not read", batch("abc", Json::array()), "Valor inválido: abc"},
        {"an empty amount", batch(""), "Valor inválido: "},
        {"blanks", batch("   "), "Valor inválido:    "},
        {"inf", batch("inf"), "Valor inválido: inf"},
        {"nan", batch("nan"), "Valor inválido: nan"},
        {"1e999", batch("1e999"), "Valor inválido: 1e999"},
        {"a null amount", batch(nullptr), "Valor inválido: None"},
        {"a negative text", batch("-10"), "Valor inválido: -10"},
        {"a negative number", batch(-0.5), "Valor inválido: -0.5"},
        {"separators out of place", batch("2,50.0"), "Valor inválido: 2,50.0"},
        {"no ids", {{"valor_recebido", "10"}, {"data_pagamento", "2025-04-10"}}, incomplete},
        {"empty ids", batch("10", Json::array()), incomplete},
        {"null ids", batch("10", nullptr), incomplete},
        {"no day", {{"valor_recebido", "10"}, {"ids", {1}}}, incomplete},
        {"an empty day", batch("10", {1}, ""), incomplete},
        {"day and month swapped", batch("10", {1}, "10/04/2025"), bad_day},
        {"a day the month lacks", batch("10", {1}, "2025-02-30"), bad_day},
        {"a day with a time", batch("10", {1}, "2025-04-10 10:00:00"), bad_day},
        {"a day that is a number", batch("10", {1}, 20250410), bad_day},
    };
    // Seeded once for all cases, as none of them may change a row; the comparison after the loop
    // would show it.
    seed_three();
    const std::string before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = settle(c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
    }
    EXPECT_EQ(everything(), before);
}

TEST_F(BatchSettlementTest, ADayWithOneDigitFieldsIsStoredInFull) {
    seed_three();
    // The day is padded before it is stored. Left as "2025-4-9" it would sort after "2025-12-31"
    // as text and miss a search for the month "2025-04".
    ASSERT_EQ(settle(batch("500", {1}, "2025-4-9")).status, 200);
    EXPECT_EQ(scalar("SELECT data_pagamento FROM contas_receber WHERE id = 1"), "2025-04-09");
}

TEST_F(BatchSettlementTest, RepeatedIdsCountEachRowOnceInTheSum) {
    seed({{4, 80, "Pendente"}});
    // The title counts the ids as sent, 2, but the sum takes row 4 once: 80 - 50 = 30. Adding it
    // twice would give 160 and a shortfall of 110.
    ASSERT_EQ(settle(batch(50, {4, 4})).status, 200);
    Row row = shortfalls().at(0);
    EXPECT_EQ(row["descricao"], "Glosa Lote (2)");
    EXPECT_EQ(row["valor_total"].get<double>(), 30.0);
    EXPECT_EQ(row["observacoes"], "Orig: 80.0");
}

// A batch sent twice used to book its shortfall twice.
TEST_F(BatchSettlementTest, OnlyPendingReceivablesAreSettledAndCounted) {
    seed_three();
    ASSERT_EQ(settle(batch("500")).status, 200);
    const std::string after_first = everything();
    // The same batch again finds its three rows paid, so nothing is pending and the request is
    // refused before a second shortfall is booked.
    auto reply = settle(batch("500"));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), Json({{"erro", "Nenhuma conta pendente no lote"}}));
    EXPECT_EQ(everything(), after_first);
    EXPECT_EQ(shortfalls().size(), 1u);

    // Ids that name no row are treated like paid ones: with nothing left to settle, the batch is
    // refused.
    EXPECT_EQ(settle(batch("500", {98, 99})).status, 400);
    EXPECT_EQ(everything(), after_first);

    // 2 was paid earlier and keeps its own day; 99 names no row.
    seed({{1, 100, "Pendente"}, {2, 200, "Pago"}, {3, 250, "Pendente"}});
    run("UPDATE contas_receber SET data_pagamento = '2025-01-05' WHERE id = 2");
    // The text "3" names the same row as the number 3. Rows 1 and 3 are settled, for 100 + 250 =
    // 350, and 350 - 300 leaves a shortfall of 50.
    ASSERT_EQ(settle(batch("300", {1, 2, 3, 99, "3"})).status, 200);
    EXPECT_EQ(scalar("SELECT data_pagamento FROM contas_receber WHERE id = 2"), "2025-01-05");
    // Still the value the row had from the table, since seed() gives none; settling row 2 again
    // would have made it 200.
    EXPECT_EQ(scalar("SELECT valor_pago FROM contas_receber WHERE id = 2"), 0.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM contas_receber WHERE data_pagamento = '2025-04-10'"), 2);
    Row row = shortfalls().at(0);
    // Three of the five ids name a pending row: 1, 3 and "3". The paid 2 and the unknown 99 are
    // not counted, but the repeat is.
    EXPECT_EQ(row["descricao"], "Glosa Lote (3)");
    EXPECT_EQ(row["valor_total"].get<double>(), 100.0 + 250.0 - 300.0);
    EXPECT_EQ(row["observacoes"], "Orig: 350.0");
}

TEST_F(BatchSettlementTest, OtherErrorsAreInternalAndCommitNothing) {
    seed_three();
    const std::string before = everything();
    // A null `erro` means that the exact wording is left open and just the "Erro interno: " prefix
    // is checked.
    struct Case {
        const char* name;
        Json body;
        const char* erro;
    } cases[] = {
        {"a body that is a list", Json::array({1}),
         "Erro interno: request body is not a JSON object"},
        {"ids as one number", batch("10", 5), "Erro interno: 'ids' não é uma lista"},
        {"an id that is an object", batch("10", Json::array({Json::object({{"a", 1}})})), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = settle(c.body);
        EXPECT_EQ(reply.status, 500);
        if (c.erro) {
            EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
        } else {
            // rfind with position 0 can match at the start alone, so this tests for a prefix.
            EXPECT_EQ(reply.json()["erro"].get<std::string>().rfind("Erro interno: ", 0), 0u);
        }
    }
    // Added after the loop so that it affects just the last batch. A net of 10 leaves a shortfall
    // of 540, so the insert is reached and fails; the receivables must then still be pending,
    // which the final comparison checks against the state before the loop.
    run("CREATE TRIGGER no_shortfall BEFORE INSERT ON contas_pagar BEGIN "
        "SELECT RAISE(ABORT, 'sem glosas'); END");
    auto reply = settle(batch("10"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), Json({{"erro", "Erro interno: sem glosas"}}));
    EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tavolin::finance
