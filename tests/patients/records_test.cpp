/*
 * Tests the clinical-record routes: saving entries, repairing a table that lacks columns, listing,
 * and appending corrections. Each test starts with patient 1 in place, because a save for an
 * unknown patient is refused. Most tests post through a helper and then read the newest row
 * straight from the database, including its SQLite storage type. The concurrency tests hold the
 * database's write lock from a separate connection, start requests on other threads, wait until
 * one owns the process's own write lock, and then let go. That order of steps fixes which request
 * goes first without relying on sleeps.
 */
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/system/process.h"
#include "tests/patients/patient_route_test.h"

namespace tavolin::patients {
namespace {

class RecordsTest : public testing::PatientRouteTest {
  protected:
    // The base set-up must come first, since adding the patient needs the database it prepares.
    void SetUp() override {
        PatientRouteTest::SetUp();
        add_patient(1, "Ana");
    }

    testing::Reply save(const Json& body) {
        return client.post_json("/api/prontuario/salvar", body);
    }
    // Takes the highest id as the newest entry, so it must be read before another save is made. An
    // empty table gives a null Json.
    Json last_entry() {
        Rows rows = query("SELECT * FROM prontuarios ORDER BY id DESC LIMIT 1");
        return rows.empty() ? Json() : rows.front();
    }
    // Gives strings such as "peso REAL" in table order. The order matters to the repair test,
    // which looks for the new columns at the end.
    std::vector<std::string> record_columns() {
        std::vector<std::string> names;
        for (const Row& r : query("SELECT name, type FROM pragma_table_info('prontuarios')")) {
            names.push_back(r["name"].get<std::string>() + " " + r["type"].get<std::string>());
        }
        return names;
    }
    // A second logged-in client, for requests sent from other threads.
    std::unique_ptr<testing::Client> other_client() {
        auto other = std::make_unique<testing::Client>(server.port());
        other->login("recepcao", "pw-recepcao");
        return other;
    }
    // Whether a request thread took the process's write lock within ten seconds.
    static bool wait_for_a_writer() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Success means that nobody held the lock, so it is released at once for the request to
        // take. A failed attempt means that another thread has it, which is what the caller waits
        // for. The calling thread must not hold the lock itself, or the answer would say nothing
        // about the requests.
        while (DB_WRITE_LOCK.try_lock()) {
            DB_WRITE_LOCK.unlock();
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(RecordsTest, SaveAnswersTheNewIdAndStoresEachValueWithItsDefault) {
    auto reply = save({{"paciente_id", 1}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"id\":1,\"msg\":\"Prontu\\u00e1rio salvo com sucesso!\"}\n");
    EXPECT_EQ(save({{"paciente_id", 1}}).json()["id"], 2);

    // Needed by the last save of this test, which names patient 12 as a text.
    add_patient(12, "Bia");
    // A key left out and a null differ: without `peso` the entry gets 0.0, with null it gets NULL.
    // An empty list or object of `anexos` is kept as its text, while false, 0 and null become an
    // empty text. An empty `mapa_corporal` gives way to `mapa_dados`; a filled one wins, so `{"a":
    // 1}` is stored and `[2]` ignored.
    struct Case {
        Json body;
        const char* column;
        Json stored;
        const char* type;
    } cases[] = {
        {Json::object(), "peso", 0.0, "real"},
        {{{"peso", nullptr}}, "peso", nullptr, "null"},
        {{{"peso", "72.5"}}, "peso", 72.5, "real"},
        {{{"saturacao", "98"}}, "saturacao", 98, "integer"},
        {Json::object(), "temp", 0.0, "real"},
        {Json::object(), "queixa_principal", "", "text"},
        {{{"queixa_principal", nullptr}}, "queixa_principal", nullptr, "null"},
        {{{"queixa_principal", 12}}, "queixa_principal", "12", "text"},
        {{{"exames", "hemograma"}}, "exames_solicitados", "hemograma", "text"},
        {Json::object(), "profissional_id", nullptr, "null"},
        {Json::object(), "retificacao", nullptr, "null"},
        {Json::object(), "evolucao_clinica", nullptr, "null"},
        {{{"data_atendimento", "2025-01-01 10:00"}},
         "data_atendimento",
         "2025-01-01 10:00",
         "text"},
        {{{"anexos", Json::array()}}, "anexos", "[]", "text"},
        {{{"anexos", Json::object()}}, "anexos", "{}", "text"},
        {{{"anexos", false}}, "anexos", "", "text"},
        {{{"anexos", 0}}, "anexos", "", "text"},
        {{{"anexos", ""}}, "anexos", "", "text"},
        {{{"anexos", nullptr}}, "anexos", "", "text"},
        {{{"anexos", "a.pdf"}}, "anexos", "a.pdf", "text"},
        {{{"anexos", parse_json(R"([{"nome": "exame ç"}])")}},
         "anexos",
         R"([{"nome": "exame \u00e7"}])",
         "text"},
        {Json::object(), "mapa_corporal", "", "text"},
        {{{"mapa_corporal", Json::object()}, {"mapa_dados", parse_json(R"([1,"dois"])")}},
         "mapa_corporal",
         R"([1, "dois"])",
         "text"},
        {{{"mapa_corporal", {{"a", 1}}}, {"mapa_dados", Json::array({2})}},
         "mapa_corporal",
         R"({"a": 1})",
         "text"},
        {{{"mapa_corporal", "marcas"}}, "mapa_corporal", "marcas", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump() + " " + c.column);
        Json body = c.body;
        body["paciente_id"] = 1;
        ASSERT_EQ(save(body).status, 200);
        EXPECT_EQ(last_entry()[c.column], c.stored);
        // The value alone does not settle the type, as 0 and 0.0 compare equal in JSON. `typeof`
        // shows what SQLite really keeps, for instance that "72.5" became a real and "98" an
        // integer.
        EXPECT_EQ(scalar(std::string("SELECT typeof(") + c.column +
                         ") FROM prontuarios ORDER BY id DESC LIMIT 1"),
                  c.type);
    }

    ASSERT_EQ(save({{"paciente_id", "12"}}).status, 200);
    // The type is checked along with the value: the text "12" must end up as an integer.
    EXPECT_EQ(scalar("SELECT typeof(paciente_id) || ' ' || paciente_id FROM prontuarios "
                     "ORDER BY id DESC LIMIT 1"),
              "integer 12");
}

// Regression: whole numbers beyond 64 bits in the stored objects were written as reals.
TEST_F(RecordsTest, NumbersInStoredObjectsKeepTheDigitsSent) {
    // The bodies are raw text so that the digits are sent exactly as written. The second case
    // arrives as `mapa_dados` but is read back from `mapa_corporal`, the column that serves both
    // keys.
    struct Case {
        const char* body;
        const char* column;
        const char* stored;
    } cases[] = {
        {R"({"paciente_id": 1, "mapa_corporal": {"pontos": [{"x": 12345678901234567890123}]}})",
         "mapa_corporal", R"({"pontos": [{"x": 12345678901234567890123}]})"},
        {R"({"paciente_id": 1, "mapa_dados": [99999999999999999999, 1]})", "mapa_corporal",
         "[99999999999999999999, 1]"},
        {R"({"paciente_id": 1, "anexos": [{"id": 123456789012345678901234567890}]})", "anexos",
         R"([{"id": 123456789012345678901234567890}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(client.send("POST", "/api/prontuario/salvar", c.body, "application/json").status,
                  200);
        EXPECT_EQ(last_entry()[c.column], c.stored);
    }
}

TEST_F(RecordsTest, AnEmptyConsultationTimeIsTheLocalTimeOfTheSave) {
    // The offset makes local time and UTC differ. In this zone a save at 12:00 UTC must store
    // 17:00, and a UTC value would fall below the lower bound.
    testing::FiveHoursAhead zone;
    for (const Json& sent : {Json(), Json(""), Json(false)}) {
        Json body = {{"paciente_id", 1}};
        // The null in the list stands for leaving the key out; the empty text and false are sent
        // as they are.
        if (!sent.is_null()) body["data_atendimento"] = sent;
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(save(body).status, 200);
        const std::time_t after = std::time(nullptr);
        const std::string stored = last_entry()["data_atendimento"].get<std::string>();
        // Year-first stamps with fixed widths sort as text in time order, so plain string
        // comparison brackets the stored time between the moments before and after the request.
        EXPECT_LE(testing::FiveHoursAhead::text("%Y-%m-%d %H:%M:%S", before), stored);
        EXPECT_LE(stored, testing::FiveHoursAhead::text("%Y-%m-%d %H:%M:%S", after));
    }
}

// Saves used to store entries under ids of no patient, which the next patient given that id
// inherited as its history.
TEST_F(RecordsTest, AnEntryForNoPatientIsRefused) {
    // A missing or null id is answered like an unknown one, with 404 rather than a complaint about
    // the body.
    for (const Json& body : std::vector<Json>{Json::object(),
                                              {{"paciente_id", nullptr}},
                                              {{"paciente_id", 999}},
                                              {{"paciente_id", "abc"}},
                                              {{"paciente_id", 0}}}) {
        auto reply = save(body);
        EXPECT_EQ(reply.status, 404) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Paciente n\\u00e3o encontrado\"}\n");
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios"), 0);
}

TEST_F(RecordsTest, AValueThatCannotBeStoredAnswersItsErrorAndStoresNothing) {
    // The numbers in the messages are positions in the insert: `queixa_principal` is bound fourth
    // and `peso` fourteenth. Reordering the bound values changes these texts.
    struct Case {
        Json body;
        std::string erro;
    } cases[] = {
        {{{"paciente_id", 1}, {"queixa_principal", {{"a", 1}}}},
         "Error binding parameter 4: type 'dict' is not supported"},
        {{{"paciente_id", 1}, {"peso", Json::array({70})}},
         "Error binding parameter 14: type 'list' is not supported"},
    };
    for (const auto& c : cases) {
        testing::StdoutCapture out;
        auto reply = save(c.body);
        // The console line has a prefix that the answer leaves out.
        EXPECT_EQ(out.text(), "❌ Erro Geral: " + c.erro + "\n");
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.json(), Json({{"erro", c.erro}}));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios"), 0);
    // Bodies the frame refuses, or that are not objects, never reach the guard.
    EXPECT_EQ(
        client.send("POST", "/api/prontuario/salvar", "{\"paciente_id\": 1}", "text/plain").status,
        415);
    auto not_an_object = client.send("POST", "/api/prontuario/salvar", "[1]", "application/json");
    EXPECT_EQ(not_an_object.status, 500);
    // This 500 carries no `erro` member, which tells it apart from the errors that the save
    // handler words itself.
    EXPECT_EQ(not_an_object.body.find("erro"), std::string::npos);
}

TEST_F(RecordsTest, AMissingTableIsAnSqlError) {
    // Renaming leaves the insert without its table. Unlike a missing column, this is not repaired:
    // the error is reported and the save fails.
    run("ALTER TABLE prontuarios RENAME TO prontuarios_antigos");
    testing::StdoutCapture out;
    auto reply = save({{"paciente_id", 1}});
    EXPECT_EQ(out.text(), "❌ Erro SQL Grave: no such table: prontuarios\n");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{\"erro\":\"Erro SQL: no such table: prontuarios\"}\n");
}

// The repair used to add one column per save, always as TEXT, so a table lacking several
// lost entries and later numbers were stored as texts.
TEST_F(RecordsTest, SelfRepairAddsEveryMissingColumnWithItsDeclaredType) {
    // The columns are dropped in an order different from the one in which the repair adds them
    // back, so the messages and the new table order below reflect the repair's own sequence.
    for (const char* column : {"mapa_corporal", "peso", "plano", "retorno", "saturacao"}) {
        run(std::string("ALTER TABLE prontuarios DROP COLUMN ") + column);
    }
    const Json body = {{"paciente_id", 1},
                       {"plano", "repouso"},
                       {"peso", 72.5},
                       {"saturacao", "97"},
                       {"mapa_corporal", {{"x", 1}}}};
    testing::StdoutCapture out;
    auto reply = save(body);
    // One save must report five additions, `retorno` among them although the body does not send
    // it, because the insert writes that column regardless.
    EXPECT_EQ(out.text(),
              "⚠️ Auto-correção: Criando coluna 'plano' no banco...\n"
              "⚠️ Auto-correção: Criando coluna 'retorno' no banco...\n"
              "⚠️ Auto-correção: Criando coluna 'peso' no banco...\n"
              "⚠️ Auto-correção: Criando coluna 'saturacao' no banco...\n"
              "⚠️ Auto-correção: Criando coluna 'mapa_corporal' no banco...\n");
    ASSERT_EQ(reply.status, 200);
    // The failed attempts used up no id, and the message differs from that of a normal save.
    EXPECT_EQ(reply.body, "{\"id\":1,\"msg\":\"Salvo e banco atualizado automaticamente!\"}\n");

    const std::vector<std::string> columns = record_columns();
    // SQLite appends added columns, so the last five entries are the new ones in order of
    // creation.
    const std::vector<std::string> added(columns.end() - 5, columns.end());
    EXPECT_EQ(added, (std::vector<std::string>{"plano TEXT", "retorno TEXT", "peso REAL",
                                               "saturacao INTEGER", "mapa_corporal TEXT"}));
    // The types show whether the declarations were right: "97" turns into the integer 97 only in
    // an INTEGER column, while a TEXT column would keep it as text.
    EXPECT_EQ(answer_json(Json(query("SELECT plano, retorno, peso, typeof(peso) AS p, saturacao, "
                                     "typeof(saturacao) AS s, mapa_corporal FROM prontuarios"))),
              R"([{"mapa_corporal":"{\"x\": 1}","p":"real","peso":72.5,"plano":"repouso",)"
              R"("retorno":"","s":"integer","saturacao":97}])"
              "\n");

    // Can start while `out` still exists because reading `out` above already ended its capture.
    // The silent second save shows that the repair is permanent.
    testing::StdoutCapture again;
    EXPECT_EQ(save(body).body, "{\"id\":2,\"msg\":\"Prontu\\u00e1rio salvo com sucesso!\"}\n");
    EXPECT_EQ(again.text(), "");
}

// The repair used to put whatever name an error gave into its ALTER TABLE statement.
TEST_F(RecordsTest, SelfRepairAddsNothingForAColumnTheInsertDoesNotWrite) {
    // Both names end up in an error of the same wording as a missing record column, but about
    // another table. The second is a quoted identifier whose doubled quote stands for one, so the
    // name itself contains SQL that would break out of an unescaped statement.
    struct Case {
        const char* column;
        const char* erro;
    } cases[] = {
        {"coluna_alheia",
         "{\"erro\":\"Erro SQL: table registro_log has no column named coluna_alheia\"}\n"},
        {"\"x\"\" TEXT); DROP TABLE pacientes; --\"",
         "{\"erro\":\"Erro SQL: table registro_log has no column named x\\\" TEXT); DROP TABLE "
         "pacientes; --\"}\n"},
    };
    const std::vector<std::string> columns = record_columns();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Table and trigger are rebuilt for each case, as the trigger's text contains the column
        // name under test.
        run("DROP TABLE IF EXISTS registro_log");
        run("CREATE TABLE registro_log (x)");
        run(std::string("DROP TRIGGER IF EXISTS log_insert"));
        // The trigger makes a save of a complete record fail: inserting into `prontuarios` also
        // inserts into `registro_log`, which has just the column `x`.
        run(std::string("CREATE TRIGGER log_insert AFTER INSERT ON prontuarios BEGIN INSERT INTO "
                        "registro_log (") +
            c.column + ") VALUES (NEW.id); END");
        testing::StdoutCapture out;
        auto reply = save({{"paciente_id", 1}});
        // The prefix is enough to recognise the repair's message, so no addition was even
        // attempted.
        EXPECT_EQ(out.text().find("Auto-corre"), std::string::npos);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, c.erro);
        EXPECT_EQ(record_columns(), columns);
        // The other table must not be repaired either; it keeps its single column.
        EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('registro_log')"), 1);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios"), 0);
}

// The save used to write without the write lock: an entry saved while a removal checked the
// patient's history was lost with the patient, and shown to the next one given its id.
TEST_F(RecordsTest, SavesWaitingOnTheDatabaseKeepTheirPatientFromBeingDeleted) {
    auto first = other_client();
    auto remover = other_client();
    std::vector<std::unique_ptr<testing::Client>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(other_client());
    Connection holder = sandbox.db().conectar(false);
    // Takes SQLite's write lock at once, before any write. The first save can then get the
    // process's lock but has to wait at the database, which keeps it in the middle of its work.
    holder.execute_script("BEGIN IMMEDIATE");

    auto first_save = std::async(std::launch::async, [&] {
        return first->post_json("/api/prontuario/salvar", {{"paciente_id", 1}}).status;
    });
    // Without this wait the removal might get the lock first, find no history and delete the
    // patient.
    EXPECT_TRUE(wait_for_a_writer());
    std::vector<std::future<int>> more_saves;
    for (auto& client_ptr : clients) {
        // The task copies the plain pointer, since the loop's reference changes with each pass.
        // `clients` keeps ownership and is declared before the futures, so it outlives them; a
        // future from `std::async` waits for its task when destroyed.
        testing::Client* c = client_ptr.get();
        more_saves.push_back(std::async(std::launch::async, [c] {
            return c->post_json("/api/prontuario/salvar", {{"paciente_id", 1}}).status;
        }));
    }
    auto removal = std::async(
        std::launch::async, [&] { return remover->del("/api/pacientes/deletar/1").json()["msg"]; });
    // Lets the first save finish; the others then follow in any order. The results are fetched
    // only after this, or the test would wait on requests that its own transaction blocks.
    holder.commit();

    EXPECT_EQ(first_save.get(), 200);
    // Wherever the removal falls among the later saves, the first entry is already stored, so the
    // patient is archived and not deleted.
    EXPECT_EQ(removal.get(),
              "Paciente ARQUIVADO (possui histórico). Não aparecerá mais nas listas.");
    // A save that comes after the removal succeeds too, as an archived patient still has its row.
    for (auto& s : more_saves) EXPECT_EQ(s.get(), 200);
    EXPECT_EQ(scalar("SELECT ativo FROM pacientes WHERE id=1"), 0);
    // The first save and the three later ones make four entries.
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios WHERE paciente_id=1"), 4);

    ASSERT_EQ(client.post_json("/api/pacientes/salvar", {{"nome", "Nova"}}).status, 200);
    // The new patient gets id 2 because row 1 survived, and so starts with an empty history.
    EXPECT_EQ(scalar("SELECT max(id) FROM pacientes"), 2);
    EXPECT_EQ(client.get("/api/prontuario/2").body, "[]\n");
}

TEST_F(RecordsTest, ASaveWaitingWhileItsPatientIsDeletedIsRefused) {
    // Has no history, so the removal really deletes the row instead of archiving it.
    add_patient(3, "Caio");
    auto remover = other_client();
    auto saver = other_client();
    Connection holder = sandbox.db().conectar(false);
    holder.execute_script("BEGIN IMMEDIATE");

    auto removal = std::async(std::launch::async,
                              [&] { return remover->del("/api/pacientes/deletar/3").status; });
    // The reverse of the previous test: here the removal must own the lock before the save is
    // sent.
    EXPECT_TRUE(wait_for_a_writer());
    auto saved = std::async(std::launch::async, [&] {
        return saver->post_json("/api/prontuario/salvar", {{"paciente_id", 3}}).body;
    });
    holder.commit();

    EXPECT_EQ(removal.get(), 200);
    // The save has to look the patient up after getting the lock. A check made earlier would still
    // have seen patient 3 and stored an entry for nobody.
    EXPECT_EQ(saved.get(), "{\"erro\":\"Paciente n\\u00e3o encontrado\"}\n");
    EXPECT_EQ(scalar("SELECT count(*) FROM pacientes WHERE id=3"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios"), 0);
}

// Texts beyond the range of a double are stored as sent, as infinite reals; the list still
// answers JSON that a page can read.
TEST_F(RecordsTest, ListAnswersNullForAnInfiniteStoredNumber) {
    // Neither text fits in a double, so the REAL columns turn them into plus and minus infinity.
    // The 401 nines of the next save overflow in the same way, without an exponent.
    ASSERT_EQ(save({{"paciente_id", 1}, {"temp", "1e400"}, {"peso", "-1e999"}}).status, 200);
    ASSERT_EQ(save({{"paciente_id", 1}, {"temp", "36.5"}, {"peso", std::string(401, '9')}}).status,
              200);
    // Matches the first entry alone: the second has a finite `temp` and a positive `peso`.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM prontuarios WHERE typeof(temp) = 'real' AND "
                     "typeof(peso) = 'real' AND abs(temp) > 1e308 AND peso < -1e308"),
              1);

    const testing::Reply reply = client.get("/api/prontuario/1");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("Infinity"), std::string::npos);
    // The strict parser throws on a bare `Infinity`, so the parse is itself a check that a page
    // could read the answer.
    const Json rows = nlohmann::json::parse(reply.body);
    ASSERT_EQ(rows.size(), 2u);
    for (const Json& row : rows) {
        // The finite 36.5 of the second entry must pass unchanged; just the infinite values become
        // null.
        EXPECT_EQ(row["temp"], row["id"] == 1 ? Json() : Json(36.5)) << row["id"];
        EXPECT_EQ(row["peso"], nullptr) << row["id"];
    }
}

TEST_F(RecordsTest, ListShowsThePatientsEntriesNewestFirstWithTheProfessionalsName) {
    // Professional 1 is inactive but keeps the name in old entries. A NULL name, the unknown id 9
    // and a missing id share one replacement text.
    run("INSERT INTO profissionais (id, nome, ativo) VALUES (1, 'Dra. Ana', 0), (2, NULL, 1)");
    run("INSERT INTO prontuarios (id, paciente_id, profissional_id, data_atendimento) VALUES "
        "(1, 1, 1, '2025-01-02 09:00:00'), (2, 1, 9, '2025-03-01 08:00:00'), "
        "(3, 1, 2, '2025-02-01'), (4, 1, NULL, NULL), (5, 1, 1, 20250401), "
        "(6, 2, 1, '2030-01-01 00:00:00')");
    Json rows = client.get("/api/prontuario/1").json();
    // Dates are compared as text. The number 20250401 sorts as "20250401", which beats
    // "2025-03-01" at the fifth character because `0` is greater than `-`. The entry without a
    // date comes last.
    EXPECT_EQ(column(rows, "id"), (std::vector<Json>{5, 2, 3, 1, 4}));
    EXPECT_EQ(column(rows, "profissional"),
              (std::vector<Json>{"Dra. Ana", "Profissional Excluído", "Profissional Excluído",
                                 "Dra. Ana", "Profissional Excluído"}));
    // Index 3 is entry 1, which has a professional. The 24 members are the entry's own columns
    // plus the joined `profissional`.
    ASSERT_EQ(rows[3].size(), 24u);
    EXPECT_EQ(answer_json(rows[3]),
              R"({"altura":null,"anexos":null,"avaliacao":null,"conduta":null,)"
              R"("data_atendimento":"2025-01-02 09:00:00","diagnostico":null,)"
              R"("evolucao_clinica":null,"exames_solicitados":null,"id":1,"mapa_corporal":null,)"
              R"("objetivo":null,"paciente_id":1,"peso":null,"plano":null,"prescricao":null,)"
              R"("pressao":null,"profissional":"Dra. Ana","profissional_id":1,)"
              R"("queixa_principal":null,"retificacao":null,"retorno":null,"saturacao":null,)"
              R"("subjetivo":null,"temp":null})"
              "\n");
    // Patient 2 has no row in `pacientes`, yet the entry is listed: the list goes by the entry's
    // patient id alone. An id without entries gives an empty list, not an error.
    EXPECT_EQ(column(client.get("/api/prontuario/2").json(), "id"), (std::vector<Json>{6}));
    EXPECT_EQ(client.get("/api/prontuario/55").body, "[]\n");
    EXPECT_EQ(client.get("/api/prontuario/abc").status, 404);
}

// Adds one bare entry, id 7, whose `retificacao` is NULL, so a test can tell the first note from a
// later one. The client is a parameter of the correction helper because the note names the
// logged-in user.
class CorrectionsTest : public RecordsTest {
  protected:
    void SetUp() override {
        RecordsTest::SetUp();
        run("INSERT INTO prontuarios (id, paciente_id) VALUES (7, 1)");
    }
    testing::Reply correct(testing::Client& by, const Json& body) {
        return by.post_json("/api/prontuario/retificar", body);
    }
    Json notes() { return scalar("SELECT retificacao FROM prontuarios WHERE id=7"); }
    // Builds the heading placed before each note, with the minute written as local time, so the
    // test must have the `FiveHoursAhead` zone in force. The leading line break separates a note
    // from the one before it, and the first note has it too.
    static std::string stamp(const std::string& user, std::time_t t) {
        return "\n[RETIFICAÇÃO feita por " + user + " em " +
               testing::FiveHoursAhead::text("%d/%m/%Y às %H:%M", t) + "]:\n";
    }
};

TEST_F(CorrectionsTest, NotesOfTwoUsersAreAppendedInOrder) {
    testing::FiveHoursAhead zone;
    testing::add_user(sandbox.db(), "medica", "user", "pw-medica");
    testing::Client medica(server.port());
    medica.login("medica", "pw-medica");

    // Each stamp is the minute of its own request, somewhere in that request's span.
    const std::time_t first_sent = std::time(nullptr);
    auto reply = correct(client, {{"id", 7}, {"justificativa", "primeira"}});
    const std::time_t first_answered = std::time(nullptr);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Retifica\\u00e7\\u00e3o anexada ao prontu\\u00e1rio.\"}\n");
    const std::time_t second_sent = std::time(nullptr);
    // The id may come as a text, and a number as the reason is written out as "42".
    ASSERT_EQ(correct(medica, {{"id", "7"}, {"justificativa", 42}}).status, 200);
    const std::time_t second_answered = std::time(nullptr);

    const std::string text = notes().get<std::string>();
    bool matched = false;
    // The minute may turn while a request runs: sent at 10:59:59 and answered at 11:00:00, the
    // stamp can be either. Trying both ends for both notes gives four candidate texts, one of
    // which must match whole.
    for (std::time_t first : {first_sent, first_answered}) {
        for (std::time_t second : {second_sent, second_answered}) {
            const std::string expected =
                stamp("recepcao", first) + "primeira" + stamp("medica", second) + "42";
            matched = matched || text == expected;
        }
    }
    EXPECT_TRUE(matched) << text;
}

TEST_F(CorrectionsTest, IncompleteOrUnknownCorrectionsChangeNothing) {
    // An empty value counts as missing, for the id (0, "" or null) as well as for the reason (an
    // empty text, an empty list or false).
    const std::vector<Json> incomplete = {
        Json::object(),
        {{"id", 7}},
        {{"justificativa", "x"}},
        {{"id", 0}, {"justificativa", "x"}},
        {{"id", ""}, {"justificativa", "x"}},
        {{"id", nullptr}, {"justificativa", "x"}},
        {{"id", 7}, {"justificativa", ""}},
        {{"id", 7}, {"justificativa", Json::array()}},
        {{"id", 7}, {"justificativa", false}},
    };
    for (const Json& body : incomplete) {
        auto reply = correct(client, body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Dados incompletos\"}\n");
    }
    // A correction of an entry that does not exist used to answer success.
    for (const Json& id : {Json(999), Json("999")}) {
        auto reply = correct(client, {{"id", id}, {"justificativa", "x"}});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "{\"erro\":\"Prontu\\u00e1rio n\\u00e3o encontrado\"}\n");
    }
    EXPECT_TRUE(notes().is_null());
    // Looks at the whole table, so a note attached to some other entry would be noticed too.
    EXPECT_EQ(scalar("SELECT count(*) FROM prontuarios WHERE retificacao IS NOT NULL"), 0);
}

TEST_F(CorrectionsTest, ParallelCorrectionsKeepEveryNote) {
    constexpr int kWriters = 8;
    std::vector<std::unique_ptr<testing::Client>> clients;
    // The logins happen here, before any thread starts, so the corrections themselves overlap as
    // much as possible.
    for (int i = 0; i < kWriters; ++i) clients.push_back(other_client());
    std::vector<std::future<int>> replies;
    for (int i = 0; i < kWriters; ++i) {
        testing::Client* c = clients[i].get();
        // `c` and `i` are captured by value because both change or end with the loop pass, while
        // the task may still be running.
        replies.push_back(std::async(std::launch::async, [this, c, i] {
            return correct(*c, {{"id", 7}, {"justificativa", "nota " + std::to_string(i)}}).status;
        }));
    }
    // Waits for each request, so the text is read after the last note was written.
    for (auto& r : replies) EXPECT_EQ(r.get(), 200);
    const std::string text = notes().get<std::string>();
    for (int i = 0; i < kWriters; ++i) {
        // The order of the notes is open, so each is searched for on its own. The numbers are
        // single digits; with more than ten writers "nota 1" would also match "nota 10".
        EXPECT_NE(text.find("]:\nnota " + std::to_string(i)), std::string::npos) << i;
    }
    std::size_t count = 0;
    // Counting the headings shows that no note was stored twice, which the search above cannot
    // tell. The count expected below is a literal that has to follow `kWriters`.
    for (std::size_t at = text.find("[RETIFICAÇÃO"); at != std::string::npos;
         at = text.find("[RETIFICAÇÃO", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 8u);
}

}  // namespace
}  // namespace tavolin::patients
