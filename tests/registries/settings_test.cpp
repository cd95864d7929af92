/*
 * Checks how the clinic's settings are read, with and without a session, and how they are saved.
 * All settings live in row 1 of configuracoes; a test prepares that row with SQL, goes through the
 * routes and then looks at the row or at the next read. The public read replaces a missing message
 * with a welcome text, so several tests compare the stored message and the public one separately.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

using SettingsTest = testing::RouteTest;

const char* const kWelcome = "Bem-vindo à nossa clínica! • Por favor, aguarde ser chamado.";

TEST_F(SettingsTest, FreshRecordIsAnsweredWithoutTheGatewayKey) {
    // The key needs a value of its own here, as a null one could not show whether the answer leaks
    // it.
    run("UPDATE configuracoes SET evolution_url='https://gw.example', "
        "evolution_apikey='chave-secreta', evolution_instance='clinica1' WHERE id=1");
    auto reply = client.get("/api/config");
    ASSERT_EQ(reply.status, 200);
    // Searching the raw body finds the value under whatever name it might appear.
    EXPECT_EQ(reply.body.find("chave-secreta"), std::string::npos);
    Json config = reply.json();
    EXPECT_EQ(config["ip_rede"], "http://192.168.0.10:5000");
    // ip_rede does not come from the table, so it is checked by itself and taken out before the
    // rest is compared with the row. The expected object has the gateway's URL and instance but no
    // evolution_apikey.
    config.erase("ip_rede");
    EXPECT_EQ(config, Json::parse(R"({"cnpj": null, "endereco": "Rua Exemplo, 123",
        "evolution_instance": "clinica1", "evolution_url": "https://gw.example", "id": 1,
        "mensagem_tv": null, "nome_clinica": "Minha Clínica", "telefone": "(11) 9999-9999",
        "tipo_sistema": "MEDICO"})"));
}

// The fresh row has a null message, so the welcome text must appear. Comparing the whole body also
// pins that only these four keys are public.
TEST_F(SettingsTest, PublicReadNeedsNoSessionAndGivesTheWelcomeText) {
    testing::Client anonymous(server.port());
    auto reply = anonymous.get("/api/config/publico");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              "{\"endereco\":\"Rua Exemplo, 123\",\"mensagem_tv\":\"Bem-vindo \\u00e0 nossa "
              "cl\\u00ednica! \\u2022 Por favor, aguarde ser chamado.\",\"nome_clinica\":\"Minha "
              "Cl\\u00ednica\",\"telefone\":\"(11) 9999-9999\"}\n");
}

// The row is not reset between cases, so each save also has to overwrite what the one before it
// left: the case after the null message must bring mensagem_tv back to an empty text.
TEST_F(SettingsTest, SaveStoresDefaultsNullsAndCutsTheCnpjByCharacters) {
    struct Case {
        const char* name;
        Json body;
        Json stored;  // cnpj, mensagem_tv, tipo_sistema
        // Differs from the stored message when that is null or empty. Three spaces are not empty
        // and are shown as they are.
        Json public_message;
    } cases[] = {
        {"only the required keys",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}},
         {"", "", "MEDICO"},
         kWelcome},
        {"blank message kept",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"msg_tv", "   "}},
         {"", "   ", "MEDICO"},
         "   "},
        {"null message",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"msg_tv", nullptr}},
         {"", nullptr, "MEDICO"},
         kWelcome},
        {"any kind of practice",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"tipo_sistema", "odonto livre"}},
         {"", "", "odonto livre"},
         kWelcome},
        {"25 ASCII characters",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"cnpj", "1234567890123456789012345"}},
         {"12345678901234567890", "", "MEDICO"},
         kWelcome},
        {"accented characters count once",
         {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"cnpj", "ÁÉÍÓÚáéíóúÇçÃÕâêôàüñXYZ"}},
         {"ÁÉÍÓÚáéíóúÇçÃÕâêôàüñ", "", "MEDICO"},
         kWelcome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client.post_json("/api/config/salvar", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json(), Json::parse(R"({"msg": "Salvo"})"));
        auto row = query("SELECT cnpj, mensagem_tv, tipo_sistema FROM configuracoes WHERE id=1");
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0]["cnpj"], c.stored[0]);
        EXPECT_EQ(row[0]["mensagem_tv"], c.stored[1]);
        EXPECT_EQ(row[0]["tipo_sistema"], c.stored[2]);
        EXPECT_EQ(client.get("/api/config/publico").json()["mensagem_tv"], c.public_message);
    }
}

// A required key only has to be present: nome may be null, while a body without tel fails in the
// next test.
TEST_F(SettingsTest, NullNameIsStoredAsNull) {
    auto reply =
        client.post_json("/api/config/salvar", {{"nome", nullptr}, {"end", "E"}, {"tel", "T"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(scalar("SELECT nome_clinica FROM configuracoes WHERE id=1"), Json());
}

// No case may change the table, so one snapshot taken at the start serves them all.
TEST_F(SettingsTest, FailedSavesLeaveTheRecordAsItWas) {
    const std::string before = snapshot("configuracoes");
    // A null CNPJ fails although a missing one is stored as an empty text. The text/plain body is
    // valid JSON with all required keys, so its 415 is due to the content type alone.
    struct Case {
        const char* name;
        std::string body;
        std::string content_type;
        int status;
    } cases[] = {
        {"no tel", R"({"nome": "X", "end": "Y", "cnpj": "1"})", "application/json", 500},
        {"cnpj null", R"({"nome": "X", "end": "Y", "tel": "Z", "cnpj": null})", "application/json",
         500},
        {"cnpj a number", R"({"nome": "X", "end": "Y", "tel": "Z", "cnpj": 123})",
         "application/json", 500},
        {"an object as name", R"({"nome": {"a": 1}, "end": "Y", "tel": "Z"})", "application/json",
         500},
        {"body a list", R"(["nome", "end", "tel"])", "application/json", 500},
        {"not declared as JSON", R"({"nome": "X", "end": "Y", "tel": "Z"})", "text/plain", 415},
        {"not parsing", R"({"nome": )", "application/json", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = client.send("POST", "/api/config/salvar", c.body, c.content_type);
        EXPECT_EQ(reply.status, c.status);
        // A failed save must not carry the msg key of a successful one.
        EXPECT_EQ(reply.body.find("\"msg\""), std::string::npos);
        EXPECT_EQ(snapshot("configuracoes"), before);
    }
}

// A save used to answer "Salvo" without storing anything when row 1 was missing.
TEST_F(SettingsTest, MissingRowIsReadAsEmptyAndCreatedByTheSave) {
    run("DELETE FROM configuracoes");
    Json config = client.get("/api/config").json();
    // With no row, ip_rede is all that is left, and the public read gives the welcome text and
    // nothing else.
    EXPECT_EQ(config.size(), 1u);
    EXPECT_TRUE(config.contains("ip_rede"));
    EXPECT_EQ(client.get("/api/config/publico").json(), Json({{"mensagem_tv", kWelcome}}));

    auto reply =
        client.post_json("/api/config/salvar", {{"nome", "Nova"}, {"end", "Rua 1"}, {"tel", "55"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), Json::parse(R"({"msg": "Salvo"})"));
    // The new row gets id 1, the one the reads look for, and the gateway columns, which the save
    // does not set, stay null.
    EXPECT_EQ(answer_json(Json(query("SELECT * FROM configuracoes"))),
              R"([{"cnpj":"","endereco":"Rua 1","evolution_apikey":null,"evolution_instance":null,)"
              R"("evolution_url":null,"id":1,"mensagem_tv":"","nome_clinica":"Nova",)"
              R"("telefone":"55","tipo_sistema":"MEDICO"}])"
              "\n");
}

TEST_F(SettingsTest, SaveAddsTheKindColumnToAnOldSettingsTable) {
    run("DROP TABLE configuracoes");
    // This older table has no tipo_sistema, so the save has to add the column before it can write
    // VET to it.
    run("CREATE TABLE configuracoes (id INTEGER PRIMARY KEY, nome_clinica TEXT, endereco TEXT, "
        "telefone TEXT, cnpj TEXT, mensagem_tv TEXT)");
    run("INSERT INTO configuracoes (id, nome_clinica) VALUES (1, 'Antiga')");
    auto reply = client.post_json(
        "/api/config/salvar", {{"nome", "C"}, {"end", "E"}, {"tel", "T"}, {"tipo_sistema", "VET"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(scalar("SELECT tipo_sistema FROM configuracoes WHERE id=1"), "VET");
}

}  // namespace
}  // namespace tavolin::registries
