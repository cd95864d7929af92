/*
 * Exercises the routes that save, list and remove professionals, checking both the HTTP reply and
 * what is left in the profissionais table. A test usually prepares rows with direct SQL, sends
 * requests through the fixture's client, and reads the result back with row, scalar or snapshot.
 * Refused requests are checked against the table as well, by a row count or by equal snapshots
 * before and after. Several replies are compared as raw text, so key order, escapes and the final
 * newline count too. Tests that read row(1) after a save rely on the table starting empty.
 */
#include <string>
#include <vector>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

class ProfessionalsTest : public testing::RouteTest {
  protected:
    // Returns the whole row keyed by column name, or a null Json when the id does not exist, since
    // front() on an empty result would be undefined.
    Json row(std::int64_t id) {
        Rows rows = query("SELECT * FROM profissionais WHERE id=?", {id});
        return rows.empty() ? Json() : rows.front();
    }
    // Active: 1 "111", 3 "333", 5 "444". Inactivated: 2 "222", and 4 "444", whose CPF
    // professional 5 took afterwards.
    void cpf_holders() {
        // The fixed ids are inserted anew on each call, so the rows of the previous case have to
        // go first.
        run("DELETE FROM profissionais");
        run("INSERT INTO profissionais (id, nome, cpf, ativo) VALUES (1, 'Ana', '111', 1), "
            "(2, 'Bia', '222', 0), (3, 'Caio', '333', 1), (4, 'Eva', '444', 0), "
            "(5, 'Duda', '444', 1)");
    }
};

// Compares the entire row, so a new column or a changed default fails here. Omitted fields do not
// all behave alike: foto becomes an empty text, email stays null, and the address, bank data and
// availability hold the JSON texts {} and [].
TEST_F(ProfessionalsTest, SaveWithOnlyANameStoresTheDefaults) {
    auto reply = client.post_json("/api/profissionais/salvar", {{"nome", "Ana"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Salvo\"}\n");
    EXPECT_EQ(answer_json(row(1)),
              R"({"assinatura_path":"","ativo":1,"bio":null,"comissao":0.0,"cor_agenda":"#10B981",)"
              R"("cpf":null,"crm":null,"dados_bancarios":"{}","data_nascimento":null,)"
              R"("disponibilidade":"[]","email":null,"endereco":"{}","especialidade_id":null,)"
              R"("foto":"","id":1,"nome":"Ana","telefone":null,"valor_padrao":0.0})"
              "\n");
}

// A key sent as null differs from a missing key: it suppresses the default. Plain columns then
// hold SQL NULL, while the three JSON columns hold the four-character text "null", which is why
// the two groups are checked differently. Request keys and columns differ in name: cor goes to
// cor_agenda, banco to dados_bancarios, dias to disponibilidade.
TEST_F(ProfessionalsTest, PresentNullsStoreNullAndJsonNullText) {
    Json body = {{"nome", "Ana"},    {"cor", nullptr},  {"comissao", nullptr},
                 {"ativo", nullptr}, {"foto", nullptr}, {"endereco", nullptr},
                 {"banco", nullptr}, {"dias", nullptr}, {"valor_padrao", nullptr}};
    ASSERT_EQ(client.post_json("/api/profissionais/salvar", body).status, 200);
    Json stored = row(1);
    for (const char* column : {"cor_agenda", "comissao", "ativo", "foto", "valor_padrao"}) {
        EXPECT_TRUE(stored[column].is_null()) << column;
    }
    EXPECT_EQ(stored["endereco"], "null");
    EXPECT_EQ(stored["dados_bancarios"], "null");
    EXPECT_EQ(stored["disponibilidade"], "null");
}

TEST_F(ProfessionalsTest, EmptyNamesAreRefusedBeforeAnythingIsStored) {
    // Null, empty text, zero, false and an empty array all count as no name, and so does the
    // missing key tried after the loop.
    for (const Json& nome : {Json(), Json(""), Json(0), Json(false), Json::array()}) {
        Json body = {{"nome", nome}, {"cpf", "999"}};
        auto reply = client.post_json("/api/profissionais/salvar", body);
        EXPECT_EQ(reply.status, 400) << nome.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Nome \\u00e9 obrigat\\u00f3rio\"}\n");
    }
    EXPECT_EQ(client.post_json("/api/profissionais/salvar", {{"cpf", "999"}}).status, 400);
    EXPECT_EQ(scalar("SELECT count(*) FROM profissionais"), 0);

    // Blanks are not an empty name: the three spaces are accepted and stored untrimmed.
    ASSERT_EQ(client.post_json("/api/profissionais/salvar", {{"nome", "   "}}).status, 200);
    EXPECT_EQ(scalar("SELECT nome FROM profissionais"), "   ");
}

// A CPF is taken only if another active row has exactly the same text, so "1.1.1" does not clash
// with "111". The row being updated is left out by the text of its id: 1 and "1" both match row 1,
// while "01" and 1.0 do not, so Ana's own CPF then counts as taken.
TEST_F(ProfessionalsTest, CpfIsUniqueAmongActiveProfessionalsOnly) {
    const char* const taken = "CPF já cadastrado para outro profissional!";
    struct Case {
        const char* name;
        Json body;
        int status;
    } cases[] = {
        {"new with an active CPF", {{"nome", "Novo"}, {"cpf", "111"}}, 400},
        {"new with an inactivated CPF", {{"nome", "Novo"}, {"cpf", "222"}}, 200},
        {"new with an empty CPF", {{"nome", "Novo"}, {"cpf", ""}}, 200},
        {"update keeping its CPF, id a number", {{"id", 1}, {"nome", "Ana"}, {"cpf", "111"}}, 200},
        {"update keeping its CPF, id a text", {{"id", "1"}, {"nome", "Ana"}, {"cpf", "111"}}, 200},
        {"id text with a leading zero", {{"id", "01"}, {"nome", "Ana"}, {"cpf", "111"}}, 400},
        {"id with a fraction part", {{"id", 1.0}, {"nome", "Ana"}, {"cpf", "111"}}, 400},
        {"update taking another active CPF", {{"id", 3}, {"nome", "Caio"}, {"cpf", "111"}}, 400},
        {"reactivating with its CPF now held by another",
         {{"id", 4}, {"nome", "Eva"}, {"cpf", "444"}},
         400},
        {"same digits, other punctuation", {{"nome", "Novo"}, {"cpf", "1.1.1"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpf_holders();
        // Taken after the rows are reset, so the comparison below sees only the effect of this
        // request.
        const std::string before = snapshot("profissionais");
        auto reply = client.post_json("/api/profissionais/salvar", c.body);
        ASSERT_EQ(reply.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(reply.json(), Json({{"erro", taken}}));
            EXPECT_EQ(snapshot("profissionais"), before);
        } else {
            // The two updates that resend row 1's own name and CPF must change the table as well;
            // the difference comes from columns the fixture left out, which the save fills with
            // its defaults.
            EXPECT_NE(snapshot("profissionais"), before);
        }
    }
}

// The stored text keeps the order of the keys sent, puts a space after each colon and comma, and
// escapes non-ASCII characters. A character above U+FFFF becomes a surrogate pair: U+1F600 less
// 0x10000 is 0xF600, whose high bits 0x3D give d83d and low bits 0x200 give de00.
TEST_F(ProfessionalsTest, JsonColumnsAreStoredEscapedAndAnsweredAsStored) {
    const Json body = parse_json(R"({"nome": "Ana",
        "endereco": {"rua": "Rua São João", "cidade": "Ribeirão", "n": 12},
        "banco": {"banco": "Itaú", "pix": "😀"},
        "dias": [{"dia": "Terça", "inicio": "08:00"}, "sáb"]})");
    ASSERT_EQ(client.post_json("/api/profissionais/salvar", body).status, 200);
    Json stored = row(1);
    const std::string endereco =
        R"({"rua": "Rua S\u00e3o Jo\u00e3o", "cidade": "Ribeir\u00e3o", "n": 12})";
    EXPECT_EQ(stored["endereco"], endereco);
    EXPECT_EQ(stored["dados_bancarios"], R"({"banco": "Ita\u00fa", "pix": "\ud83d\ude00"})");
    EXPECT_EQ(stored["disponibilidade"],
              R"([{"dia": "Ter\u00e7a", "inicio": "08:00"}, "s\u00e1b"])");

    auto reply = client.get("/api/profissionais");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("endereco":"{\"rua\": \"Rua S\\u00e3o Jo\\u00e3o\", )"),
              std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.json()[0]["endereco"], endereco);
    EXPECT_EQ(client.get("/api/profissionais/publico").json()[0]["endereco"], endereco);
}

// Regression: whole numbers beyond 64 bits were stored as reals.
TEST_F(ProfessionalsTest, JsonColumnsKeepTheDigitsOfLongNumbers) {
    const char* body = R"({"nome": "Ana", "endereco": {"cep": 123456789012345678901},
        "banco": {"conta": -98765432109876543210}, "dias": [12345678901234567890123]})";
    // Sent as raw text, so no Json value in the test can alter the digits on the way. The numbers
    // have 21, 20 and 23 digits and do not fit 64 bits; a double would keep only about 17 of them.
    ASSERT_EQ(client.send("POST", "/api/profissionais/salvar", body, "application/json").status,
              200);
    const Json stored = row(1);
    EXPECT_EQ(stored["endereco"], R"({"cep": 123456789012345678901})");
    EXPECT_EQ(stored["dados_bancarios"], R"({"conta": -98765432109876543210})");
    EXPECT_EQ(stored["disponibilidade"], "[12345678901234567890123]");
}

// An update is not a partial edit: columns whose keys are missing go back to their defaults. Here
// that clears the CPF and the CRM, resets the colour, and makes an inactive professional active
// again.
TEST_F(ProfessionalsTest, UpdateRewritesEveryColumnWithItsDefault) {
    run("INSERT INTO profissionais (id, nome, cpf, cor_agenda, ativo, crm) "
        "VALUES (5, 'Ana', '111', '#000000', 0, 'CRM 1')");
    ASSERT_EQ(client.post_json("/api/profissionais/salvar", {{"id", 5}, {"nome", "Ana B"}}).status,
              200);
    Json stored = row(5);
    EXPECT_EQ(stored["nome"], "Ana B");
    EXPECT_EQ(stored["ativo"], 1);
    EXPECT_EQ(stored["cor_agenda"], "#10B981");
    EXPECT_TRUE(stored["cpf"].is_null());
    EXPECT_TRUE(stored["crm"].is_null());
}

// A commission was stored as sent, so a field left blank or typed "10,5" stayed a text that
// the payout figures could not read.
TEST_F(ProfessionalsTest, CommissionIsStoredAsTheNumberItReads) {
    // The stored field is the number as the answer prints it. "R$ 7,25" loses its prefix and its
    // comma becomes the decimal point, giving 7.25; the whole number 40 must come back as 40.0.
    struct Case {
        const char* name;
        Json comissao;
        const char* stored;
    } cases[] = {
        {"blank", "", "0.0"},
        {"blanks", "   ", "0.0"},
        {"decimal comma", "10,5", "10.5"},
        {"decimal point", "12.5", "12.5"},
        {"with R$", "R$ 7,25", "7.25"},
        {"number", 37.5, "37.5"},
        {"whole number", 40, "40.0"},
    };
    for (const auto& c : cases) {
        run("DELETE FROM profissionais");
        auto reply = client.post_json("/api/profissionais/salvar",
                                      {{"nome", "Ana"}, {"comissao", c.comissao}});
        EXPECT_EQ(reply.status, 200) << c.name;
        // typeof tells a real from an integer or a text that would look much the same.
        EXPECT_EQ(answer_json(Json(query("SELECT typeof(comissao) AS t, comissao "
                                         "FROM profissionais"))),
                  std::string(R"([{"comissao":)") + c.stored + R"(,"t":"real"}])" + "\n")
            << c.name;
    }

    // Row 5 gives the refused updates a real target; each bad commission is tried both as a new
    // record and as an update of it. One snapshot covers all twelve requests.
    run("DELETE FROM profissionais");
    run("INSERT INTO profissionais (id, nome, comissao) VALUES (5, 'Ana', 30)");
    const std::string before = snapshot("profissionais");
    for (const Json& comissao : {Json("abc"), Json("40%"), Json("10,5,0"), Json(true),
                                 Json::array({10}), Json::object()}) {
        for (const Json& id : {Json(), Json(5)}) {
            Json body = {{"nome", "Bia"}, {"comissao", comissao}};
            // A null id here means that the key is left out, not sent as null.
            if (!id.is_null()) body["id"] = id;
            auto reply = client.post_json("/api/profissionais/salvar", body);
            EXPECT_EQ(reply.status, 400) << body.dump();
            EXPECT_EQ(reply.body, "{\"erro\":\"Valor inv\\u00e1lido\"}\n");
        }
    }
    EXPECT_EQ(snapshot("profissionais"), before);
}

// An update of an id that no row has used to answer "Salvo" and store nothing.
TEST_F(ProfessionalsTest, UpdateOfAMissingIdIsNotFound) {
    // The fixture holds ids 1 to 5 and no CPF "777", so the refusal can only come from the missing
    // id, sent once as a number and once as a text.
    cpf_holders();
    const std::string before = snapshot("profissionais");
    for (const Json& id : {Json(99), Json("99")}) {
        auto reply = client.post_json("/api/profissionais/salvar",
                                      {{"id", id}, {"nome", "Fantasma"}, {"cpf", "777"}});
        EXPECT_EQ(reply.status, 404) << id.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Profissional n\\u00e3o encontrado\"}\n");
    }
    EXPECT_EQ(snapshot("profissionais"), before);
}

TEST_F(ProfessionalsTest, ListsJoinTheSpecialtyAndThePublicOneHidesThreeColumns) {
    EXPECT_EQ(client.get("/api/profissionais").body, "[]\n");
    EXPECT_EQ(client.get("/api/profissionais/publico").body, "[]\n");

    run("INSERT INTO especialidades (id, nome) VALUES (1, 'Cardiologia'), (2, 'Pediatria')");
    // Three rows end up without a specialty: Ana has none, Carlos points to 9, which was never
    // inserted, and Átila's is deleted just below. All of them must still be listed, with a null
    // esp_nome.
    run("INSERT INTO profissionais (nome, especialidade_id, cpf, dados_bancarios, comissao, ativo) "
        "VALUES ('beto', 1, '1', '{}', 40, 1), ('Ana', NULL, '2', '{}', 50, 1), "
        "('Átila', 2, '3', '{}', 10, 0), ('Carlos', 9, '4', '{}', 0, 1)");
    run("DELETE FROM especialidades WHERE id=2");

    Json full = client.get("/api/profissionais").json();
    std::vector<std::string> names;
    for (const Json& p : full) names.push_back(p["nome"]);
    // Names sort by their bytes, not alphabetically: capitals (A is 0x41, C is 0x43) come before b
    // (0x62), and the UTF-8 Á starts with 0xC3, so it goes last.
    EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Carlos", "beto", "Átila"}));
    EXPECT_TRUE(full[0]["esp_nome"].is_null());
    EXPECT_TRUE(full[1]["esp_nome"].is_null());
    EXPECT_EQ(full[2]["esp_nome"], "Cardiologia");
    EXPECT_TRUE(full[3]["esp_nome"].is_null());
    EXPECT_EQ(full[3]["ativo"], 0);
    // The 18 columns of the table plus esp_nome.
    EXPECT_EQ(full[0].size(), 19u);

    // A new client with no earlier requests, so the public list has to answer without any login
    // step.
    testing::Client anonymous(server.port());
    auto reply = anonymous.get("/api/profissionais/publico");
    ASSERT_EQ(reply.status, 200);
    // Derived from the full list, so the public one must match it in order, inactive rows and all
    // remaining fields.
    Json expected = full;
    for (Json& p : expected) {
        p.erase("cpf");
        p.erase("dados_bancarios");
        p.erase("comissao");
    }
    EXPECT_EQ(reply.body, answer_json(expected));
}

TEST_F(ProfessionalsTest, RemovalInactivatesWithAppointmentsAndDeletesWithout) {
    // Ana's only appointment is cancelled and still counts: her row is kept with ativo 0 instead
    // of being deleted.
    run("INSERT INTO profissionais (id, nome, ativo) VALUES (1, 'Ana', 1), (2, 'Bia', 1)");
    run("INSERT INTO agendamentos (paciente_id, profissional_id, status) VALUES (1, 1, "
        "'Cancelado')");

    auto reply = client.del("/api/profissionais/deletar/1");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(),
              Json({{"msg", "Profissional INATIVADO (possui agenda). Histórico mantido."}}));
    EXPECT_EQ(scalar("SELECT ativo FROM profissionais WHERE id=1"), 0);

    // Bia has no appointments and is deleted; 77 has no row at all, yet gets the same status and
    // message.
    for (const char* path : {"/api/profissionais/deletar/2", "/api/profissionais/deletar/77"}) {
        reply = client.del(path);
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.json(), Json({{"msg", "Profissional EXCLUÍDO permanentemente."}})) << path;
    }
    // Only Ana's row is left, which shows that Bia was really deleted and not just inactivated.
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM profissionais"), "1");

    // An id that is not plain digits gets 404, unlike the unknown but well-formed 77 above.
    EXPECT_EQ(client.del("/api/profissionais/deletar/abc").status, 404);
    EXPECT_EQ(client.del("/api/profissionais/deletar/-1").status, 404);
}

}  // namespace
}  // namespace tavolin::registries
