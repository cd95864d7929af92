/*
 * Deletes financial entries through the HTTP route and checks the status, the exact reply text and
 * which rows remain. An entry is addressed by its id alone, and receivables, payables and the cash
 * book may hold the same id, so the route deletes without further help only when one table has it.
 * Otherwise the request must name the table, in the query string or in a JSON body. The fixture
 * lays out ids that overlap in different ways, and the tests compare the ids left in each table.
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
        // Runs first because the inserts below go into the database the base fixture prepares.
        RouteTest::SetUp();
        run("INSERT INTO contas_receber (id, descricao) VALUES (1, 'r1'), (2, 'r2')");
        run("INSERT INTO contas_pagar (id, descricao) VALUES (1, 'p1'), (2, 'p2'), (3, 'p3')");
        run("INSERT INTO caixa (id, tipo, referencia_id) VALUES (1, 'Entrada', 2), "
            "(4, 'Entrada', 2)");
    }

    // Joins the ids without a separator, so "14" means ids 1 and 4, and "" means an empty table.
    // This reads clearly only while the ids have one digit.
    std::string ids(const std::string& table) {
        std::string text;
        for (const Row& row : query("SELECT id FROM " + table + " ORDER BY id")) {
            text += std::to_string(row["id"].get<int>());
        }
        return text;
    }
};

// The three tables number their rows on their own in older databases: an id held by more
// than one of them used to delete the receivable whatever row the user meant.
TEST_F(AccountsDeleteTest, AnIdHeldByOneTableGoesAndASharedOneNeedsItsTable) {
    const char* const several = "{\"erro\":\"Lan\\u00e7amento existe em mais de uma tabela\"}\n";
    const char* const not_found =
        "{\"erro\":\"Lan\\u00e7amento n\\u00e3o encontrado em nenhuma tabela.\"}\n";
    const char* const receita = "{\"msg\":\"Receita removida\"}\n";
    const char* const despesa = "{\"msg\":\"Despesa removida\"}\n";
    const char* const movimento = "{\"msg\":\"Movimento de caixa removido\"}\n";
    // The steps build on each other: the last three fields are the ids left after that step and
    // all before it. Id 1 is first refused as held by three tables, then removed from payables by
    // query and from the cash book by body, after which it needs no table because only the
    // receivable is left. A table name in the wrong case or of the wrong type answers 400, while a
    // valid table without the id answers 404.
    struct Step {
        const char* path;
        const char* body;  // a JSON body, or "" for none
        int status;
        const char* answer;
        const char* receber;
        const char* pagar;
        const char* caixa;
    } steps[] = {
        {"/api/financeiro/deletar/1", "", 409, several, "12", "123", "14"},
        {"/api/financeiro/deletar/1?tabela=pagar", "", 200, despesa, "12", "23", "14"},
        {"/api/financeiro/deletar/1", "{\"tabela\": \"caixa\"}", 200, movimento, "12", "23", "4"},
        {"/api/financeiro/deletar/1", "", 200, receita, "2", "23", "4"},
        {"/api/financeiro/deletar/1?tabela=receber", "", 404, not_found, "2", "23", "4"},
        {"/api/financeiro/deletar/2?tabela=caixa", "", 404, not_found, "2", "23", "4"},
        {"/api/financeiro/deletar/2?tabela=Receber", "", 400,
         "{\"erro\":\"Tabela inv\\u00e1lida\"}\n", "2", "23", "4"},
        {"/api/financeiro/deletar/2", "{\"tabela\": 1}", 400,
         "{\"erro\":\"Tabela inv\\u00e1lida\"}\n", "2", "23", "4"},
        {"/api/financeiro/deletar/3", "", 200, despesa, "2", "2", "4"},
        {"/api/financeiro/deletar/4", "", 200, movimento, "2", "2", ""},
        {"/api/financeiro/deletar/2", "", 409, several, "2", "2", ""},
        {"/api/financeiro/deletar/2", "{\"tabela\": \"receber\"}", 200, receita, "", "2", ""},
        {"/api/financeiro/deletar/99", "", 404, not_found, "", "2", ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.path) + " " + s.body);
        // A step without a body also sends no content type, as a plain delete does.
        auto reply = *s.body ? client.send("DELETE", s.path, s.body, "application/json")
                             : client.del(s.path);
        EXPECT_EQ(reply.status, s.status);
        EXPECT_EQ(reply.body, s.answer);
        EXPECT_EQ(ids("contas_receber"), s.receber);
        EXPECT_EQ(ids("contas_pagar"), s.pagar);
        EXPECT_EQ(ids("caixa"), s.caixa);
    }
}

// Only a JSON body names a table: a page's delete with another body answered 415.
TEST_F(AccountsDeleteTest, ABodyNotDeclaredAsJsonIsNoBody) {
    // Id 3 exists in payables alone. Had the form body been read as choosing the cash book, the
    // answer would have been 404.
    auto reply = client.send("DELETE", "/api/financeiro/deletar/3", "tabela=caixa",
                             "application/x-www-form-urlencoded");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Despesa removida\"}\n");
    EXPECT_EQ(ids("contas_pagar"), "12");
}

TEST_F(AccountsDeleteTest, DeletingAnAccountLeavesTheCashRowsThatSettledIt) {
    // The table is named because payables hold an id 2 as well.
    ASSERT_EQ(client.del("/api/financeiro/deletar/2?tabela=receber").status, 200);
    EXPECT_EQ(ids("contas_receber"), "1");
    // Both cash rows refer to the deleted receivable and stay, since the money did move.
    EXPECT_EQ(ids("caixa"), "14");
}

TEST_F(AccountsDeleteTest, AnIdThatIsNotDigitsMatchesNoRoute) {
    const std::string before = snapshot("contas_receber") + snapshot("contas_pagar");
    // Id 1 exists, so a route that read "-1" or "1.0" loosely as a number could reach a real row.
    for (const char* path : {"/api/financeiro/deletar/abc", "/api/financeiro/deletar/-1",
                             "/api/financeiro/deletar/1.0"}) {
        EXPECT_EQ(client.del(path).status, 404) << path;
    }
    EXPECT_EQ(snapshot("contas_receber") + snapshot("contas_pagar"), before);
}

}  // namespace
}  // namespace tavolin::finance
