/*
 * Drives the generic list, save and delete routes under /api/auxiliares over HTTP, with the table
 * name taken from the path, and checks the effect with direct SQL. A test seeds rows with run,
 * sends requests through client, then compares the reply and the stored rows, using snapshot where
 * nothing may change. Expected ids count from 1 and seeds use fixed ids, so the tables a test
 * fills must start out empty. Requests inside one test share the same tables, and later steps
 * often build on earlier ones.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

using AuxiliariesTest = testing::RouteTest;

TEST_F(AuxiliariesTest, OnlyTheFourTablesAreReachedAndOthersTouchNothing) {
    // Both rows have id 1, the id the loop deletes, so a table name that got through would have a
    // row to lose.
    run("INSERT INTO salas (id, nome) VALUES (1, 'Sala 1')");
    run("INSERT INTO pacientes (id, nome) VALUES (1, 'Maria')");
    const std::string salas = snapshot("salas");
    const std::string pacientes = snapshot("pacientes");
    const std::string usuarios = snapshot("usuarios");
    // "Salas" differs from an accepted name only in its capital, so names must match exactly. The
    // percent-encoded entry decodes to a name with a semicolon and blanks in it.
    for (const char* t : {"pacientes", "usuarios", "Salas", "salas%3BDROP%20TABLE%20salas",
                          "salas;DROP", "modelos_documentos"}) {
        SCOPED_TRACE(t);
        const std::string base = std::string("/api/auxiliares/") + t;
        // Reading an unlisted name is no error: it answers 200 with an empty array, even for
        // pacientes, which has a row. The save and the delete below answer 400 with an erro key.
        auto reply = client.get(base);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "[]\n");
        reply = client.post_json(base + "/salvar", {{"nome", "Nova"}});
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.json().contains("erro"));
        reply = client.del(base + "/deletar/1");
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.json().contains("erro"));
    }
    // These run once after the loop, outside the trace, so a failure here does not tell which name
    // caused the change.
    EXPECT_EQ(snapshot("salas"), salas);
    EXPECT_EQ(snapshot("pacientes"), pacientes);
    EXPECT_EQ(snapshot("usuarios"), usuarios);
}

TEST_F(AuxiliariesTest, ListsWholeRowsInByteOrderOfTheName) {
    // Ids follow this order: pediatria 1, Ética 2, the null name 3, Cardiologia 4, Zoologia 5. By
    // bytes the list comes out as 3, 4, 5, 1, 2: null sorts first, capitals C and Z come before
    // the small p, and É starts with byte 0xC3 in UTF-8, after all ASCII letters.
    run("INSERT INTO especialidades (nome) VALUES ('pediatria'), ('Ética'), (NULL), "
        "('Cardiologia'), ('Zoologia')");
    auto reply = client.get("/api/auxiliares/especialidades");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              R"([{"id":3,"nome":null},{"id":4,"nome":"Cardiologia"},{"id":5,"nome":"Zoologia"},)"
              R"({"id":1,"nome":"pediatria"},{"id":2,"nome":"\u00c9tica"}])"
              "\n");
    // A table with more columns shows that the list returns the whole row, not just id and nome.
    run("INSERT INTO procedimentos (nome) VALUES ('Consulta')");
    EXPECT_EQ(client.get("/api/auxiliares/procedimentos").body,
              R"([{"codigo_tuss":null,"id":1,"nome":"Consulta","repasse":0.0,"tempo_padrao":30,)"
              R"("valor_padrao":0.0}])"
              "\n");
}

TEST_F(AuxiliariesTest, NamesAreStrippedOfUnicodeSpaceAndTestedForDuplicates) {
    // Stored by SQL, so the outer spaces stay. The duplicate test compares the stripped new name
    // with the stored text as it is, which is why "Sala X" is accepted further down.
    run("INSERT INTO salas (nome) VALUES (' Sala X ')");
    // The cases run in order on one table: "the same name again" is refused only because the first
    // case has stored "Sala 1". Moving or removing a case can change the result of a later one.
    struct Case {
        const char* name;
        Json nome;
        const char* erro;  // nullptr: stored as `stored`
        const char* stored;
    } cases[] = {
        {"blanks and a tab around", " Sala 1 \t", nullptr, "Sala 1"},
        {"no-break and ideographic spaces", "\u00a0Sala 2\u3000\n", nullptr, "Sala 2"},
        {"the same name again", "Sala 1", "Item já cadastrado!", nullptr},
        {"the same name with spaces around", "  Sala 1\u2003", "Item já cadastrado!", nullptr},
        {"other capitals", "sala 1", nullptr, "sala 1"},
        {"a name another route stored with spaces", "Sala X", nullptr, "Sala X"},
        {"spaces only", " \u00a0\t ", "O nome não pode estar vazio", nullptr},
        {"empty", "", "O nome não pode estar vazio", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because accepted cases keep adding rows.
        const std::string before = snapshot("salas");
        auto reply = client.post_json("/api/auxiliares/salas/salvar", {{"nome", c.nome}});
        if (c.erro) {
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
            EXPECT_EQ(snapshot("salas"), before);
        } else {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.json(), Json({{"msg", "Ok"}}));
            // The highest id belongs to the row just saved, so this reads the name after
            // stripping.
            EXPECT_EQ(scalar("SELECT nome FROM salas ORDER BY id DESC LIMIT 1"), c.stored);
        }
    }
}

TEST_F(AuxiliariesTest, BodiesWithoutAUsableNameAreRefused) {
    // The 400 cases are empty values and bodies without nome. The 500 cases are a name that is not
    // text, a bare 7 or true, and an array or string that holds the word nome without being an
    // object.
    struct Case {
        const char* body;
        int status;
    } cases[] = {
        {"{}", 400},
        {R"({"outro": "Sala"})", 400},
        {"null", 400},
        {"[]", 400},
        {"0", 400},
        {R"("")", 400},
        {R"(["sala"])", 400},
        {R"({"nome": 5})", 500},
        {R"({"nome": null})", 500},
        {"7", 500},
        {"true", 500},
        {R"(["nome"])", 500},
        {R"("nome")", 500},
    };
    for (const auto& c : cases) {
        // The body is sent as raw text with its content type given, so each case arrives exactly
        // as written in the table.
        auto reply =
            client.send("POST", "/api/auxiliares/salas/salvar", c.body, "application/json");
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.status == 400) {
            // Only the 400 replies have their text checked; for a 500 the status is enough.
            EXPECT_EQ(reply.body, "{\"erro\":\"Nome \\u00e9 obrigat\\u00f3rio\"}\n") << c.body;
        }
    }
    // Checked once at the end: no case, whether 400 or 500, may have left a row behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM salas"), 0);
}

TEST_F(AuxiliariesTest, SavedProceduresAndInsurersTakeTheirColumnDefaults) {
    // ASSERT rather than EXPECT, since the queries below make sense only if both rows were stored.
    ASSERT_EQ(
        client.post_json("/api/auxiliares/procedimentos/salvar", {{"nome", "Consulta"}}).status,
        200);
    ASSERT_EQ(client.post_json("/api/auxiliares/convenios/salvar", {{"nome", "Unimed"}}).status,
              200);
    EXPECT_EQ(answer_json(Json(query("SELECT * FROM procedimentos"))),
              R"([{"codigo_tuss":null,"id":1,"nome":"Consulta","repasse":0.0,"tempo_padrao":30,)"
              R"("valor_padrao":0.0}])"
              "\n");
    // Saving a procedure by its name alone creates no price rows.
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimento_precos"), 0);
    // prazo_pagamento is null here because this route sends only the name. Creating an insurer
    // through /api/convenios/salvar without prazo stores 30 instead.
    EXPECT_EQ(answer_json(Json(query("SELECT * FROM convenios"))),
              R"([{"arquivo_tabela":null,"cnpj":null,"email":null,"id":1,"nome":"Unimed",)"
              R"("prazo_pagamento":null,"registro_ans":null,"site":null,"tabela_precos":null,)"
              R"("telefone":null}])"
              "\n");
}

TEST_F(AuxiliariesTest, DeleteRemovesTheRowAndLeavesWhatNamesIt) {
    // Speciality 1 is used by a professional and procedure 1 by a price, so two of the deletes
    // below hit rows that others point to.
    run("INSERT INTO especialidades (id, nome) VALUES (1, 'Cardiologia'), (2, 'Pediatria')");
    run("INSERT INTO profissionais (nome, especialidade_id) VALUES ('Ana', 1)");
    run("INSERT INTO procedimentos (id, nome) VALUES (1, 'Consulta')");
    run("INSERT INTO procedimento_precos (procedimento_id, convenio_id, valor) VALUES (1, 1, 50)");
    // No row has id 99 in salas, yet that delete answers "Ok" like the others.
    for (const char* path :
         {"/api/auxiliares/especialidades/deletar/1", "/api/auxiliares/salas/deletar/99",
          "/api/auxiliares/procedimentos/deletar/1"}) {
        auto reply = client.del(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.json(), Json({{"msg", "Ok"}})) << path;
    }
    EXPECT_EQ(scalar("SELECT group_concat(nome) FROM especialidades"), "Pediatria");
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimentos"), 0);
    // The price still names procedure 1, which is gone: the delete does not cascade.
    EXPECT_EQ(scalar("SELECT count(*) FROM procedimento_precos"), 1);
    // The professional keeps especialidade_id 1, but with no such speciality left esp_nome comes
    // back null instead of the professional dropping out of the list.
    Json professional = client.get("/api/profissionais").json()[0];
    EXPECT_EQ(professional["especialidade_id"], 1);
    EXPECT_TRUE(professional["esp_nome"].is_null());
}

}  // namespace
}  // namespace tavolin::registries
