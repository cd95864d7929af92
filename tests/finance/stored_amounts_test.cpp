#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdf_reader.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

using testing::from_base64;

// Amounts of bookings and accounts as the documents and reports read them.
class StoredAmountsTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana Souza')");
        run("INSERT INTO profissionais (id, nome, crm, comissao) VALUES (3, 'Sicrano', 'CRM 5', "
            "50)");
    }

    // Books 2025-03-<day> at 09:00 for professional 3 and finishes it without a final value,
    // so the booked price stays.
    testing::Reply book_and_finish(int day, const Json& valor) {
        auto reply =
            client.post_json("/api/agenda/salvar", {{"paciente_id", 1},
                                                    {"profissional_id", 3},
                                                    {"data", "2025-03-0" + std::to_string(day)},
                                                    {"hora", "09:00"},
                                                    {"valor", valor}});
        if (reply.status != 200) return reply;
        const Json id = scalar("SELECT max(id) FROM agendamentos");
        return client.post_json("/api/agenda/status", {{"id", id}, {"status", "Finalizado"}});
    }

    std::string receipt_amount(int id) {
        const auto reply = client.get("/api/recibo/" + std::to_string(id));
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return "";
        const auto pages = testing::read_pdf(reply.body);
        const testing::PdfText* text =
            pages.empty() ? nullptr : testing::find_text(pages[0], "A importância");
        return text ? text->text : "";
    }

    Json march_report(const char* tipo) {
        return client
            .post_json("/api/relatorios/gerar",
                       {{"tipo", tipo}, {"inicio", "2025-03-01"}, {"fim", "2025-03-31"}})
            .json();
    }

    // The statement's box figures of March 2025: gross total and payout (and, with
    // `with_percent`, the percentage between them).
    std::vector<std::string> march_figures(int prof_id = 3, bool with_percent = false) {
        const auto reply = client.post_json("/api/recibo/repasse_v2",
                                            {{"prof_id", prof_id}, {"mes", 3}, {"ano", 2025}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return {};
        const auto pages =
            testing::read_pdf(from_base64(reply.json()["base64"].get<std::string>()));
        std::vector<std::string> figures;
        for (const testing::PdfText& t : pages.at(0).texts) {
            if (t.y == 665 && (t.x != 250 || with_percent)) figures.push_back(t.text);
        }
        return figures;
    }
};

// A booking price sent as "150,50" used to stay a text, and its receipt and its month's
// statement then answered 500.
TEST_F(StoredAmountsTest, BookedPricesReachTheReceiptAndTheStatement) {
    ASSERT_EQ(book_and_finish(3, "150,50").status, 200);
    auto refused = book_and_finish(4, "abc");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
    ASSERT_EQ(book_and_finish(5, 150.5).status, 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM agendamentos"), 2);

    EXPECT_EQ(receipt_amount(1), "A importância de R$ 150,50 referente a consulta médica.");
    EXPECT_EQ(receipt_amount(2), "A importância de R$ 150,50 referente a consulta médica.");
    EXPECT_EQ(march_figures(), (std::vector<std::string>{"R$ 301.00", "R$ 150.50"}));
    EXPECT_EQ(scalar("SELECT sum(valor_total) FROM contas_receber"), 301.0);
}

// Texts that an older database holds in the amount columns are read by the money rule, and
// as 0 when they do not read: one such row no longer stops a whole month.
TEST_F(StoredAmountsTest, TextsOfAnOlderDatabaseAreReadOrCountZero) {
    run("INSERT INTO agendamentos (id, paciente_id, profissional_id, data_hora_inicio, status, "
        "valor) VALUES (1, 1, 3, '2025-03-03 09:00:00', 'Finalizado', '150,50'), "
        "(2, 1, 3, '2025-03-04 09:00:00', 'Finalizado', '1 OR 1=1'), "
        "(3, 1, 3, '2025-03-05 09:00:00', 'Finalizado', 100)");
    run("INSERT INTO contas_receber (id, valor_total, status, data_vencimento, data_pagamento, "
        "forma_pagamento, categoria) VALUES (1, 'R$ 1.234,56', 'Pago', '2025-03-03', "
        "'2025-03-03', 'Pix', 'Consultas'), (2, '1 OR 1=1', 'Pago', '2025-03-04', '2025-03-04', "
        "'Pix', 'Consultas')");
    run("INSERT INTO contas_pagar (id, valor_total, valor_pago, data_vencimento, "
        "data_pagamento) VALUES (3, '34,56', '34,56', '2025-03-05', '2025-03-05')");

    EXPECT_EQ(receipt_amount(1), "A importância de R$ 150,50 referente a consulta médica.");
    EXPECT_EQ(receipt_amount(2), "A importância de R$ 0,00 referente a consulta médica.");
    EXPECT_EQ(march_figures(), (std::vector<std::string>{"R$ 250.50", "R$ 125.25"}));

    struct Case {
        const char* tipo;
        const char* key;
        double value;
    } cases[] = {
        {"agendamentos", "total_valor", 250.5}, {"repasse", "total_produzido", 250.5},
        {"repasse", "total_repasse", 125.25},   {"financeiro", "receita", 1234.56},
        {"financeiro", "despesa", 34.56},       {"fechamento", "total_entradas", 1234.56},
        {"fechamento", "total_saidas", 34.56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tipo) + " " + c.key);
        EXPECT_EQ(march_report(c.tipo)["resumo"][c.key].get<double>(), c.value);
    }
    EXPECT_EQ(march_report("profissionais")["lista"][0]["faturamento_est"], 250.5);
    const Json appointments = march_report("agendamentos");
    EXPECT_EQ(appointments["lista"][0]["valor"], 150.5);
    EXPECT_EQ(appointments["lista"][1]["valor"], 0.0);
}

// A commission saved as "" or "10,5" used to stay a text: the statement answered 500 and the
// "repasse" report read it as 0 or 10.
TEST_F(StoredAmountsTest, SavedCommissionsReachTheStatementAndTheReport) {
    run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status, valor) "
        "VALUES (1, 3, '2025-03-03 09:00:00', 'Finalizado', 200)");
    struct Case {
        Json comissao;
        std::vector<std::string> figures;
        Json report_commission, report_payout;
    } cases[] = {
        {"", {"R$ 200.00", "50%", "R$ 100.00"}, 0.0, 0.0},
        {"10,5", {"R$ 200.00", "10.5%", "R$ 21.00"}, 10.5, 21.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comissao.dump());
        auto saved = client.post_json("/api/profissionais/salvar",
                                      {{"id", 3}, {"nome", "Sicrano"}, {"comissao", c.comissao}});
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(march_figures(3, true), c.figures);
        const Json row = march_report("repasse")["lista"].at(0);
        EXPECT_EQ(row["comissao"], c.report_commission);
        EXPECT_EQ(row["valor_repasse"], c.report_payout);
    }

    auto refused = client.post_json("/api/profissionais/salvar",
                                    {{"id", 3}, {"nome", "Outro"}, {"comissao", "abc"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
    EXPECT_EQ(answer_json(Json(query("SELECT nome, comissao FROM profissionais"))),
              "[{\"comissao\":10.5,\"nome\":\"Sicrano\"}]\n");
}

// Texts that an older database holds as amounts and commissions add up the same in the
// statement, the "repasse" report, the export and the dashboard: the export and the dashboard
// used to read "150,50" as 150 and "1.234,56" as 1.234.
TEST_F(StoredAmountsTest, OlderTextsAddUpTheSameEverywhere) {
    run("INSERT INTO profissionais (id, nome, comissao) VALUES (4, 'Beltrano', '12,5'), "
        "(5, 'Fulano', '40%'), (6, 'Zeca', 'abc')");
    run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status, valor) "
        "VALUES (1, 3, '2025-03-03 09:00:00', 'Finalizado', '150,50'), "
        "(1, 4, '2025-03-04 09:00:00', 'Finalizado', '1.234,56'), "
        "(1, 5, '2025-03-05 09:00:00', 'Finalizado', '150,50'), "
        "(1, 6, '2025-03-06 09:00:00', 'Finalizado', 100)");

    struct Statement {
        int prof_id;
        std::vector<std::string> figures;
    } statements[] = {
        {3, {"R$ 150.50", "50.0%", "R$ 75.25"}},
        {4, {"R$ 1234.56", "12.5%", "R$ 154.32"}},
        {5, {"R$ 150.50", "50%", "R$ 75.25"}},
        {6, {"R$ 100.00", "50%", "R$ 50.00"}},
    };
    for (const auto& st : statements) {
        EXPECT_EQ(march_figures(st.prof_id, true), st.figures) << st.prof_id;
    }

    const Json report = march_report("repasse");
    EXPECT_EQ(report["lista"].dump(), R"([{"comissao":50.0,"nome":"Sicrano","qtd_atendimentos":1,)"
                                      R"("total_produzido":150.5,"valor_repasse":75.25},)"
                                      R"({"comissao":12.5,"nome":"Beltrano","qtd_atendimentos":1,)"
                                      R"("total_produzido":1234.56,"valor_repasse":154.32},)"
                                      R"({"comissao":null,"nome":"Fulano","qtd_atendimentos":1,)"
                                      R"("total_produzido":150.5,"valor_repasse":null},)"
                                      R"({"comissao":null,"nome":"Zeca","qtd_atendimentos":1,)"
                                      R"("total_produzido":100.0,"valor_repasse":null}])");
    EXPECT_EQ(report["resumo"]["total_repasse"], 75.25 + 154.32);

    const auto exported = client.get("/api/exportar/repasse_geral");
    ASSERT_EQ(exported.status, 200);
    EXPECT_EQ(
        exported.body,
        "\xEF\xBB\xBFProfissional;Comissao %;Qtd Atendimentos;Total Produzido;Valor Repasse\r\n"
        "Sicrano;50.0;1;150.5;75.25\r\n"
        "Beltrano;12.5;1;1234.56;154.32\r\n"
        "Fulano;;1;150.5;\r\n"
        "Zeca;;1;100.0;\r\n");
}

}  // namespace
}  // namespace tavolin::finance
