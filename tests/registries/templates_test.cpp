/*
 * Checks the document templates: listing by kind, creating, updating and deleting. Most tests
 * start from the same three templates and compare either the listed ids or a snapshot of the
 * table. New templates are expected to get the ids after 3.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

class TemplatesTest : public testing::RouteTest {
  protected:
    void three_templates() {
        run("INSERT INTO modelos_documentos (id, nome, tipo, conteudo) VALUES "
            "(1, 'Receita simples', 'receita', 'Uso oral'), (2, 'Atestado', 'atestado', 'Atesto'), "
            "(3, 'Receita azul', 'Receita', 'Controlada')");
    }
    // Joins the ids in the order of the reply, so "123" pins both content and order. This is only
    // unambiguous while every id has one digit.
    std::string ids(const std::string& path) {
        std::string out;
        for (const Json& row : client.get(path).json()) out += std::to_string(row["id"].get<int>());
        return out;
    }
};

// An empty tipo means no filter. Otherwise upper and lower case matter: receita finds 1, Receita
// finds 3 and RECEITA finds nothing. When the key is repeated, the first value counts.
TEST_F(TemplatesTest, ListFiltersByTheExactKind) {
    three_templates();
    EXPECT_EQ(ids("/api/modelos"), "123");
    EXPECT_EQ(ids("/api/modelos?tipo="), "123");
    EXPECT_EQ(ids("/api/modelos?tipo=receita"), "1");
    EXPECT_EQ(ids("/api/modelos?tipo=Receita"), "3");
    EXPECT_EQ(ids("/api/modelos?tipo=RECEITA"), "");
    EXPECT_EQ(ids("/api/modelos?tipo=atestado&tipo=receita"), "2");
    EXPECT_EQ(client.get("/api/modelos?tipo=atestado").body,
              R"([{"conteudo":"Atesto","id":2,"nome":"Atestado","tipo":"atestado"}])"
              "\n");
}

TEST_F(TemplatesTest, SaveCreatesOrUpdatesNameAndTextKeepingTheKind) {
    three_templates();
    // An id of 0, an empty id and a missing id all mean a new template, which gives the ids 4, 5
    // and 6 below.
    struct Case {
        Json body;
    } creations[] = {
        {{{"id", 0}, {"tipo", "laudo"}, {"nome", "Laudo"}, {"conteudo", "Texto"}}},
        {{{"id", ""}, {"tipo", "laudo"}, {"nome", "Laudo"}, {"conteudo", "Texto"}}},
        {{{"tipo", "laudo"}, {"nome", "Laudo"}, {"conteudo", "Texto"}}},
    };
    for (const auto& c : creations) {
        auto reply = client.post_json("/api/modelos/salvar", c.body);
        EXPECT_EQ(reply.status, 200) << c.body.dump();
        EXPECT_EQ(reply.json(), Json({{"msg", "Modelo salvo"}}));
    }
    EXPECT_EQ(ids("/api/modelos?tipo=laudo"), "456");

    // The id may be a text. The kind sent here is ignored, so template 1 stays a receita, while a
    // null conteudo does replace the old text.
    auto reply = client.post_json(
        "/api/modelos/salvar",
        {{"id", "1"}, {"tipo", "atestado"}, {"nome", "Receita nova"}, {"conteudo", nullptr}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(answer_json(Json(query("SELECT * FROM modelos_documentos WHERE id=1"))),
              R"([{"conteudo":null,"id":1,"nome":"Receita nova","tipo":"receita"}])"
              "\n");
}

TEST_F(TemplatesTest, IncompleteSavesStoreNothing) {
    three_templates();
    const std::string before = snapshot("modelos_documentos");
    // In turn: no conteudo, an update without nome, a list as the kind, and a list whose items
    // merely spell the required keys.
    for (const char* body :
         {R"({"tipo": "laudo", "nome": "Laudo"})", R"({"id": 1, "conteudo": "Sem nome"})",
          R"({"tipo": ["x"], "nome": "Laudo", "conteudo": "T"})",
          R"(["tipo", "nome", "conteudo"])"}) {
        EXPECT_EQ(client.send("POST", "/api/modelos/salvar", body, "application/json").status, 500)
            << body;
    }
    EXPECT_EQ(snapshot("modelos_documentos"), before);
}

// An update of an id that no row has used to answer "Modelo salvo" and store nothing.
TEST_F(TemplatesTest, UpdateOfAMissingIdIsNotFound) {
    three_templates();
    const std::string before = snapshot("modelos_documentos");
    // The body is complete, so the 404 can only come from id 40.
    auto reply = client.post_json(
        "/api/modelos/salvar", {{"id", 40}, {"tipo", "laudo"}, {"nome", "X"}, {"conteudo", "Y"}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"erro\":\"Modelo n\\u00e3o encontrado\"}\n");
    EXPECT_EQ(snapshot("modelos_documentos"), before);
}

TEST_F(TemplatesTest, DeleteAnswersTheSameWhetherOrNotTheTemplateExists) {
    three_templates();
    // The same path twice on purpose: the first request deletes template 2 and the second finds
    // nothing to delete.
    for (const char* path : {"/api/modelos/deletar/2", "/api/modelos/deletar/2"}) {
        auto reply = client.del(path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json(), Json({{"msg", "Deletado"}}));
    }
    EXPECT_EQ(ids("/api/modelos"), "13");
}

}  // namespace
}  // namespace tavolin::registries
