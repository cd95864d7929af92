/*
 * Checks procedures and their prices per insurer through two ways of saving and two ways of
 * reading. The full save writes a procedure and replaces its whole price list, while the matrix
 * save changes only the cells it is sent. Both follow the same price rules, so both run through
 * kPriceCases, starting each case from priced_procedure. A save that fails must leave names and
 * prices as they were. The details and matrix reads are then checked for order, for absent prices
 * and for prices whose insurer was deleted.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

// Adds a known starting state and a readable dump of the price table to the shared route fixture.
class ProceduresTest : public testing::RouteTest {
  protected:
    // Procedure 1 "Consulta" priced 99 by insurer 1 and 77 by insurer 2.
    void priced_procedure() {
        // Clearing first lets a test call this once per case: the fixed id 1 is free again and
        // changes from the previous case are gone.
        run("DELETE FROM procedimentos");
        run("DELETE FROM procedimento_precos");
        // Insurers are not cleared, so from the second call on ids 1 and 2 already exist and OR
        // IGNORE skips them instead of failing.
        run("INSERT OR IGNORE INTO convenios (id, nome) VALUES (1, 'Unimed'), (2, 'Amil')");
        run("INSERT INTO procedimentos (id, nome, tempo_padrao, valor_padrao, repasse, "
            "codigo_tuss) VALUES (1, 'Consulta', 45, 200, 10, '10101012')");
        run("INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) "
            "VALUES (1, 1, 99), (1, 2, 77)");
    }
    // Lists prices in insertion order with their storage type, so an integer 80 would not pass for
    // a real 80.0. The row id is left out, so rows written again with the same values compare
    // equal.
    std::string prices() {
        return answer_json(
            Json(query("SELECT procedimento_id, convenio_id, valor, typeof(valor) "
                       "AS tipo FROM procedimento_precos ORDER BY id")));
    }
};

// One price as sent for insurer 1, whose price is 99 beforehand, and what must come of it in both
// save routes.
struct PriceCase {
    const char* name;
    Json valor;
    int status;
    const char* stored;  // the first insurer's price afterwards; nullptr: none
};

// Only amounts above zero are stored. Zero, null, empty text and negatives succeed but remove the
// price, so 99 becomes no row. The text "150.50" is stored as 150.5. "1,5" cannot be read as a
// number and fails the whole request, so 99.0 stays.
const PriceCase kPriceCases[] = {
    {"zero", 0, 200, nullptr},
    {"zero as text", "0", 200, nullptr},
    {"null", nullptr, 200, nullptr},
    {"empty text", "", 200, nullptr},
    {"negative", -5, 200, nullptr},
    {"decimal text", "150.50", 200, "150.5"},
    {"decimal comma", "1,5", 500, "99.0"},
    {"whole number", 100, 200, "100.0"},
};

TEST_F(ProceduresTest, FullSaveKeepsOnlyAcceptedPricesAndFailsWholeOnAComma) {
    for (const auto& c : kPriceCases) {
        SCOPED_TRACE(c.name);
        priced_procedure();
        // The body below changes the name too, so a failed save must undo that as well as the
        // prices.
        const std::string before_row = snapshot("procedimentos");
        const std::string before_prices = prices();
        Json body = {{"id", 1},
                     {"nome", "Consulta nova"},
                     {"precos_lista", {{{"convenio_id", 1}, {"valor", c.valor}}}}};
        auto reply = client.post_json("/api/procedimentos/salvar_completo", body);
        ASSERT_EQ(reply.status, c.status);
        if (c.status == 500) {
            EXPECT_EQ(snapshot("procedimentos"), before_row);
            EXPECT_EQ(prices(), before_prices);
            // A failed case ends here, so its stored value of 99.0 is used only by the matrix
            // test.
            continue;
        }
        EXPECT_EQ(reply.json(), Json({{"msg", "Procedimento salvo com sucesso!"}}));
        EXPECT_EQ(scalar("SELECT nome FROM procedimentos WHERE id=1"), "Consulta nova");
        // Insurer 2 was left out of the list, so its price is gone too.
        const std::string expected =
            c.stored ? std::string(R"([{"convenio_id":1,"procedimento_id":1,"tipo":"real",)") +
                           R"("valor":)" + c.stored + "}]\n"
                     : "[]\n";
        // With valor 100 the one row left reads 100.0 and real, although a whole number was sent.
        // A removed price leaves an empty array.
        EXPECT_EQ(prices(), expected);
    }
}

TEST_F(ProceduresTest, MatrixSaveAppliesTheSamePriceRulesCellByCell) {
    for (const auto& c : kPriceCases) {
        SCOPED_TRACE(c.name);
        priced_procedure();
        const std::string before = prices();
        // The valid change for insurer 2 comes before the cell under test, so when "1,5" fails the
        // request, a change made ahead of it must be undone: insurer 2 stays at 77.
        Json body = {{"alteracoes",
                      {{{"proc_id", 1}, {"conv_id", 2}, {"valor", 55}},
                       {{"proc_id", 1}, {"conv_id", 1}, {"valor", c.valor}}}}};
        auto reply = client.post_json("/api/matriz_precos/salvar", body);
        ASSERT_EQ(reply.status, c.status);
        if (c.status == 500) {
            EXPECT_EQ(prices(), before);
            continue;
        }
        EXPECT_EQ(reply.json(), Json({{"msg", "Matriz atualizada com sucesso!"}}));
        EXPECT_EQ(scalar("SELECT valor FROM procedimento_precos WHERE convenio_id=2"), 55.0);
        // A null here means insurer 1 has no price row, which the comparison turns into "none".
        const Json first = scalar("SELECT valor FROM procedimento_precos WHERE convenio_id=1");
        // answer_json ends its text with a newline, so one is added to the expected value.
        EXPECT_EQ(first.is_null() ? "none" : answer_json(first),
                  c.stored ? std::string(c.stored) + "\n" : "none");
    }
}

TEST_F(ProceduresTest, MatrixSaveFailsWholeOnAnIncompleteEntryAndKeepsTheLastOfACell) {
    priced_procedure();
    const std::string before = prices();
    // The second entry has no conv_id. The first is complete, but its 10 must not be kept either.
    auto reply = client.post_json(
        "/api/matriz_precos/salvar",
        {{"alteracoes",
          {{{"proc_id", 1}, {"conv_id", 2}, {"valor", 10}}, {{"proc_id", 1}, {"valor", 10}}}}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(prices(), before);

    // The same cell is sent twice and 20 replaces 10 without leaving a second row. The empty text
    // removes insurer 1's 99, so a single price remains.
    reply = client.post_json("/api/matriz_precos/salvar",
                             {{"alteracoes",
                               {{{"proc_id", 1}, {"conv_id", 2}, {"valor", 10}},
                                {{"proc_id", 1}, {"conv_id", 2}, {"valor", 20}},
                                {{"proc_id", 1}, {"conv_id", 1}, {"valor", ""}}}}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(prices(), R"([{"convenio_id":2,"procedimento_id":1,"tipo":"real","valor":20.0}])"
                        "\n");

    // Both an absent alteracoes and an empty one count as nothing to do and succeed.
    EXPECT_EQ(client.post_json("/api/matriz_precos/salvar", Json::object()).status, 200);
    EXPECT_EQ(client.post_json("/api/matriz_precos/salvar", {{"alteracoes", Json::array()}}).status,
              200);
}

TEST_F(ProceduresTest, NewProcedureTakesDefaultsAndItsNewId) {
    run("INSERT INTO convenios (id, nome) VALUES (3, 'Unimed')");
    // Without an id the route inserts the procedure first and must store the price under the id
    // just given, here 1.
    auto reply = client.post_json(
        "/api/procedimentos/salvar_completo",
        {{"nome", "Raio X"}, {"precos_lista", {{{"convenio_id", 3}, {"valor", 80}}}}});
    ASSERT_EQ(reply.status, 200);
    // codigo_tuss is an empty string when created here, but null when created through the generic
    // auxiliary save.
    EXPECT_EQ(answer_json(Json(query("SELECT * FROM procedimentos"))),
              R"([{"codigo_tuss":"","id":1,"nome":"Raio X","repasse":0.0,"tempo_padrao":30,)"
              R"("valor_padrao":0.0}])"
              "\n");
    EXPECT_EQ(prices(), R"([{"convenio_id":3,"procedimento_id":1,"tipo":"real","valor":80.0}])"
                        "\n");

    // Without precos_lista every price of the procedure goes.
    reply = client.post_json("/api/procedimentos/salvar_completo", {{"id", 1}, {"nome", "Raio X"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(prices(), "[]\n");

    // A body without nome fails, and the count shows that no second procedure was added.
    EXPECT_EQ(client.post_json("/api/procedimentos/salvar_completo", {{"tempo", 10}}).status, 500);
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimentos"), 1);
}

// An update of an id that no row has used to answer success and store prices under it.
TEST_F(ProceduresTest, UpdateOfAMissingIdIsNotFoundAndStoresNoPrices) {
    priced_procedure();
    const std::string before = prices();
    // The body carries a price that would be accepted, so comparing prices shows that none was
    // stored under id 42.
    auto reply = client.post_json(
        "/api/procedimentos/salvar_completo",
        {{"id", 42}, {"nome", "X"}, {"precos_lista", {{{"convenio_id", 1}, {"valor", 10}}}}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"erro\":\"Procedimento n\\u00e3o encontrado\"}\n");
    EXPECT_EQ(prices(), before);
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimentos"), 1);
}

TEST_F(ProceduresTest, DetailsListEveryInsurerWithItsPriceOrNull) {
    run("INSERT INTO procedimentos (id, nome) VALUES (1, 'Consulta')");
    // With no insurers there is nothing to price, so precos is an empty array, not null.
    EXPECT_EQ(client.get("/api/procedimentos/detalhes/1").body,
              R"({"dados":{"codigo_tuss":null,"id":1,"nome":"Consulta","repasse":0.0,)"
              R"("tempo_padrao":30,"valor_padrao":0.0},"precos":[]})"
              "\n");

    run("INSERT INTO convenios (id, nome) VALUES (1, 'Unimed'), (2, 'Amil'), (3, 'bradesco')");
    // Unlike the matrix save, the full save does not merge repeated insurers: both 100 and 120 are
    // stored for insurer 1.
    auto reply = client.post_json(
        "/api/procedimentos/salvar_completo",
        {{"id", 1},
         {"nome", "Consulta"},
         {"precos_lista",
          {{{"convenio_id", 1}, {"valor", 100}}, {{"convenio_id", 1}, {"valor", 120}}}}});
    ASSERT_EQ(reply.status, 200);
    // Ordered by insurer name only: the two Unimed rows may come in either order.
    const Json precos = client.get("/api/procedimentos/detalhes/1").json()["precos"];
    // Three insurers give four entries, because Unimed appears once for each of its two prices.
    // The indexes used below depend on this size.
    ASSERT_EQ(precos.size(), 4u) << precos.dump();
    EXPECT_EQ(answer_json(precos[0]), R"({"convenio_id":2,"convenio_nome":"Amil","valor":null})"
                                      "\n");
    std::vector<std::string> unimed{answer_json(precos[1]), answer_json(precos[2])};
    std::sort(unimed.begin(), unimed.end());
    EXPECT_EQ(unimed, (std::vector<std::string>{
                          R"({"convenio_id":1,"convenio_nome":"Unimed","valor":100.0})"
                          "\n",
                          R"({"convenio_id":1,"convenio_nome":"Unimed","valor":120.0})"
                          "\n"}));
    // Small letters sort after capitals, so bradesco comes after Unimed.
    EXPECT_EQ(answer_json(precos[3]), R"({"convenio_id":3,"convenio_nome":"bradesco","valor":null})"
                                      "\n");
    // The map holds one value per key, so of the two prices under "1_1" only the later, 120,
    // shows.
    EXPECT_EQ(client.get("/api/matriz_precos").json()["mapa"], Json({{"1_1", 120.0}}));
}

// Asking for a procedure that does not exist used to crash with the 500 page.
TEST_F(ProceduresTest, DetailsOfAMissingProcedureAreNotFound) {
    auto reply = client.get("/api/procedimentos/detalhes/5");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"erro\":\"Procedimento n\\u00e3o encontrado\"}\n");
    // An id that is not a number also gives 404.
    EXPECT_EQ(client.get("/api/procedimentos/detalhes/x").status, 404);
}

TEST_F(ProceduresTest, MatrixKeysJoinProcedureAndInsurerIdsAndOutliveDeletes) {
    // The two ids of each pair differ, so a key built the wrong way round would show: procedure 12
    // with insurer 3 must read "12_3", not "3_12".
    run("INSERT INTO convenios (id, nome) VALUES (3, 'Unimed'), (4, 'Amil')");
    run("INSERT INTO procedimentos (id, nome, codigo_tuss) VALUES (12, 'Consulta', '101'), "
        "(2, 'Exame', NULL)");
    run("INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) VALUES "
        "(12, 3, 80.5), (2, 4, 30)");
    // Insurer 4 has no patients, so the delete goes through and leaves its price for procedure 2
    // behind.
    auto reply = client.del("/api/auxiliares/convenios/deletar/4");
    ASSERT_EQ(reply.status, 200);

    // The deleted insurer is gone from convs, but its price stays in mapa as "2_4". Procedures
    // come by name, so Consulta with id 12 precedes Exame with id 2.
    EXPECT_EQ(client.get("/api/matriz_precos").body,
              R"({"convs":[{"id":3,"nome":"Unimed"}],"mapa":{"12_3":80.5,"2_4":30.0},)"
              R"("procs":[{"codigo_tuss":"101","id":12,"nome":"Consulta"},)"
              R"({"codigo_tuss":null,"id":2,"nome":"Exame"}]})"
              "\n");
    // The details are built from the insurers that exist, so the leftover price of 30 does not
    // show and Unimed appears with null.
    EXPECT_EQ(answer_json(client.get("/api/procedimentos/detalhes/2").json()["precos"]),
              R"([{"convenio_id":3,"convenio_nome":"Unimed","valor":null}])"
              "\n");
}

}  // namespace
}  // namespace tavolin::registries
