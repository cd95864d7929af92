/*
 * Drives the patient routes over HTTP with a logged-in client and then checks both the answer and
 * the rows behind it. The fixture's helpers read the `pacientes` table directly, so a test can
 * tell what was stored from what a route chose to show. Tests that save in a loop count ids
 * upwards from 1, which holds because the table starts empty and each accepted save adds one row.
 * Tests of refusals take a snapshot or a row count and compare it afterwards, so a partial write
 * would show. The removal and session tests also reach into the tables and routes of appointments,
 * records and receivables.
 */
#include <string>
#include <vector>

#include "tests/patients/patient_route_test.h"

namespace tavolin::patients {
namespace {

using Names = std::vector<Json>;

class PatientsTest : public testing::PatientRouteTest {
  protected:
    // Gives a null Json when no row has the id, so a comparison with a value fails instead of
    // reading past an empty result.
    Json row(std::int64_t id) {
        Rows rows = query("SELECT * FROM pacientes WHERE id=?", {id});
        return rows.empty() ? Json() : rows.front();
    }
    // The column name is pasted into the statement and just the id is bound, so callers pass
    // column names written in the test. The removal test counts on a null result once the row is
    // gone.
    Json stored(const std::string& column, std::int64_t id = 1) {
        return scalar("SELECT " + column + " FROM pacientes WHERE id=?", {id});
    }
    // The term is percent-encoded first, otherwise `%`, `'` or a space would change the URL
    // itself: `%` travels as `%25`. A wrong status is recorded without ending the test, so the
    // remaining terms still run.
    Names search(const std::string& route, const std::string& key, const std::string& term) {
        auto reply = client.get(route + "?" + key + "=" + query_value(term));
        EXPECT_EQ(reply.status, 200) << term;
        return column(reply.json(), "nome");
    }
    // A few patients that the search cases below tell apart; row 7 has none of the four
    // searched columns.
    void searchable_patients() {
        // The rows differ in which column can match: 222 is found just in a cpf, 5555 just in a
        // phone, `@` just in e-mails. `O''Brien` is SQL's spelling of one quote, and the empty cpf
        // of row 6 is a value, unlike NULL.
        run("INSERT INTO pacientes (id, nome, cpf, telefone_principal, email) VALUES "
            "(1, 'ANA SOUZA', '111.222', NULL, 'ana@x.com'), "
            "(2, 'Ânia Lima', NULL, '(11) 5555', NULL), "
            "(3, 'bruno', '999', NULL, NULL), "
            "(4, 'O''Brien', NULL, NULL, NULL), "
            "(5, 'Carlos', NULL, NULL, 'carlos@mail.com'), "
            "(6, 'Zeca', '', NULL, NULL), "
            "(7, NULL, NULL, NULL, NULL)");
    }
};

// The term works as a LIKE pattern, so `_` and `%` match any row with a non-empty searched value,
// while row 7 drops out because NULL never matches. LIKE in SQLite folds case for ASCII letters
// alone: `ana` finds `ANA SOUZA`, but `ânia` misses `Ânia Lima`. The `filtro` route does not look
// at the e-mail, hence its empty results for `@`. Terms with quotes must be matched as plain text.
TEST_F(PatientsTest, SearchAndFilterMatchTheirColumnsWithBoundPatterns) {
    searchable_patients();
    // Names sort by their bytes: capitals come before lower case, so `Zeca` precedes `bruno`, and
    // the two-byte `Â` comes after both.
    const Names everyone = {"ANA SOUZA", "Carlos", "O'Brien", "Zeca", "bruno", "Ânia Lima"};
    struct Case {
        std::string term;
        Names busca;
        Names filtro;
    } cases[] = {
        {"_", everyone, everyone},
        {"%", everyone, everyone},
        {"ana", {"ANA SOUZA"}, {"ANA SOUZA"}},
        {"ânia", {}, {}},
        {"Ânia", {"Ânia Lima"}, {"Ânia Lima"}},
        {"5555", {"Ânia Lima"}, {"Ânia Lima"}},
        {"222", {"ANA SOUZA"}, {"ANA SOUZA"}},
        {"carlos@mail.com", {"Carlos"}, {}},
        {"@", {"ANA SOUZA", "Carlos"}, {}},
        {"' OR '1'='1", {}, {}},
        {"x' OR 1=1 --", {}, {}},
        {"O'Brien", {"O'Brien"}, {"O'Brien"}},
        {"'", {"O'Brien"}, {"O'Brien"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(search("/api/pacientes/busca", "termo", c.term), c.busca);
        EXPECT_EQ(search("/api/pacientes", "filtro", c.term), c.filtro);
    }
    // No term: every row with one of the four columns set, row 7 left out; no filter: the
    // plain list, row 7 included (its NULL name first).
    EXPECT_EQ(column(client.get("/api/pacientes/busca").json(), "nome"), everyone);
    Names all = everyone;
    all.insert(all.begin(), nullptr);
    EXPECT_EQ(column(client.get("/api/pacientes").json(), "nome"), all);
    EXPECT_EQ(column(client.get("/api/pacientes?filtro=").json(), "nome"), all);
    EXPECT_EQ(column(client.get("/api/pacientes/publico").json(), "nome"), all);
    // The seven rows are still there after the terms that contain SQL.
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes"), 7);
}

TEST_F(PatientsTest, ListsStopAtTheirLimitsInNameOrder) {
    // Three padded digits make text order equal number order, so P020 comes before P100. The 120
    // rows exceed the largest limit, 100, and since each name contains P, the term narrows nothing
    // and the limit alone decides the count.
    run("WITH RECURSIVE n(i) AS (SELECT 120 UNION ALL SELECT i - 1 FROM n WHERE i > 1) "
        "INSERT INTO pacientes (id, nome) SELECT i, printf('P%03d', i) FROM n");
    struct Case {
        std::string path;
        std::size_t rows;
    } cases[] = {
        {"/api/pacientes/busca?termo=P", 20}, {"/api/pacientes/busca", 20},
        {"/api/pacientes?filtro=P", 50},      {"/api/pacientes", 100},
        {"/api/pacientes/publico", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Json rows = client.get(c.path).json();
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows.front()["nome"], "P001");
        // The last name shows that the rows are sorted before they are cut: 20 rows must end at
        // P020, not at some later name.
        EXPECT_EQ(rows.back()["nome"], (c.rows == 20 ? "P020" : c.rows == 50 ? "P050" : "P100"));
    }
}

TEST_F(PatientsTest, SaveWithOnlyANameStoresTheDefaultsAndListsEveryColumn) {
    auto reply = client.post_json("/api/pacientes/salvar", {{"nome", "Ana"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Salvo com sucesso!\"}\n");
    // The insert time is replaced by a fixed one so that the whole body can be compared as text.
    run("UPDATE pacientes SET created_at='2026-01-02 03:04:05'");
    // A key left out gives NULL in most of these columns, but `endereco` becomes an empty text and
    // `responsavel` the text `{}`. Members are answered in alphabetical order, whatever the order
    // of the table's columns.
    const std::string expected =
        R"([{"alergias":null,"ativo":1,"convenio_id":null,"cpf":null,)"
        R"("created_at":"2026-01-02 03:04:05","data_nascimento":null,"email":null,"endereco":"",)"
        R"("foto":null,"id":1,"medicamentos_em_uso":null,"nome":"Ana","observacoes_medicas":null,)"
        R"("responsavel":"{}","rg":null,"sexo":null,"telefone_principal":null,)"
        R"("telefone_secundario":null}])"
        "\n";
    EXPECT_EQ(client.get("/api/pacientes").body, expected);
    EXPECT_EQ(client.get("/api/pacientes/busca?termo=An").body, expected);
}

TEST_F(PatientsTest, CreatedAtIsTheUtcTimeOfTheInsert) {
    ASSERT_EQ(client.post_json("/api/pacientes/salvar", {{"nome", "Ana"}}).status, 200);
    const Json created = stored("created_at");
    ASSERT_TRUE(created.is_string());
    // `strftime('%s', ...)` reads both times as UTC seconds. A stored local time would be off by
    // the zone's whole offset, far more than the five seconds allowed for a slow run.
    EXPECT_EQ(scalar("SELECT abs(strftime('%s','now') - strftime('%s', ?)) < 5", {created}), 1);
}

// The columns hold text, so numbers and booleans come back as their written form: 12345678909
// becomes "12345678909", true "1" and false "0". Several keys differ from their columns, such as
// `nasc` for `data_nascimento` and `tel` for `telefone_principal`.
TEST_F(PatientsTest, SaveStoresValuesAsSent) {
    const Json body = parse_json(R"({"nome": "Ana", "cpf": 12345678909, "rg": "0",
        "nasc": "1990-05-01", "sexo": true, "tel": false, "email": 11.5, "endereco": null,
        "obs": "alérgica", "meds": null, "responsavel": null, "foto": "f.png"})");
    ASSERT_EQ(client.post_json("/api/pacientes/salvar", body).status, 200);
    Json r = row(1);
    EXPECT_EQ(r["cpf"], "12345678909");
    EXPECT_EQ(r["rg"], "0");
    EXPECT_EQ(r["data_nascimento"], "1990-05-01");
    EXPECT_EQ(r["sexo"], "1");
    EXPECT_EQ(r["telefone_principal"], "0");
    EXPECT_EQ(r["email"], "11.5");
    // An explicit null is stored as NULL. The empty-text default applies just when the key is
    // absent, so the two cases must stay distinct.
    EXPECT_TRUE(r["endereco"].is_null());
    EXPECT_EQ(r["observacoes_medicas"], "alérgica");
    EXPECT_TRUE(r["medicamentos_em_uso"].is_null());
    EXPECT_TRUE(r["responsavel"].is_null());
    EXPECT_EQ(r["foto"], "f.png");
}

TEST_F(PatientsTest, GuardianIsStoredAsEscapedJsonTextOrAsSent) {
    struct Case {
        const char* name;
        Json responsavel;
        Json stored;
    } cases[] = {
        {"object with accents and emoji",
         parse_json(R"({"nome": "José Ávila", "parentesco": "mãe 😀", "idade": 40})"),
         R"({"nome": "Jos\u00e9 \u00c1vila", "parentesco": "m\u00e3e \ud83d\ude00", "idade": 40})"},
        {"text made by the page", R"({"nome":"José"})", R"({"nome":"José"})"},
        {"empty object", Json::object(), "{}"},
    };
    // Follows the ids handed out by the saves. A save that failed would shift the numbers, which
    // is why the status check ends the test.
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(client
                      .post_json("/api/pacientes/salvar",
                                 {{"nome", "Ana"}, {"responsavel", c.responsavel}})
                      .status,
                  200);
        EXPECT_EQ(stored("responsavel", ++id), c.stored);
    }
}

// Regression: a whole number beyond 64 bits in the guardian was stored as a real.
TEST_F(PatientsTest, GuardianNumbersKeepTheDigitsSent) {
    // Inside an object or a list the digits survive whole. A bare number of that size goes through
    // a double, and its text keeps 15 significant digits: 1.23456789012346e+22.
    struct Case {
        const char* body;
        Json stored;
    } cases[] = {
        {R"({"nome": "G", "responsavel": {"doc": 12345678901234567890123}})",
         R"({"doc": 12345678901234567890123})"},
        {R"({"nome": "G", "responsavel": {"docs": [-98765432109876543210, 7, 2.5]}})",
         R"({"docs": [-98765432109876543210, 7, 2.5]})"},
        // Not an object: stored as the value sent, a real that the text column writes out.
        {R"({"nome": "G", "responsavel": 12345678901234567890123})", "1.23456789012346e+22"},
    };
    std::int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The body is sent as raw text, so the long numbers reach the server exactly as written
        // here.
        ASSERT_EQ(client.send("POST", "/api/pacientes/salvar", c.body, "application/json").status,
                  200);
        EXPECT_EQ(stored("responsavel", ++id), c.stored);
    }
    const auto listed = client.get("/api/pacientes");
    // The listing carries the guardian as a JSON string, so its inner quotes are escaped and its
    // digits must still be complete.
    EXPECT_NE(listed.body.find(R"("responsavel":"{\"doc\": 12345678901234567890123}")"),
              std::string::npos)
        << listed.body;
}

TEST_F(PatientsTest, ColumnsNoSaveWritesAreIgnoredOnInsertAndKeptOnUpdate) {
    // Sent with both saves below. Each of these keys names a real column, so a save that copied
    // unknown keys into its statement would show up here.
    const Json extra = {{"ativo", 0},
                        {"alergias", "pó"},
                        {"created_at", "2000-01-01 00:00:00"},
                        {"telefone_secundario", "9"}};
    Json body = {{"nome", "Ana"}, {"foto", "a.png"}, {"endereco", "Rua A"}};
    body.update(extra);
    ASSERT_EQ(client.post_json("/api/pacientes/salvar", body).status, 200);
    EXPECT_EQ(stored("ativo"), 1);
    EXPECT_TRUE(stored("alergias").is_null());
    EXPECT_TRUE(stored("telefone_secundario").is_null());
    EXPECT_NE(stored("created_at"), "2000-01-01 00:00:00");

    // Values are planted that differ from the defaults, so that a column kept by the update can be
    // told from one reset to its default.
    run("UPDATE pacientes SET ativo=0, alergias='pólen', telefone_secundario='8', "
        "created_at='2020-01-01 00:00:00', responsavel='{\"a\": 1}' WHERE id=1");
    // The id is sent as a text and must still select the update of row 1 rather than an insert.
    Json update = {{"id", "1"}, {"nome", "Ana B"}};
    update.update(extra);
    ASSERT_EQ(client.post_json("/api/pacientes/salvar", update).status, 200);
    Json r = row(1);
    EXPECT_EQ(r["nome"], "Ana B");
    EXPECT_EQ(r["ativo"], 0);
    EXPECT_EQ(r["alergias"], "pólen");
    EXPECT_EQ(r["telefone_secundario"], "8");
    EXPECT_EQ(r["created_at"], "2020-01-01 00:00:00");
    // Keys left out clear their columns.
    EXPECT_TRUE(r["foto"].is_null());
    // Clearing means going back to the insert's defaults: an empty text here and `{}` in place of
    // the planted guardian, not NULL.
    EXPECT_EQ(r["endereco"], "");
    EXPECT_EQ(r["responsavel"], "{}");
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes"), 1);
}

TEST_F(PatientsTest, InsurerIdIsConvertedOrNullWithAWarning) {
    // The keys are tried in the order `convenio_id`, `convenio`, `conv`, and an empty value passes
    // the choice on: "" then "3" gives 3. Numbers are cut towards zero, 2.9 to 2 and -2.7 to -2,
    // but the text "2.5" is not a whole number and gives NULL with a warning. Blank text gives
    // NULL silently. The twenty-digit text does not fit in 64 bits.
    struct Case {
        Json keys;
        Json stored;
        bool warning;
    } cases[] = {
        {{{"convenio_id", ""}, {"convenio", "3"}}, 3, false},
        {{{"convenio_id", 0}}, nullptr, false},
        {{{"convenio_id", " 7 "}}, 7, false},
        {{{"conv", 2.9}}, 2, false},
        {{{"convenio_id", -2.7}}, -2, false},
        {{{"convenio_id", "-4"}}, -4, false},
        {{{"convenio_id", true}}, 1, false},
        {{{"convenio_id", nullptr}, {"convenio", false}, {"conv", 5}}, 5, false},
        {{{"convenio_id", "   "}}, nullptr, false},
        {{{"convenio_id", "abc"}}, nullptr, true},
        {{{"convenio_id", "2.5"}}, nullptr, true},
        {{{"convenio_id", "99999999999999999999"}}, nullptr, true},
        {{{"convenio_id", Json::array({1})}}, nullptr, true},
        {{{"convenio", {{"id", 1}}}}, nullptr, true},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.dump());
        Json body = {{"nome", "Ana"}};
        body.update(c.keys);
        // Declared inside the loop because googletest allows one capture of standard output at a
        // time.
        testing::StdoutCapture out;
        auto reply = client.post_json("/api/pacientes/salvar", body);
        // Reading ends the capture and can be done once, so the text is kept for both the check
        // and its failure message.
        const std::string printed = out.text();
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(stored("convenio_id", ++id), c.stored);
        EXPECT_EQ(printed.find("⚠️ Erro ao converter convênio: ") != std::string::npos,
                  c.warning)
            << printed;
    }
}

TEST_F(PatientsTest, EmptyNamesAreRefused) {
    const std::vector<Json> bodies = {Json::object(),
                                      {{"nome", nullptr}},
                                      {{"nome", ""}},
                                      {{"nome", 0}},
                                      {{"nome", false}},
                                      {{"nome", Json::array()}},
                                      {{"nome", Json::object()}}};
    for (const Json& body : bodies) {
        auto reply = client.post_json("/api/pacientes/salvar", body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Nome obrigat\\u00f3rio\"}\n");
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes"), 0);
    // Blanks are not trimmed: a name of three spaces counts as a name and is stored unchanged.
    ASSERT_EQ(client.post_json("/api/pacientes/salvar", {{"nome", "   "}}).status, 200);
    EXPECT_EQ(stored("nome"), "   ");
}

TEST_F(PatientsTest, AValueThatCannotBeStoredFailsTheWholeSave) {
    add_patient(1, "Ana");
    const std::string before = snapshot("pacientes");
    // The null id takes the insert path and id 1 the update path. Both must fail at the same
    // parameter, since `cpf` is the second value bound in either statement.
    for (const Json& id : {Json(), Json(1)}) {
        Json body = {{"nome", "Nova"}, {"cpf", {{"n", 1}}}};
        if (!id.is_null()) body["id"] = id;
        testing::StdoutCapture out;
        auto reply = client.post_json("/api/pacientes/salvar", body);
        EXPECT_EQ(out.text(),
                  "❌ Erro ao salvar paciente no banco: Error binding parameter 2: type 'dict' is "
                  "not supported\n");
        ASSERT_EQ(reply.status, 500);
        EXPECT_EQ(reply.json(),
                  Json({{"erro",
                         "Erro interno ao salvar: Error binding parameter 2: type 'dict' is not "
                         "supported"}}));
    }
    // Equal snapshots show that the update did not change the name before failing on the cpf.
    EXPECT_EQ(snapshot("pacientes"), before);
    EXPECT_EQ(client.send("POST", "/api/pacientes/salvar", "[1]", "application/json").status, 500);
}

// An update of an id that no row has used to answer success and store nothing.
TEST_F(PatientsTest, UpdateOfAMissingIdIsNotFound) {
    add_patient(1, "Ana");
    const std::string before = snapshot("pacientes");
    // "abc" cannot be an id of the table and is answered like an unknown number, not as malformed
    // input.
    for (const Json& id : {Json(999), Json("999"), Json("abc")}) {
        auto reply = client.post_json("/api/pacientes/salvar", {{"id", id}, {"nome", "Fantasma"}});
        EXPECT_EQ(reply.status, 404) << id.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Paciente n\\u00e3o encontrado\"}\n");
    }
    // Guards against an insert as well as a change: no `Fantasma` row may appear.
    EXPECT_EQ(snapshot("pacientes"), before);
}

TEST_F(PatientsTest, RemovalArchivesPatientsWithHistoryAndDeletesTheRest) {
    const std::string archived =
        "{\"msg\":\"Paciente ARQUIVADO (possui hist\\u00f3rico). N\\u00e3o aparecer\\u00e1 mais "
        "nas listas.\"}\n";
    const std::string deleted = "{\"msg\":\"Paciente EXCLU\\u00cdDO (era um cadastro vazio).\"}\n";
    // Appointments, records and receivables count as history, even a cancelled appointment, and
    // turn the removal into `ativo=0`. The other tables do not hold a patient back, though their
    // rows carry the same id. `SELECT 1` stands for no history.
    struct Case {
        const char* history;
        bool keeps_row;
    } cases[] = {
        {"INSERT INTO agendamentos (paciente_id, status) VALUES (1, 'Cancelado')", true},
        {"INSERT INTO prontuarios (paciente_id) VALUES (1)", true},
        {"INSERT INTO contas_receber (paciente_id, valor_total) VALUES (1, 10)", true},
        {"INSERT INTO contas_pagar (fornecedor, valor_total) VALUES ('1', 10)", false},
        {"INSERT INTO caixa (tipo, valor, referencia_id) VALUES ('Entrada', 10, 1)", false},
        {"INSERT INTO odonto_tratamentos (paciente_id) VALUES (1)", false},
        {"INSERT INTO odonto_anamnese (paciente_id) VALUES (1)", false},
        {"SELECT 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.history);
        // Clears what the previous case left. An appointment of patient 1 that survived would
        // archive the patient in the later cases that expect deletion.
        for (const char* table : {"pacientes", "agendamentos", "prontuarios", "contas_receber"}) {
            run(std::string("DELETE FROM ") + table);
        }
        add_patient(1, "Ana");
        add_patient(2, "Bia");
        run(c.history);
        auto reply = client.del("/api/pacientes/deletar/1");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.keeps_row ? archived : deleted);
        EXPECT_EQ(stored("ativo"), c.keeps_row ? Json(0) : Json());
        // The neighbour, patient 2, must stay active whichever way patient 1 goes.
        EXPECT_EQ(stored("ativo", 2), 1);
        if (c.keeps_row) {
            // Removing an archived patient again gives the same answer, because the history is
            // still there.
            EXPECT_EQ(client.del("/api/pacientes/deletar/1").body, archived);
        }
    }
    // An id without a row gets the same answer as a deletion, whereas ids that are not plain
    // digits do not match the route.
    EXPECT_EQ(client.del("/api/pacientes/deletar/77").body, deleted);
    for (const char* path : {"/api/pacientes/deletar/-1", "/api/pacientes/deletar/abc"}) {
        EXPECT_EQ(client.del(path).status, 404) << path;
    }
    // The last case had no history, so its patient 1 is truly gone and Bia alone remains.
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM pacientes"), "2");
}

TEST_F(PatientsTest, EveryRouteButTheBodyPictureNeedsASession) {
    add_patient(1, "Ana");
    testing::Client anonymous(server.port());
    struct Case {
        const char* method;
        const char* path;
    } cases[] = {
        {"GET", "/api/pacientes/busca?termo=a"}, {"GET", "/api/pacientes"},
        {"GET", "/api/pacientes/publico"},       {"POST", "/api/pacientes/salvar"},
        {"DELETE", "/api/pacientes/deletar/1"},  {"GET", "/api/prontuario/1"},
        {"POST", "/api/prontuario/salvar"},      {"POST", "/api/prontuario/retificar"},
        {"GET", "/api/dados_impressao"},
    };
    for (const auto& c : cases) {
        // The same body goes to each route and has the fields that a save would look for, so the
        // 401 comes from the absent session and not from absent data.
        auto reply = anonymous.send(c.method, c.path, "{\"nome\": \"X\", \"paciente_id\": 1}",
                                    "application/json");
        EXPECT_EQ(reply.status, 401) << c.path;
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n") << c.path;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios"), 0);
    // A 404 instead of a 401 shows that the request got past the session check and merely found no
    // picture.
    EXPECT_EQ(anonymous.get("/imagem_corpo").status, 404);
}

}  // namespace
}  // namespace tavolin::patients
