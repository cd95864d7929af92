/*
 * Checks the route that supplies clinic and professional details for printed pages, and the one
 * that serves the body picture. Expected answers are built from a clinic half and a professional
 * half and compared as whole objects, with the date taken out first because it changes daily.
 * Tests alter the settings, the professionals or the picture file between requests, so the routes
 * have to read them afresh each time. The picture route is also called without a session.
 */
#include <ctime>
#include <string>

#include "tests/patients/patient_route_test.h"

namespace tavolin::patients {
namespace {

class PrintDataTest : public testing::PatientRouteTest {
  protected:
    // The answer without its date, which one test checks on its own.
    Json header(const std::string& query = "") {
        // The query is appended as it stands, so it must bring its own "?" or be empty.
        auto reply = client.get("/api/dados_impressao" + query);
        EXPECT_EQ(reply.status, 200);
        Json answer = reply.json();
        answer.erase("data");
        return answer;
    }
    static Json clinic(const std::string& nome, const std::string& endereco,
                       const std::string& telefone) {
        return {{"endereco", endereco}, {"nome", nome}, {"telefone", telefone}};
    }
    // The registration line is derived from the crm: "222" gives "CRM: 222", and an empty crm
    // gives an empty line instead of a bare label.
    static Json doctor(const std::string& nome, const std::string& crm) {
        return {{"crm", crm}, {"nome", nome}, {"registro", crm.empty() ? "" : "CRM: " + crm}};
    }
};

TEST_F(PrintDataTest, HeaderTakesTheSettingsRowAndTheChosenActiveProfessional) {
    // Professional 1 is inactive, 3 has an empty name, 4 has no crm and 5 lacks both, so each
    // fallback can be reached by choosing an id.
    run("INSERT INTO profissionais (id, nome, crm, ativo) VALUES (1, 'Dr. Inativo', '111', 0), "
        "(2, 'Dra. Bia', '222', 1), (3, '', '12345', 1), (4, 'Dr. Sem CRM', NULL, 1), "
        "(5, NULL, '', 1)");
    // The settings row that is in the database before the test changes anything.
    const Json seeded = clinic("Minha Clínica", "Rua Exemplo, 123", "(11) 9999-9999");
    const Json nobody = doctor("Médico Responsável", "");
    // Without an id, or with an empty one, the first active professional is used, here number 2.
    // An id that is inactive, unknown or not a number gives the generic professional and does not
    // fall back to number 2. A professional who is found but has no name gets a different text,
    // and keeps the crm.
    struct Case {
        std::string query;
        Json medico;
    } cases[] = {
        {"", doctor("Dra. Bia", "222")},
        {"?profissional_id=", doctor("Dra. Bia", "222")},
        {"?profissional_id=2", doctor("Dra. Bia", "222")},
        {"?profissional_id=1", nobody},
        {"?profissional_id=99", nobody},
        {"?profissional_id=abc", nobody},
        {"?profissional_id=3", doctor("Dr(a). Não identificado", "12345")},
        {"?profissional_id=4", doctor("Dr. Sem CRM", "")},
        {"?profissional_id=5", doctor("Dr(a). Não identificado", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(header(c.query), Json({{"clinica", seeded}, {"medico", c.medico}}));
    }
    // With no active professional left, a request without an id also ends at the generic one.
    run("UPDATE profissionais SET ativo=0");
    EXPECT_EQ(header(), Json({{"clinica", seeded}, {"medico", nobody}}));
}

TEST_F(PrintDataTest, ClinicDefaultsCoverMissingSettings) {
    // The steps build on one another in the same table, and the deletion has to come last, since
    // an update after it would find no row. An empty or NULL clinic name is replaced by a fixed
    // title, while a missing address or phone just becomes empty text.
    struct Case {
        const char* setup;
        Json clinica;
    } cases[] = {
        {"UPDATE configuracoes SET nome_clinica=NULL, endereco=NULL, telefone=NULL",
         clinic("CLÍNICA MÉDICA", "", "")},
        {"UPDATE configuracoes SET nome_clinica='', endereco='Rua B', telefone='1'",
         clinic("CLÍNICA MÉDICA", "Rua B", "1")},
        {"DELETE FROM configuracoes", clinic("CLÍNICA MÉDICA", "", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        run(c.setup);
        EXPECT_EQ(header()["clinica"], c.clinica);
    }
}

TEST_F(PrintDataTest, AnswerCarriesTodaysLocalDateAndPrintsWhatItSends) {
    testing::FiveHoursAhead zone;
    run("INSERT INTO profissionais (nome, crm, ativo) VALUES ('Dra. Bia', '222', 1)");
    testing::StdoutCapture out;
    // The time is taken on both sides of the request because midnight may pass in between; the
    // date of either moment is accepted.
    const std::time_t before = std::time(nullptr);
    auto reply = client.get("/api/dados_impressao");
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(out.text(), "✅ DADOS IMPRESSAO: Clínica=Minha Clínica, Médico=Dra. Bia, CRM=222\n");
    const Json data = reply.json()["data"];
    EXPECT_TRUE(data == testing::FiveHoursAhead::text("%d/%m/%Y", before) ||
                data == testing::FiveHoursAhead::text("%d/%m/%Y", after))
        << data;
    // Compared only up to the opening quote of the date, whose value varies. The answer escapes
    // the accent in "Clínica", while the printed line above keeps it.
    EXPECT_TRUE(
        reply.body.starts_with("{\"clinica\":{\"endereco\":\"Rua Exemplo, 123\",\"nome\":\"Minha "
                               "Cl\\u00ednica\",\"telefone\":"
                               "\"(11) 9999-9999\"},\"data\":\""))
        << reply.body;
}

TEST_F(PrintDataTest, AnyErrorGivesTheFallbackObject) {
    // Makes the lookup of the professional fail after the fixture has set up a complete database.
    run("DROP TABLE profissionais");
    testing::StdoutCapture out;
    auto reply = client.get("/api/dados_impressao");
    EXPECT_EQ(out.text(), "❌ ERRO IMPRESSAO: no such table: profissionais\n");
    // The failure is still answered with 200 and an object of the usual shape, so a reader finds
    // every key. The clinic's name carries the notice, and even the clinic data that could be read
    // is left out.
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(
        reply.body,
        "{\"clinica\":{\"endereco\":\"\",\"nome\":\"Erro ao carregar\",\"telefone\":\"\"},"
        "\"data\":\"\",\"medico\":{\"crm\":\"\",\"nome\":\"M\\u00e9dico\",\"registro\":\"\"}}\n");
}

TEST_F(PrintDataTest, BodyPictureIsServedInlineWithoutASessionWhenPresent) {
    testing::Client anonymous(server.port());
    const std::string missing = "Imagem corpo.png não encontrada na pasta do sistema";
    auto reply = anonymous.get("/imagem_corpo");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, missing);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");

    // The length is given because the data contains zero bytes: built from the literal alone, the
    // string would end at the first of them. The 8 signature bytes, 4 more and "IHDR" make 16.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    sandbox.write_base_file("corpo.png", png);
    // The picture is the same with and without a session.
    for (testing::Client* c : {&anonymous, &client}) {
        reply = c->get("/imagem_corpo");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, png);
        EXPECT_EQ(reply.header("Content-Type"), "image/png");
        EXPECT_FALSE(reply.has_header("Content-Disposition"));
    }

    // The picture is looked up on each request, so once the file is gone the route answers 404
    // again.
    std::filesystem::remove(sandbox.app().folders.base_dir / "corpo.png");
    EXPECT_EQ(anonymous.get("/imagem_corpo").status, 404);
}

}  // namespace
}  // namespace tavolin::patients
