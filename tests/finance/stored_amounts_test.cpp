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

    // The statement's box figures of March 2025: gross total and payout.
    std::vector<std::string> march_figures() {
        const auto reply =
            client.post_json("/api/recibo/repasse_v2", {{"prof_id", 3}, {"mes", 3}, {"ano", 2025}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return {};
        const auto pages =
            testing::read_pdf(from_base64(reply.json()["base64"].get<std::string>()));
        std::vector<std::string> figures;
        for (const testing::PdfText& t : pages.at(0).texts) {
            if (t.y == 665 && (t.x == 70 || t.x == 400)) figures.push_back(t.text);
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

}  // namespace
}  // namespace tavolin::finance
