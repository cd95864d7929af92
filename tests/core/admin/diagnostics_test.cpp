/*
 * Checks the two diagnostic routes for a patient: one shows the insurer value as stored together
 * with its SQLite type, the other the insurer that the value leads to. Each test writes rows
 * straight into the database through run, then reads them back over HTTP as an administrator. The
 * fixture logs in and adds insurers 3 and 4 before each of its tests; the access test at the end
 * uses a bare server instead, so that it can start without a session.
 */
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using testing::Reply;
using testing::ServerFixture;

// Uses a connection of its own and commits before returning, so the server's connections see the
// change in the next request.
void run(const Database& db, std::string_view sql, const Params& params = {}) {
    Connection conn = db.conectar(false);
    conn.execute(sql, params);
    conn.commit();
}

struct DiagnosticsTest : ::testing::Test {
    ServerFixture fx;
    void SetUp() override {
        fx.login_as("chefe", "admin");
        run(db(),
            "INSERT INTO convenios (id, nome, registro_ans) VALUES (3, 'Saúde Mais', '123'), "
            "(4, '', '456')");
    }
    const Database& db() { return fx.sandbox.db(); }
};

TEST_F(DiagnosticsTest, StoredInsurerValueAndItsType) {
    struct Case {
        Json sent;
        const char* answer;
    } cases[] = {
        {Json(3), R"({"convenio_GRAVADO_NO_BANCO":3,"id":1,"nome":"Ana","tipo_dado":"integer"})"},
        // The column's integer affinity turns a numeric text into an integer.
        {Json("3"), R"({"convenio_GRAVADO_NO_BANCO":3,"id":1,"nome":"Ana","tipo_dado":"integer"})"},
        {Json(""), R"({"convenio_GRAVADO_NO_BANCO":"","id":1,"nome":"Ana","tipo_dado":"text"})"},
        {Json("abc"),
         R"({"convenio_GRAVADO_NO_BANCO":"abc","id":1,"nome":"Ana","tipo_dado":"text"})"},
        {Json(2.5), R"({"convenio_GRAVADO_NO_BANCO":2.5,"id":1,"nome":"Ana","tipo_dado":"real"})"},
        {Json(nullptr),
         R"({"convenio_GRAVADO_NO_BANCO":null,"id":1,"nome":"Ana","tipo_dado":"null"})"},
    };
    for (const auto& c : cases) {
        // Each case inserts patient 1 again, so the row of the previous case has to go first.
        run(db(), "DELETE FROM pacientes");
        run(db(), "INSERT INTO pacientes (id, nome, convenio_id) VALUES (1, 'Ana', ?)", {c.sent});
        Reply reply = fx.client.get("/api/debug/paciente/1");
        EXPECT_EQ(reply.status, 200) << c.sent.dump();
        EXPECT_EQ(reply.body, std::string(c.answer) + "\n") << c.sent.dump();
    }
    // This route reports an unknown patient with status 200 and an error text, while the /convenio
    // route answers 404.
    Reply missing = fx.client.get("/api/debug/paciente/99");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "{\"erro\":\"Paciente n\\u00e3o achado\"}\n");
}

TEST_F(DiagnosticsTest, LinkedInsurer) {
    // One patient for each way a link can end: a named insurer, NULL, an id without a row (77), an
    // insurer whose name is empty (4), and an empty text instead of an id.
    run(db(),
        "INSERT INTO pacientes (id, nome, cpf, convenio_id) VALUES (1, 'Ana', '111', 3), "
        "(2, 'Bia', NULL, NULL), (3, 'Caio', '333', 77), (4, 'Duda', '444', 4), (5, 'Eva', '5', "
        "'')");
    struct Case {
        int id;
        // The stored id is reported even when it leads nowhere, as with 77. Insurer 4 keeps its
        // registro_ans "456" and only its empty name is replaced by the default one.
        const char* linked;
    } cases[] = {
        {1, R"({"id":3,"nome":"Sa\u00fade Mais","registro_ans":"123"})"},
        {2, R"({"id":null,"nome":"Particular / Sem Conv\u00eanio","registro_ans":null})"},
        {3, R"({"id":77,"nome":"Particular / Sem Conv\u00eanio","registro_ans":null})"},
        {4, R"({"id":4,"nome":"Particular / Sem Conv\u00eanio","registro_ans":"456"})"},
        {5, R"({"id":"","nome":"Particular / Sem Conv\u00eanio","registro_ans":null})"},
    };
    for (const auto& c : cases) {
        Reply reply = fx.client.get("/api/debug/paciente/" + std::to_string(c.id) + "/convenio");
        ASSERT_EQ(reply.status, 200) << c.id;
        const Json answer = reply.json();
        EXPECT_EQ(answer["status"], "sucesso");
        EXPECT_EQ(answer["paciente"]["id"], c.id);
        // Comparing parsed values ignores key order and escaping; the exact bytes are pinned once,
        // for patient 1, after the loop.
        EXPECT_EQ(answer["convenio_vinculado"], parse_json(c.linked)) << c.id;
    }
    EXPECT_EQ(fx.client.get("/api/debug/paciente/1/convenio").body,
              "{\"convenio_vinculado\":{\"id\":3,\"nome\":\"Sa\\u00fade "
              "Mais\",\"registro_ans\":\"123\"},\"paciente\":{\"cpf\":\"111\",\"id\":1,\"nome\":"
              "\"Ana\"},\"status\":\"sucesso\"}\n");
}

TEST_F(DiagnosticsTest, MissingPatientAndFailures) {
    Reply missing = fx.client.get("/api/debug/paciente/42/convenio");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"erro\":\"Paciente n\\u00e3o encontrado\",\"id\":42}\n");

    run(db(), "INSERT INTO pacientes (id, nome) VALUES (1, 'Ana')");
    {
        // The patient exists, so the request gets past the 404 check and fails on the insurer
        // lookup. The block closes this connection before the request is sent.
        Connection conn = db().conectar(false);
        conn.execute_script("DROP TABLE convenios");
    }
    Reply failed = fx.client.get("/api/debug/paciente/1/convenio");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body,
              "{\"detalhes\":\"no such table: convenios\",\"erro\":\"Falha interna\"}\n");
}

TEST(Diagnostics, AreReservedToAdministrators) {
    ServerFixture fx;
    for (const char* path : {"/api/debug/paciente/1", "/api/debug/paciente/1/convenio"}) {
        EXPECT_EQ(fx.client.get(path).status, 401) << path;
    }
    // A role that merely resembles "admin" is refused, with 403 now that there is a session.
    fx.login_as("ana", "administrador");
    for (const char* path : {"/api/debug/paciente/1", "/api/debug/paciente/1/convenio"}) {
        Reply reply = fx.client.get(path);
        EXPECT_EQ(reply.status, 403) << path;
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n") << path;
    }
}

}  // namespace
}  // namespace tavolin
