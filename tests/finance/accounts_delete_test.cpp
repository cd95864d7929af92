/*
 * Sends delete requests by id and checks that each takes one row from the first of contas_receber,
 * contas_pagar and caixa that holds the id. The fixture seeds overlapping ids, and the tests read
 * the tables back after a request to see what is left.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

class AccountsDeleteTest : public testing::RouteTest {
  protected:
    // Id 1 in all three tables, 2 in receivables and payables, 3 in payables only, 4 in the
    // cash book only; the cash rows 1 and 4 settle receivable 2.
    void SetUp() override {
        RouteTest::SetUp();
        run("INSERT INTO contas_receber (id, descricao) VALUES (1, 'r1'), (2, 'r2')");
        run("INSERT INTO contas_pagar (id, descricao) VALUES (1, 'p1'), (2, 'p2'), (3, 'p3')");
        run("INSERT INTO caixa (id, tipo, referencia_id) VALUES (1, 'Entrada', 2), "
            "(4, 'Entrada', 2)");
    }

    // Joins the ids with no separator, so "123" means rows 1, 2 and 3, and an empty table gives
    // "". This stays unambiguous only while the seeded ids have one digit.
    std::string ids(const std::string& table) {
        std::string text;
        for (const Row& row : query("SELECT id FROM " + table + " ORDER BY id")) {
            text += std::to_string(row["id"].get<int>());
        }
        return text;
    }
};

TEST_F(AccountsDeleteTest, OneRowGoesFromTheFirstTableHoldingTheId) {
    struct Step {
        const char* path;
        int status;
        const char* body;
        // From here on the fields hold the ids left in each table after the request.
        const char* receber;
        const char* pagar;
        const char* caixa;
    } steps[] = {
        {"/api/financeiro/deletar/1", 200, "{\"msg\":\"Receita removida\"}\n", "2", "123", "14"},
        {"/api/financeiro/deletar/1", 200, "{\"msg\":\"Despesa removida\"}\n", "2", "23", "14"},
        {"/api/financeiro/deletar/1", 200, "{\"msg\":\"Movimento de caixa removido\"}\n", "2", "23",
         "4"},
        {"/api/financeiro/deletar/1", 404,
         "{\"erro\":\"Lan\\u00e7amento n\\u00e3o encontrado em nenhuma tabela.\"}\n", "2", "23",
         "4"},
        {"/api/financeiro/deletar/3", 200, "{\"msg\":\"Despesa removida\"}\n", "2", "2", "4"},
        {"/api/financeiro/deletar/4", 200, "{\"msg\":\"Movimento de caixa removido\"}\n", "2", "2",
         ""},
        // The account that cash row 4 settled stays as it was.
        {"/api/financeiro/deletar/2", 200, "{\"msg\":\"Receita removida\"}\n", "", "2", ""},
        {"/api/financeiro/deletar/99", 404,
         "{\"erro\":\"Lan\\u00e7amento n\\u00e3o encontrado em nenhuma tabela.\"}\n", "", "2", ""},
    };
    // The steps share one database, so their order matters: the first three requests for id 1
    // empty it out of one table after another, and the fourth finds nothing.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.path);
        auto reply = client.del(s.path);
        EXPECT_EQ(reply.status, s.status);
        EXPECT_EQ(reply.body, s.body);
        EXPECT_EQ(ids("contas_receber"), s.receber);
        EXPECT_EQ(ids("contas_pagar"), s.pagar);
        EXPECT_EQ(ids("caixa"), s.caixa);
    }
}

// Here cash rows 1 and 4 still exist when receivable 2 goes, unlike in the steps above, so a
// cascading delete would show.
TEST_F(AccountsDeleteTest, DeletingAnAccountLeavesTheCashRowsThatSettledIt) {
    ASSERT_EQ(client.del("/api/financeiro/deletar/2").status, 200);
    EXPECT_EQ(ids("contas_receber"), "1");
    EXPECT_EQ(ids("caixa"), "14");
}

TEST_F(AccountsDeleteTest, AnIdThatIsNotDigitsMatchesNoRoute) {
    // Row 1 exists in both tables, so reading "-1" or "1.0" loosely as 1 would change this
    // snapshot.
    const std::string before = snapshot("contas_receber") + snapshot("contas_pagar");
    for (const char* path : {"/api/financeiro/deletar/abc", "/api/financeiro/deletar/-1",
                             "/api/financeiro/deletar/1.0"}) {
        EXPECT_EQ(client.del(path).status, 404) << path;
    }
    EXPECT_EQ(snapshot("contas_receber") + snapshot("contas_pagar"), before);
}

}  // namespace
}  // namespace tavolin::finance
