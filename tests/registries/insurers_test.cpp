/*
 * Exercises the insurer routes: one save route that creates or updates depending on the id in the
 * body, the list, and a delete with rules of its own. Creation tests for a taken name and then for
 * a taken CNPJ, while an update skips both tests but needs an existing row. Tests seed convenios
 * by SQL, post a body, and compare the reply and the table. Where a request must fail, a snapshot
 * taken before it has to equal one taken after.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

using InsurersTest = testing::RouteTest;

TEST_F(InsurersTest, CreationStoresValuesAsSentAndDefaultsOnlyForAbsentKeys) {
    // No prazo key at all, so the term becomes 30, as the list below shows for id 1.
    ASSERT_EQ(client.post_json("/api/convenios/salvar", {{"nome", "Unimed"}}).status, 200);
    // An explicit null counts as sent: the term stays null and does not fall back to 30.
    ASSERT_EQ(
        client.post_json("/api/convenios/salvar", {{"nome", "Amil"}, {"prazo", nullptr}}).status,
        200);
    // The text "45" is listed as the number 45, while " 123 " keeps its spaces. The key tabela
    // fills arquivo_tabela, and tabela_precos stays null.
    ASSERT_EQ(
        client
            .post_json(
                "/api/convenios/salvar",
                {{"nome", "Bradesco"}, {"prazo", "45"}, {"ans", " 123 "}, {"tabela", "tabela.pdf"}})
            .status,
        200);
    // Rows come by name, not by id: Amil 2, Bradesco 3, Unimed 1.
    EXPECT_EQ(client.get("/api/convenios").body,
              R"([{"arquivo_tabela":null,"cnpj":null,"email":null,"id":2,"nome":"Amil",)"
              R"("prazo_pagamento":null,"registro_ans":null,"site":null,"tabela_precos":null,)"
              R"("telefone":null},)"
              R"({"arquivo_tabela":"tabela.pdf","cnpj":null,"email":null,"id":3,"nome":"Bradesco",)"
              R"("prazo_pagamento":45,"registro_ans":" 123 ","site":null,"tabela_precos":null,)"
              R"("telefone":null},)"
              R"({"arquivo_tabela":null,"cnpj":null,"email":null,"id":1,"nome":"Unimed",)"
              R"("prazo_pagamento":30,"registro_ans":null,"site":null,"tabela_precos":null,)"
              R"("telefone":null}])"
              "\n");
}

TEST_F(InsurersTest, CreationTestsTheNameFirstThenLongCnpjs) {
    // The last three rows probe the length limit. 'ÁÉÍÓÚÇ' has six characters and 'ÁÉÍÓÚ' five,
    // but the latter takes ten bytes in UTF-8, so counting bytes would wrongly treat it as long.
    run("INSERT INTO convenios (nome, cnpj) VALUES ('Unimed', '12.345.678/0001-90'), "
        "('Curto', '12345'), ('Acentos', 'ÁÉÍÓÚÇ'), ('Cinco', 'ÁÉÍÓÚ')");
    const char* const name_taken = "Já existe um convênio com esse nome!";
    const char* const cnpj_taken = "CNPJ já cadastrado!";
    // An id of 0 or "" means creation, just like no id. Names and CNPJs are compared exactly, so
    // case, a trailing blank or other punctuation makes them different. A CNPJ of five characters
    // may repeat, one of six may not, and when both name and CNPJ are taken the name's message is
    // given.
    struct Case {
        const char* name;
        Json body;
        const char* erro;  // nullptr: created
    } cases[] = {
        {"same name", {{"nome", "Unimed"}}, name_taken},
        {"same name, id 0", {{"id", 0}, {"nome", "Unimed"}}, name_taken},
        {"same name, id empty", {{"id", ""}, {"nome", "Unimed"}}, name_taken},
        {"other letter case", {{"nome", "unimed"}}, nullptr},
        {"trailing blank", {{"nome", "Unimed "}}, nullptr},
        {"name and CNPJ repeated",
         {{"nome", "Unimed"}, {"cnpj", "12.345.678/0001-90"}},
         name_taken},
        {"long CNPJ repeated", {{"nome", "Outro"}, {"cnpj", "12.345.678/0001-90"}}, cnpj_taken},
        {"CNPJ in other punctuation", {{"nome", "Outro"}, {"cnpj", "12345678000190"}}, nullptr},
        {"five-character CNPJ repeated", {{"nome", "Outro"}, {"cnpj", "12345"}}, nullptr},
        {"six accented characters repeated", {{"nome", "Outro"}, {"cnpj", "ÁÉÍÓÚÇ"}}, cnpj_taken},
        {"five accented characters repeated", {{"nome", "Outro"}, {"cnpj", "ÁÉÍÓÚ"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = snapshot("convenios");
        auto reply = client.post_json("/api/convenios/salvar", c.body);
        if (c.erro) {
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
            EXPECT_EQ(snapshot("convenios"), before);
        } else {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.json(), Json({{"msg", "Ok"}}));
            // The name must be stored as sent, including the trailing blank of "Unimed ".
            EXPECT_EQ(scalar("SELECT nome FROM convenios ORDER BY id DESC LIMIT 1"),
                      c.body["nome"]);
            // Removes the row just created, so the next case meets the four seeded rows again.
            // Without this the second "Outro" would be refused for its name before its CNPJ was
            // looked at.
            run("DELETE FROM convenios WHERE id=(SELECT max(id) FROM convenios)");
        }
    }
}

TEST_F(InsurersTest, AnEmptyNameIsTestedLikeAnyOther) {
    // Unlike the generic auxiliary save, this route accepts an empty name once. The second attempt
    // is refused as a duplicate, which leaves one row.
    EXPECT_EQ(client.post_json("/api/convenios/salvar", {{"nome", ""}}).status, 200);
    auto reply = client.post_json("/api/convenios/salvar", {{"nome", ""}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(scalar("SELECT count(*) FROM convenios"), 1);
}

TEST_F(InsurersTest, BadCreationsFailWithoutStoring) {
    run("INSERT INTO convenios (nome) VALUES ('Unimed')");
    const std::string before = snapshot("convenios");
    // The bodies are an object without nome, a CNPJ given as a number, one given as a boolean, and
    // an array in place of an object. All end in 500, and the snapshot shows that none stored a
    // row.
    for (const char* body : {R"({"cnpj": "12345678"})", R"({"nome": "X", "cnpj": 1234567})",
                             R"({"nome": "X", "cnpj": true})", R"(["nome"])"}) {
        auto reply = client.send("POST", "/api/convenios/salvar", body, "application/json");
        EXPECT_EQ(reply.status, 500) << body;
    }
    EXPECT_EQ(snapshot("convenios"), before);
}

TEST_F(InsurersTest, UpdateOverwritesEveryColumnWithoutDuplicateTests) {
    run("INSERT INTO convenios (id, nome, cnpj, prazo_pagamento, telefone, tabela_precos) VALUES "
        "(1, 'Unimed', '11.111.111/0001-11', 60, '5555', 'tabela antiga'), "
        "(2, 'Amil', '22.222.222/0001-22', 15, NULL, NULL)");
    // The id may be text: "2" finds row 2. Insurer 1 still holds this name and CNPJ at this point,
    // so a creation would be refused, but the update goes through. The order matters, as the next
    // request renames insurer 1.
    auto reply = client.post_json(
        "/api/convenios/salvar", {{"id", "2"}, {"nome", "Unimed"}, {"cnpj", "11.111.111/0001-11"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), Json({{"msg", "Ok"}}));
    // Only the name is sent, so cnpj and telefone turn null and the term goes from 60 to the
    // default 30. Callers must send all the values they want to keep. tabela_precos still reads
    // 'tabela antiga', as this save does not write it.
    reply = client.post_json("/api/convenios/salvar", {{"id", 1}, {"nome", "Unimed Sul"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(answer_json(Json(query("SELECT id, nome, cnpj, prazo_pagamento, telefone, "
                                     "tabela_precos FROM convenios ORDER BY id"))),
              R"([{"cnpj":null,"id":1,"nome":"Unimed Sul","prazo_pagamento":30,"tabela_precos":)"
              R"("tabela antiga","telefone":null},{"cnpj":"11.111.111/0001-11","id":2,"nome":)"
              R"("Unimed","prazo_pagamento":30,"tabela_precos":null,"telefone":null}])"
              "\n");
}

// An update of an id that no row has used to answer "Ok" and store nothing.
TEST_F(InsurersTest, UpdateOfAMissingIdIsNotFound) {
    run("INSERT INTO convenios (id, nome) VALUES (1, 'Unimed')");
    const std::string before = snapshot("convenios");
    auto reply = client.post_json("/api/convenios/salvar", {{"id", 9}, {"nome", "Nova"}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"erro\":\"Conv\\u00eanio n\\u00e3o encontrado\"}\n");
    // Neither a new row 9 nor a change to row 1 is allowed.
    EXPECT_EQ(snapshot("convenios"), before);
}

// The insurer delete shares its path shape with the generic auxiliary delete, which would
// answer "Ok" and delete: the refusal shows that the fixed segment won.
TEST_F(InsurersTest, DeleteIsRefusedWhileAnyPatientUsesTheInsurer) {
    run("INSERT INTO convenios (id, nome) VALUES (1, 'Unimed'), (2, 'Amil')");
    // The patient is inactive (ativo 0) and still blocks the delete.
    run("INSERT INTO pacientes (nome, convenio_id, ativo) VALUES ('Arquivado', 1, 0)");
    // Insurer 2 has a price but no patient; a price alone does not block the delete.
    run("INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) VALUES (1, 2, 80)");

    auto reply = client.del("/api/auxiliares/convenios/deletar/1");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(
        reply.json(),
        Json({{"erro", "Não é possível excluir: Existem pacientes vinculados a este convênio."}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM convenios WHERE id=1"), 1);

    // Id 99 has no row and gets the same success reply as a real delete. The message also differs
    // from the "Ok" of the generic route.
    for (const char* path :
         {"/api/auxiliares/convenios/deletar/2", "/api/auxiliares/convenios/deletar/99"}) {
        reply = client.del(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.json(), Json({{"msg", "Convênio excluído"}})) << path;
    }
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM convenios"), "1");
    // The price of insurer 2 outlives it, so code that reads prices must cope with insurer ids
    // that no longer exist.
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimento_precos WHERE convenio_id=2"), 1);
}

}  // namespace
}  // namespace tavolin::registries
