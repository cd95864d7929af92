#include <gtest/gtest.h>

#include <string>

#include "core/admin/backup.h"
#include "core/db/database.h"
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

    // The ids of the three tables, as "receivables / payables / cash rows".
    std::string all_ids() {
        return ids("contas_receber") + " / " + ids("contas_pagar") + " / " + ids("caixa");
    }

    std::string everything() {
        return snapshot("contas_receber") + snapshot("contas_pagar") + snapshot("caixa");
    }

    // A payable saved through the page, which is then the entry of the highest id.
    void save_payable() {
        auto reply = client.post_json("/api/financeiro/salvar", {{"tipo", "pagar"},
                                                                 {"venc", "2025-03-01"},
                                                                 {"cat", "C"},
                                                                 {"desc", "P"},
                                                                 {"valor", 100}});
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // The settle button of a list opened before `id` was deleted.
    void expect_stale_settlement_refused(int id) {
        const std::string before = everything();
        auto reply = client.post_json("/api/baixar_agora", {{"id", id}});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "{\"erro\":\"Conta n\\u00e3o encontrada\"}\n");
        EXPECT_EQ(everything(), before);
    }

    // A copy of the database as it is now, where the repair page finds it.
    std::filesystem::path copy_in_program_folder(const std::string& name) {
        const std::filesystem::path path = sandbox.app().folders.base_dir / name;
        Connection from = sandbox.db().conectar(true);
        Connection into(path.string(), false, 1000);
        copy_database(from, into);
        return path;
    }

    // Starts the program again on the database file, as after a restart.
    void restart() {
        Database(sandbox.db().db_path, [] { return std::string("x"); });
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

// A list opened before the delete of its last entry still offers that entry's id; a new
// row under it would be settled, or deleted, in its place.
TEST_F(EntryNumberingTest, AnIdOnceGivenIsNotGivenAgainAfterItsRowIsDeleted) {
    struct Case {
        const char* writer;
        const char* path;
        Json body;
        int deleted;
        const char* ids_after;
    } cases[] = {
        {"account save",
         "/api/financeiro/salvar",
         {{"tipo", "receber"}, {"venc", "2025-03-01"}, {"cat", "C"}, {"desc", "R"}, {"valor", 20}},
         8,
         "5,9 / 7 / 3"},
        {"hand-over of a paid consultation",
         "/api/agenda/status",
         {{"id", 1}, {"status", "Finalizado"}, {"valor_final", 50}, {"status_financeiro", "Pago"}},
         10,
         "5,9,11 / 7 / 3,12"},
        {"quick settlement", "/api/baixar_agora", {{"id", 5}}, 13, "5,9,11 / 7 / 3,12,14"},
        {"batch shortfall",
         "/api/financeiro/conciliar_lote",
         {{"valor_recebido", "0"}, {"ids", {9}}, {"data_pagamento", "2025-03-02"}},
         15,
         "5,9,11 / 7,16 / 3,12,14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        save_payable();
        ASSERT_EQ(scalar("SELECT MAX(id) FROM contas_pagar"), c.deleted);
        auto reply = client.del("/api/financeiro/deletar/" + std::to_string(c.deleted));
        ASSERT_EQ(reply.body, "{\"msg\":\"Despesa removida\"}\n");
        reply = client.post_json(c.path, c.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(all_ids(), c.ids_after);
        expect_stale_settlement_refused(c.deleted);
    }
}

// The ids an older program gave count as given once the program starts on its file.
TEST_F(EntryNumberingTest, AnOlderDatabaseWithoutTheMarkContinuesPastItsHighestId) {
    run("DROP TABLE numeracao_lancamentos");
    run("INSERT INTO contas_pagar (id, descricao, valor_total) VALUES (20, 'antiga', 10)");
    restart();
    auto reply = client.del("/api/financeiro/deletar/20");
    ASSERT_EQ(reply.status, 200) << reply.body;
    save_payable();
    EXPECT_EQ(all_ids(), "5 / 7,21 / 3");
    expect_stale_settlement_refused(20);
}

// A repair copies another file over the database while the program runs; that file may
// lack the mark, and its own rows then set the numbering.
TEST_F(EntryNumberingTest, AFileCopiedInWithoutTheMarkStillTakesNewIds) {
    save_payable();
    run("DROP TABLE numeracao_lancamentos");
    save_payable();
    save_payable();
    EXPECT_EQ(all_ids(), "5 / 7,8,9,10 / 3");
    EXPECT_EQ(query("SELECT * FROM numeracao_lancamentos"), (Rows{{{"id", 1}, {"ultimo_id", 10}}}));
}

// Another program on the file may write rows of its own between two saves, under ids the
// mark never gave.
TEST_F(EntryNumberingTest, RowsWrittenByAnotherProgramKeepTheirIds) {
    save_payable();
    {
        Connection outside(sandbox.db().db_path.string(), false, 1000);
        outside.execute("INSERT INTO caixa (id, tipo, valor) VALUES (9, 'Entrada', 1)");
        outside.execute("INSERT INTO contas_receber (id, descricao) VALUES (12, 'outro')");
        outside.commit();
    }
    save_payable();
    EXPECT_EQ(all_ids(), "5,12 / 7,8,13 / 3,9");
}

// A repair copies an older file over the database: the ids given after that copy was taken
// were given again, to rows that a list opened before the repair settled in their place.
TEST_F(EntryNumberingTest, ARepairFromAnOlderCopyGivesNoIdAgain) {
    login_as("gerente", "admin");
    const std::filesystem::path older = copy_in_program_folder("antiga.db");
    save_payable();
    save_payable();
    EXPECT_EQ(all_ids(), "5 / 7,8,9 / 3");

    auto reply = client.post_multipart("/debug/fix-db", {{"source", std::nullopt, older}});
    ASSERT_NE(reply.body.find("BANCO CORRIGIDO COM SUCESSO"), std::string::npos) << reply.body;
    ASSERT_EQ(all_ids(), "5 / 7 / 3");
    save_payable();
    EXPECT_EQ(all_ids(), "5 / 7,10 / 3");
    expect_stale_settlement_refused(8);
}

// A copied file without one of the money tables made keeping the mark fail after the copy.
TEST_F(EntryNumberingTest, ARepairFromAFileWithoutAMoneyTableKeepsTheIdsGiven) {
    login_as("gerente", "admin");
    const std::filesystem::path older = copy_in_program_folder("sem caixa.db");
    Connection(older.string(), false, 1000).execute("DROP TABLE caixa");
    save_payable();
    save_payable();

    auto reply = client.post_multipart("/debug/fix-db", {{"source", std::nullopt, older}});
    ASSERT_NE(reply.body.find("BANCO CORRIGIDO COM SUCESSO"), std::string::npos) << reply.body;
    restart();
    save_payable();
    EXPECT_EQ(all_ids(), "5 / 7,10 / ");
}

}  // namespace
}  // namespace tavolin::finance
