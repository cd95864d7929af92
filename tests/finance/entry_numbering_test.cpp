#include <gtest/gtest.h>

#include <string>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

class EntryNumberingTest : public testing::RouteTest {
  protected:
    // An older database whose three tables numbered their rows on their own.
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO contas_receber (id, descricao, valor_total) VALUES (5, 'antiga', 10)");
        run("INSERT INTO contas_pagar (id, descricao, valor_total) VALUES (7, 'antiga', 10)");
        run("INSERT INTO caixa (id, tipo, valor) VALUES (3, 'Entrada', 10)");
        run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana')");
        run("INSERT INTO agendamentos (id, paciente_id, profissional_id, data_hora_inicio, "
            "status) VALUES (1, 1, 1, '2025-03-07 09:00:00', 'Em Atendimento')");
    }

    std::string ids(const std::string& table) {
        std::string text;
        for (const Row& row : query("SELECT id FROM " + table + " ORDER BY id")) {
            text += (text.empty() ? "" : ",") + std::to_string(row["id"].get<int>());
        }
        return text;
    }
};

// The three tables used to number their rows independently, so a payable or cash row
// commonly shared its id with a receivable, and settling or deleting "row 2" reached the
// receivable whatever the user meant.
TEST_F(EntryNumberingTest, EveryWriterTakesAnIdThatNoneOfTheThreeTablesHolds) {
    struct Step {
        const char* path;
        Json body;
    } steps[] = {
        {"/api/financeiro/salvar",
         {{"tipo", "receber"},
          {"venc", "2025-03-01"},
          {"cat", "C"},
          {"desc", "R"},
          {"valor", 20},
          {"parc", 2}}},
        {"/api/financeiro/salvar",
         {{"tipo", "pagar"}, {"venc", "2025-03-01"}, {"cat", "C"}, {"desc", "P"}, {"valor", 30}}},
        {"/api/agenda/status",
         {{"id", 1}, {"status", "Finalizado"}, {"valor_final", 50}, {"status_financeiro", "Pago"}}},
        {"/api/baixar_agora", {{"id", 10}}},
        {"/api/financeiro/conciliar_lote",
         {{"valor_recebido", "0"}, {"ids", {8}}, {"data_pagamento", "2025-03-02"}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.path);
        auto reply = client.post_json(s.path, s.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_EQ(ids("contas_receber"), "5,8,9,11");
    EXPECT_EQ(ids("contas_pagar"), "7,10,14");
    EXPECT_EQ(ids("caixa"), "3,12,13");
    EXPECT_EQ(query("SELECT referencia_id FROM caixa WHERE id IN (12, 13) ORDER BY id"),
              (Rows{{{"referencia_id", 11}}, {{"referencia_id", 10}}}));

    // Each id now names one row: no table has to be named.
    auto reply = client.post_json("/api/baixar_agora", {{"id", 9}});
    EXPECT_EQ(reply.body, "{\"msg\":\"\\u2705 Recebido!\"}\n");
    reply = client.del("/api/financeiro/deletar/13");
    EXPECT_EQ(reply.body, "{\"msg\":\"Movimento de caixa removido\"}\n");
    EXPECT_EQ(ids("caixa"), "3,12,15");
}

}  // namespace
}  // namespace tavolin::finance
