/*
 * Requests receipts from the route under /api/recibo/ and checks the PDF, read back as positioned
 * texts and ruled lines. The fixture fills in the clinic's settings and stores one patient, one
 * professional and appointment 7. A typical test changes a column with run(), fetches the page
 * again and compares one line found by its opening words, so the change must be stored before the
 * fetch. One test pins the whole layout, and others check the 404 and 500 answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/text/local_time.h"
#include "tests/support/pdf_reader.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

using testing::find_text;
using testing::PdfPage;
using testing::PdfText;

std::string today_text() {
    const CivilTime t = local_civil_time(std::chrono::system_clock::now());
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", t.day, t.month, t.year);
    return text;
}

class ReceiptTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        run("UPDATE configuracoes SET nome_clinica='Clínica Tavolin', "
            "endereco='Av. Brasil, 500 – Centro', telefone='(11) 3333-4444' WHERE id=1");
        run("INSERT INTO pacientes (id, nome, cpf) VALUES (1, 'Fulano de Tal', '123.456.789-00')");
        run("INSERT INTO profissionais (id, nome, crm) VALUES (1, 'Dra. Lúcia Prado', 'SP 1234')");
        // The appointment is cancelled, yet the tests expect a receipt: that status does not hold
        // it back.
        run("INSERT INTO agendamentos (id, paciente_id, profissional_id, data_hora_inicio, "
            "status, valor) VALUES (7, 1, 1, '2025-03-07 14:30:00', 'Cancelado', 150)");
    }

    // The receipt's one page; fails the test when the answer is not a one-page PDF.
    PdfPage receipt_page(int id = 7) {
        const auto reply = client.get("/api/recibo/" + std::to_string(id));
        // EXPECT is used because gtest's ASSERT macros do not compile in a function that returns a
        // value. An answer without pages yields an empty page, so the caller can go on.
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
        const auto pages = testing::read_pdf(reply.body);
        EXPECT_EQ(pages.size(), 1u);
        return pages.empty() ? PdfPage{} : pages[0];
    }

    // Fetches the receipt anew on each call, so it shows what run() stored just before. When no
    // line matches, the returned text names the prefix and the comparison fails readably.
    std::string line_starting(const std::string& prefix) {
        const PdfPage page = receipt_page();
        const PdfText* text = find_text(page, prefix);
        return text ? text->text : "(no line starting with " + prefix + ")";
    }
};

TEST_F(ReceiptTest, DrawsEveryLineAtItsPlaceAndFont) {
    // The date is taken on both sides of the request, so a run that crosses midnight still matches
    // one of the two.
    const std::string before = today_text();
    const auto reply = client.get("/api/recibo/7");
    const std::string after = today_text();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.header("Content-Disposition"), "inline; filename=recibo_7.pdf");

    const auto pages = testing::read_pdf(reply.body);
    ASSERT_EQ(pages.size(), 1u);
    const PdfPage& page = pages[0];
    // A4 in points: 210 mm / 25.4 * 72 = 595.2756 and 297 mm / 25.4 * 72 = 841.8898.
    EXPECT_NEAR(page.width, 595.2756, 0.001);
    EXPECT_NEAR(page.height, 841.8898, 0.001);

    struct Expected {
        std::string text;
        double x, y;
        const char* font;
        double size;
    };
    // The size is tested here because the count is asserted only further down. The text found also
    // goes into the expected table, so for this line the loop really checks just place, font, size
    // and colour.
    const std::string issue = page.texts.size() > 8 ? page.texts[8].text : "";
    EXPECT_TRUE(issue == "Data da emissão: " + before || issue == "Data da emissão: " + after)
        << issue;
    const std::vector<Expected> expected = {
        {"Clínica Tavolin", 50, 800, "Helvetica-Bold", 16},
        {"Av. Brasil, 500 – Centro", 50, 785, "Helvetica", 10},
        {"Tel: (11) 3333-4444", 50, 770, "Helvetica", 10},
        {"RECIBO", 261.11, 720, "Helvetica-Bold", 20},  // centred on 300: 77.78 wide
        {"Recebemos de Fulano de Tal (CPF: 123.456.789-00)", 50, 650, "Helvetica", 12},
        {"A importância de R$ 150,00 referente a consulta médica.", 50, 630, "Helvetica", 12},
        {"Data do atendimento: 07/03/2025", 50, 610, "Helvetica", 12},
        {"Profissional: Dra. Lúcia Prado - CRM: SP 1234", 50, 590, "Helvetica", 12},
        {issue, 300, 500, "Helvetica", 12},
        {"Assinatura / Carimbo", 300, 435, "Helvetica", 12},
    };
    ASSERT_EQ(page.texts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PdfText& t = page.texts[i];
        EXPECT_EQ(t.text, expected[i].text);
        EXPECT_NEAR(t.x, expected[i].x, 0.001) << t.text;
        EXPECT_EQ(t.y, expected[i].y) << t.text;
        EXPECT_EQ(t.font, expected[i].font) << t.text;
        EXPECT_EQ(t.size, expected[i].size) << t.text;
        EXPECT_EQ(t.gray, 0) << t.text;
    }
    // One rule closes the clinic header, below the telephone at 770; the other is the signature
    // line above its caption at 435. y grows upwards.
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].x1, 50);
    EXPECT_EQ(page.lines[0].y1, 760);
    EXPECT_EQ(page.lines[0].x2, 550);
    EXPECT_EQ(page.lines[0].y2, 760);
    EXPECT_EQ(page.lines[1].x1, 300);
    EXPECT_EQ(page.lines[1].y1, 450);
    EXPECT_EQ(page.lines[1].x2, 500);
    EXPECT_EQ(page.lines[0].width, 1);
}

// Rounding follows the binary value: 2.675 is held slightly below and gives 2,67, 0.005 slightly
// above and gives 0,01, while 0.125 is exact and its tie goes to the even digit, 0,12. No
// thousands separator is printed. In a stored text, "R$ 1.234,56" reads as 1234.56, but "R$ 1.500"
// does not read and prints as 0.
TEST_F(ReceiptTest, AmountsHaveTwoDecimalsAndAComma) {
    struct Case {
        Json valor;
        const char* text;
    } cases[] = {
        {150, "R$ 150,00"},
        {1234.5, "R$ 1234,50"},
        {0, "R$ 0,00"},
        {-20, "R$ -20,00"},
        {2.675, "R$ 2,67"},
        {0.125, "R$ 0,12"},
        {1e6, "R$ 1000000,00"},
        // The limit on typed amounts does not hide a number already stored.
        {2e12, "R$ 2000000000000,00"},
        {0.005, "R$ 0,01"},
        {nullptr, "R$ 0,00"},
        // Texts that an older database kept in the column: read by the money rule, and 0
        // when they do not read, instead of failing the receipt.
        {"150,50", "R$ 150,50"},
        {"R$ 1.234,56", "R$ 1234,56"},
        {"1 OR 1=1", "R$ 0,00"},
        {"abc", "R$ 0,00"},
        {"R$ 1.500", "R$ 0,00"},
    };
    for (const auto& c : cases) {
        run("UPDATE agendamentos SET valor=? WHERE id=7", {c.valor});
        EXPECT_EQ(line_starting("A importância"),
                  std::string("A importância de ") + c.text + " referente a consulta médica.")
            << c.valor.dump();
    }
}

TEST_F(ReceiptTest, MissingCpfShowsNI) {
    for (const Json& cpf : {Json(), Json("")}) {
        run("UPDATE pacientes SET cpf=? WHERE id=1", {cpf});
        EXPECT_EQ(line_starting("Recebemos"), "Recebemos de Fulano de Tal (CPF: N/I)");
    }
}

// Minutes are enough, but a date with slashes, a date without a time or a null start is answered
// with 500.
TEST_F(ReceiptTest, StartsAreReadWithOrWithoutSeconds) {
    run("UPDATE agendamentos SET data_hora_inicio='2025-03-05 14:07' WHERE id=7");
    EXPECT_EQ(line_starting("Data do atendimento"), "Data do atendimento: 05/03/2025");

    for (const Json& start : {Json("05/03/2025 14:07"), Json("2025-03-05"), Json()}) {
        run("UPDATE agendamentos SET data_hora_inicio=? WHERE id=7", {start});
        EXPECT_EQ(client.get("/api/recibo/7").status, 500) << start.dump();
    }
}

TEST_F(ReceiptTest, MissingAppointmentPatientOrProfessionalIsNotFound) {
    auto expect_not_found = [this](int id) {
        const auto reply = client.get("/api/recibo/" + std::to_string(id));
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Agendamento não encontrado");
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    };
    expect_not_found(99);
    // Appointments 8 and 9 do exist, each with one dangling id, so they test the missing partner
    // and not a missing appointment.
    run("INSERT INTO agendamentos (id, paciente_id, profissional_id, data_hora_inicio, valor) "
        "VALUES (8, 2, 1, '2025-03-07 14:30:00', 10), (9, 1, 2, '2025-03-07 14:30:00', 10)");
    expect_not_found(8);  // patient 2 does not exist
    expect_not_found(9);  // professional 2 does not exist
}

TEST_F(ReceiptTest, ClinicHeaderDefaultsWithoutSettings) {
    // An empty table, and a row whose name, address and telephone are null, read alike.
    for (const char* change :
         {"DELETE FROM configuracoes", "INSERT INTO configuracoes (id) VALUES (1)"}) {
        // The two changes build on each other: the DELETE leaves no row, and only then is id 1
        // free for the INSERT.
        run(change);
        const PdfPage page = receipt_page();
        ASSERT_GE(page.texts.size(), 2u);
        EXPECT_EQ(page.texts[0].text, "Minha Clínica") << change;
        EXPECT_EQ(page.texts[1].text, "Tel: ") << change;  // the empty address draws nothing
        // Leaving out the address moves the telephone to index 1 but not on the page, where it
        // keeps its usual height.
        EXPECT_EQ(page.texts[1].y, 770);
    }
}

// Unlike a missing CPF, which prints N/I, a null name or CRM leaves nothing while the fixed text
// around it stays: hence the two spaces before the bracket.
TEST_F(ReceiptTest, NullsPrintAsEmptyTexts) {
    run("UPDATE profissionais SET crm=NULL");
    run("UPDATE pacientes SET nome=NULL");
    EXPECT_EQ(line_starting("Profissional"), "Profissional: Dra. Lúcia Prado - CRM: ");
    EXPECT_EQ(line_starting("Recebemos"), "Recebemos de  (CPF: 123.456.789-00)");
}

TEST_F(ReceiptTest, LongAndForeignNamesStayInsideTheMargin) {
    // 52 letters of the name fit beside the CPF within 500 points; the CPF is kept.
    run("UPDATE pacientes SET nome=?, cpf=NULL", {std::string(120, 'a')});
    // In Helvetica 12 an "a" is 6.672 points wide, and the rest of the line with the dots about
    // 151.38. So 52 letters make 498.32 points, and a 53rd would give 505.00.
    EXPECT_EQ(line_starting("Recebemos"),
              "Recebemos de " + std::string(52, 'a') + "... (CPF: N/I)");

    // Characters outside the fonts' encoding are drawn as one "?" each.
    run("UPDATE pacientes SET nome='Ωmega 😀'");
    // The omega takes two bytes in UTF-8 and the emoji four, so replacement goes by character, not
    // by byte. The CPF is still null from the first update.
    EXPECT_EQ(line_starting("Recebemos"), "Recebemos de ?mega ? (CPF: N/I)");
}

TEST_F(ReceiptTest, DecomposedAccentsPrintOnTheirLetters) {
    // Accents stored as marks of their own after the letter, as pasted text may bring them.
    run("UPDATE configuracoes SET nome_clinica=?", {"Cli\u0301nica Sa\u0303o Lucas"});
    run("UPDATE pacientes SET nome=?", {"Jose\u0301 Conceic\u0327a\u0303o Arau\u0301jo"});
    run("UPDATE profissionais SET nome=?", {"Dra. Lu\u0301cia Guimara\u0303es"});
    const PdfPage page = receipt_page();
    EXPECT_EQ(page.texts.at(0).text, "Clínica São Lucas");
    EXPECT_EQ(find_text(page, "Recebemos")->text,
              "Recebemos de José Conceição Araújo (CPF: 123.456.789-00)");
    EXPECT_EQ(find_text(page, "Profissional")->text,
              "Profissional: Dra. Lúcia Guimarães - CRM: SP 1234");
}

}  // namespace
}  // namespace tavolin::finance
