/*
 * Asks /api/recibo/repasse_v2 for a professional's monthly payout statement and reads the returned
 * PDF back to check what was drawn and where. add() stores appointments; march() and statement()
 * post the request, keep the JSON reply in `answer` and return the pages, so a file name is read
 * from `answer` after the call it belongs to. The first test fixes the drawing order of the texts,
 * and later ones rely on it when they pick a header text by its index. rows_of() extracts the
 * appointment table for the tests about filtering, cutting and page breaks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdf_reader.h"
#include "tests/support/route_test.h"

namespace tavolin::finance {
namespace {

using testing::find_text;
using testing::from_base64;
using testing::PdfPage;
using testing::PdfText;

// The rows' texts of a page (Helvetica 9), four per row.
std::vector<std::vector<std::string>> rows_of(const PdfPage& page) {
    std::vector<std::vector<std::string>> rows;
    for (const PdfText& t : page.texts) {
        // Size 9 is used by the table rows alone: headings are in 10 and signatures in 8.
        if (t.font != "Helvetica" || t.size != 9) continue;
        // The date is the first text drawn of a row and the only one at x = 50, so it opens the
        // row that the next three texts join. A text of this font drawn before any date would have
        // no row to go to.
        if (t.x == 50) rows.emplace_back();
        rows.back().push_back(t.text);
    }
    return rows;
}

class PayoutTest : public testing::RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        run("UPDATE configuracoes SET nome_clinica='Clínica Tavolin' WHERE id=1");
        // Professional 3 is inactive (ativo 0) and still gets statements. Number 4 exists so that
        // a test can give an appointment to somebody else.
        run("INSERT INTO profissionais (id, nome, crm, cpf, comissao, ativo) VALUES "
            "(3, 'Sicrano de Tal', 'CRM 55', '111.222.333-44', 40, 0), (4, 'Outro', '', '', 0, 1)");
        run("INSERT INTO pacientes (id, nome) VALUES (1, 'Ana Souza'), (2, 'Bruno Lima')");
    }

    // The defaults describe an appointment that counts: finished, with a patient who exists, for
    // professional 3. A null type is stored as NULL.
    void add(const std::string& start, double valor, const Json& tipo = nullptr,
             const char* status = "Finalizado", int paciente = 1, int prof = 3) {
        run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status, "
            "tipo, valor) VALUES (?, ?, ?, ?, ?, ?)",
            {paciente, prof, start, status, tipo, valor});
    }

    // Posts the request; on 200 checks the answer's shape and reads the document.
    Json answer;
    // A failed request gives no pages, so callers assert the page count before they index.
    std::vector<PdfPage> statement(const Json& body) {
        const auto reply = client.post_json("/api/recibo/repasse_v2", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return {};
        answer = reply.json();
        EXPECT_EQ(answer["msg"], "Ok");
        const std::string base64 = answer["base64"].get<std::string>();
        // Index of the last character that is not padding. For "TWE=" it is 2, which leaves 4 - 2
        // - 1 = 1 sign of padding; base64 allows at most two, and a total length divisible by
        // four.
        const std::size_t end = base64.find_last_not_of('=');
        EXPECT_EQ(base64.substr(0, end + 1)
                      .find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
                  std::string::npos);
        EXPECT_LE(base64.size() - end - 1, 2u);
        EXPECT_EQ(base64.size() % 4, 0u);
        return testing::read_pdf(from_base64(base64));
    }
    std::vector<PdfPage> march(const Json& prof_id = 3) {
        return statement({{"prof_id", prof_id}, {"mes", 3}, {"ano", 2025}});
    }
};

TEST_F(PayoutTest, DrawsTheHeaderBoxRowsAndSignatures) {
    // The later appointment goes in first, so the expected rows also prove the sorting by start.
    add("2025-03-10 09:00:00", 100, "Retorno");
    add("2025-03-01 00:00:00", 150);
    const auto pages = march();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(answer["nome_arquivo"], "Repasse_Sicrano_3_2025.pdf");
    const PdfPage& page = pages[0];

    // In drawing order, since the loop compares by index. 150 and 100 make 250, of which 40% is
    // the 100 to pay out. The appointment without a type prints as "Consulta", and CRM is
    // preferred although a CPF is stored too.
    struct Expected {
        const char* text;
        double x, y;
        const char* font;
        double size;
    } expected[] = {
        {"Clínica Tavolin", 50, 800, "Helvetica-Bold", 16},
        {"Extrato de Repasse - Comp: 3/2025", 50, 785, "Helvetica", 10},
        {"Profissional: Sicrano de Tal", 50, 740, "Helvetica-Bold", 12},
        {"CPF/CRM: CRM 55", 50, 725, "Helvetica-Bold", 12},
        {"Produção Total", 70, 680, "Helvetica", 10},
        {"Comissão (%)", 250, 680, "Helvetica", 10},
        {"A REPASSAR", 400, 680, "Helvetica", 10},
        {"R$ 250.00", 70, 665, "Helvetica-Bold", 12},
        {"40.0%", 250, 665, "Helvetica-Bold", 12},
        {"R$ 100.00", 400, 665, "Helvetica-Bold", 12},
        {"Data", 50, 610, "Helvetica-Bold", 10},
        {"Paciente", 120, 610, "Helvetica-Bold", 10},
        {"Proc.", 350, 610, "Helvetica-Bold", 10},
        {"Valor", 480, 610, "Helvetica-Bold", 10},
        {"01/03", 50, 595, "Helvetica", 9},
        {"Ana Souza", 120, 595, "Helvetica", 9},
        {"Consulta", 350, 595, "Helvetica", 9},
        {"R$ 150.00", 480, 595, "Helvetica", 9},
        {"10/03", 50, 580, "Helvetica", 9},
        {"Ana Souza", 120, 580, "Helvetica", 9},
        {"Retorno", 350, 580, "Helvetica", 9},
        {"R$ 100.00", 480, 580, "Helvetica", 9},
        {"Assinatura Clínica", 50, 85, "Helvetica", 8},
        {"Assinatura: Sicrano de Tal", 300, 85, "Helvetica", 8},
    };
    // Equal counts keep the loop within bounds and rule out any further text on the page.
    ASSERT_EQ(page.texts.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const PdfText& t = page.texts[i];
        EXPECT_EQ(t.text, expected[i].text);
        EXPECT_EQ(t.x, expected[i].x) << t.text;
        EXPECT_EQ(t.y, expected[i].y) << t.text;
        EXPECT_EQ(t.font, expected[i].font) << t.text;
        EXPECT_EQ(t.size, expected[i].size) << t.text;
    }
    // An outline from y = 650 to 700, as PDF coordinates grow upwards. It encloses the labels at
    // 680 and the totals at 665.
    ASSERT_EQ(page.rects.size(), 1u);
    EXPECT_FALSE(page.rects[0].filled);
    EXPECT_EQ(page.rects[0].x, 50);
    EXPECT_EQ(page.rects[0].y, 650);
    EXPECT_EQ(page.rects[0].width, 495);
    EXPECT_EQ(page.rects[0].height, 50);
    // The rule under the header, the one under the column headings, and the two signature lines
    // with their captions 15 points below.
    struct Line {
        double x1, y1, x2, y2;
    } lines[] = {
        {50, 770, 550, 770}, {50, 605, 550, 605}, {50, 100, 250, 100}, {300, 100, 500, 100}};
    ASSERT_EQ(page.lines.size(), std::size(lines));
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(page.lines[i].x1, lines[i].x1);
        EXPECT_EQ(page.lines[i].y1, lines[i].y1);
        EXPECT_EQ(page.lines[i].x2, lines[i].x2);
        EXPECT_EQ(page.lines[i].y2, lines[i].y2);
        EXPECT_EQ(page.lines[i].width, 1);
    }
}

TEST_F(PayoutTest, OnlyTheMonthsFinishedAppointmentsOfTheProfessionalCount) {
    // The month runs from its first moment up to, but not including, the first moment of the next.
    // Rows that must not count carry 1000, so a single one let in would spoil the total of 3.
    add("2025-03-01 00:00:00", 1);     // first moment of the month
    add("2025-03-31 23:30:00", 2);     // last day
    add("2025-04-01 00:00:00", 1000);  // next month
    add("2025-02-28 23:59:59", 1000);  // month before
    // The status has to be exactly "Finalizado": another word or a lower-case initial does not
    // count.
    add("2025-03-15 10:00:00", 1000, nullptr, "Realizado");
    add("2025-03-15 10:00:00", 1000, nullptr, "finalizado");
    add("2025-03-15 10:00:00", 1000, nullptr, "Finalizado", 1, 4);  // another professional
    add("2025-03-15 10:00:00", 1000, nullptr, "Finalizado", 9);     // patient row gone
    const auto pages = march();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(rows_of(pages[0]), (std::vector<std::vector<std::string>>{
                                     {"01/03", "Ana Souza", "Consulta", "R$ 1.00"},
                                     {"31/03", "Ana Souza", "Consulta", "R$ 2.00"}}));
    // The total at x = 70 leaves out the same rows as the table does.
    EXPECT_EQ(find_text(pages[0], "R$ 3.00")->x, 70);
}

TEST_F(PayoutTest, MonthBoundsAndTheTextsAsSent) {
    // Pairs on either side of a month's end: the leap day against the first of March, and the last
    // second of December against the new year.
    add("2024-02-29 18:00:00", 10);
    add("2024-03-01 00:00:00", 1000);
    add("2025-12-31 23:59:59", 20);
    add("2026-01-01 00:00:00", 1000);
    struct Case {
        // Month and year are Json because they may arrive as numbers or texts. They are printed as
        // sent, so "02" keeps its zero in the title and in the file name while still selecting
        // February.
        Json mes, ano;
        const char* period;
        const char* file;
        const char* total;
    } cases[] = {
        {2, 2024, "Extrato de Repasse - Comp: 2/2024", "Repasse_Sicrano_2_2024.pdf", "R$ 10.00"},
        {"02", "2024", "Extrato de Repasse - Comp: 02/2024", "Repasse_Sicrano_02_2024.pdf",
         "R$ 10.00"},
        {12, 2025, "Extrato de Repasse - Comp: 12/2025", "Repasse_Sicrano_12_2025.pdf", "R$ 20.00"},
        {"3", 2025, "Extrato de Repasse - Comp: 3/2025", "Repasse_Sicrano_3_2025.pdf", "R$ 0.00"},
        // A year sent with blanks or as a real bounds its month all the same.
        {12, " 2025", "Extrato de Repasse - Comp: 12/ 2025", "Repasse_Sicrano_12_ 2025.pdf",
         "R$ 20.00"},
        {12, 2025.0, "Extrato de Repasse - Comp: 12/2025.0", "Repasse_Sicrano_12_2025.0.pdf",
         "R$ 20.00"},
    };
    // The professional's id is sent as a text here and finds the same row as the number does
    // elsewhere.
    for (const auto& c : cases) {
        const auto pages = statement({{"prof_id", "3"}, {"mes", c.mes}, {"ano", c.ano}});
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(answer["nome_arquivo"], c.file);
        // Text 1 is the period line and text 7 the total production. A month without appointments
        // still gets its statement, with R$ 0.00.
        EXPECT_EQ(pages[0].texts.at(1).text, c.period);
        EXPECT_EQ(pages[0].texts.at(7).text, c.total) << c.period;
    }
}

TEST_F(PayoutTest, CommissionDefaultsToFiftyAndKeepsItsStoredForm) {
    add("2025-03-10 09:00:00", 200);
    // One appointment of 200, so the payout is twice the percentage: 37.5 gives 75.00 and "10,5"
    // gives 21.00. NULL and 0 both mean the default, which prints as "50%", while a stored 40
    // prints as "40.0%".
    struct Case {
        Json comissao;
        const char* percent;
        const char* payout;
    } cases[] = {
        {nullptr, "50%", "R$ 100.00"},
        {0, "50%", "R$ 100.00"},
        {40, "40.0%", "R$ 80.00"},
        {37.5, "37.5%", "R$ 75.00"},
        // Texts of an older database: read by the money rule, or unset when they do not read.
        {"10,5", "10.5%", "R$ 21.00"},
        {"R$ 12,50", "12.5%", "R$ 25.00"},
        {"", "50%", "R$ 100.00"},
        {"40%", "50%", "R$ 100.00"},
        {"abc", "50%", "R$ 100.00"},
    };
    for (const auto& c : cases) {
        // The same professional is changed in each round, so the production stays at 200.
        run("UPDATE profissionais SET comissao=? WHERE id=3", {c.comissao});
        const auto pages = march();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].texts.at(8).text, c.percent);
        EXPECT_EQ(pages[0].texts.at(9).text, c.payout) << c.comissao.dump();
    }
}

TEST_F(PayoutTest, FileNameTakesTheFirstWordAndRegistrationFallsBackToCpf) {
    // Leading blanks are skipped and "Dra." counts as a word. An empty CRM falls back to the CPF
    // just as a NULL one does, and with neither the label stands alone. A no-break space is a
    // blank too, so the last name has no word.
    struct Case {
        Json nome, crm, cpf;
        const char* file;
        const char* registration;
    } cases[] = {
        {"  Beltrano Ávila", "", "111", "Repasse_Beltrano_3_2025.pdf", "CPF/CRM: 111"},
        {"Dra. Lúcia Prado", nullptr, "222", "Repasse_Dra._3_2025.pdf", "CPF/CRM: 222"},
        {"Único", nullptr, nullptr, "Repasse_Único_3_2025.pdf", "CPF/CRM: "},
        // A name without a word used to fail the statement after its drawing.
        {"   ", "CRM 9", nullptr, "Repasse_Profissional_3_2025.pdf", "CPF/CRM: CRM 9"},
        {"", nullptr, "333", "Repasse_Profissional_3_2025.pdf", "CPF/CRM: 333"},
        {"\t\u00a0\n", nullptr, nullptr, "Repasse_Profissional_3_2025.pdf", "CPF/CRM: "},
    };
    for (const auto& c : cases) {
        // No appointments are added, as the file name and the registration line do not depend on
        // them.
        run("UPDATE profissionais SET nome=?, crm=?, cpf=? WHERE id=3", {c.nome, c.crm, c.cpf});
        const auto pages = march();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(answer["nome_arquivo"], c.file);
        EXPECT_EQ(pages[0].texts.at(3).text, c.registration);
    }
}

// The page's own save takes a name of blanks; every statement of that professional failed.
TEST_F(PayoutTest, AProfessionalSavedWithANameOfBlanksGetsItsStatement) {
    // Saved through the route and not by SQL, so the statement is tested on what the route really
    // stores.
    auto saved = client.post_json("/api/profissionais/salvar", {{"id", 3}, {"nome", "   "}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    add("2025-03-10 09:00:00", 100);
    const auto pages = march();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(answer["nome_arquivo"], "Repasse_Profissional_3_2025.pdf");
}

TEST_F(PayoutTest, RowTextsAreCutToTheirColumns) {
    // Forty narrow letters test the cut by character count, 35 for a patient; the 35 wide ones
    // below pass that count and test the cut by width.
    run("UPDATE pacientes SET nome=? WHERE id=1", {std::string(40, 'b')});
    run("UPDATE pacientes SET nome=? WHERE id=2", {std::string(35, 'W')});
    // An empty type prints as "Consulta", like a missing one.
    add("2025-03-02 08:00:00", 1, "");
    add("2025-03-03 08:00:00", 1, "Procedimento estético facial");
    add("2025-03-04 08:00", 1, "WWWWWWWWWWWWWWWWWWWW", "Finalizado", 2);  // no seconds
    run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, status) "
        "VALUES (1, 3, '2025-03-05 08:00:00', 'Finalizado')");  // no amount
    const auto pages = march();
    ASSERT_EQ(pages.size(), 1u);
    // A cut by count leaves no mark, while a cut by width ends in "...". Procedures are kept to 20
    // characters, then to their column: 13 W and the dots take about 118 points, and a fourteenth
    // would make it about 126. A missing amount prints as R$ 0.00.
    EXPECT_EQ(rows_of(pages[0]),
              (std::vector<std::vector<std::string>>{
                  {"02/03", std::string(35, 'b'), "Consulta", "R$ 1.00"},
                  {"03/03", std::string(35, 'b'), "Procedimento estétic", "R$ 1.00"},
                  // W is 8.496 points wide in Helvetica 9: 225 points hold 25 with "..."
                  {"04/03", std::string(25, 'W') + "...", std::string(13, 'W') + "...", "R$ 1.00"},
                  {"05/03", std::string(35, 'b'), "Consulta", "R$ 0.00"}}));
}

TEST_F(PayoutTest, DecomposedAccentsPrintOnTheirLettersAndCountAsOneCharacter) {
    // Each accent is stored as a separate combining mark after its letter. The expected texts hold
    // the composed letters, so the marks have to be joined before anything is drawn.
    run("UPDATE profissionais SET nome=? WHERE id=3", {"Jose\u0301 Arau\u0301jo"});
    run("UPDATE pacientes SET nome=? WHERE id=1", {"Conceic\u0327a\u0303o Guimara\u0303es"});
    // 40 decomposed letters: 80 characters as stored, 35 of them kept once composed.
    std::string long_name;
    for (int i = 0; i < 40; ++i) long_name += "a\u0303";
    run("UPDATE pacientes SET nome=? WHERE id=2", {long_name});
    add("2025-03-02 08:00:00", 1, "Avaliac\u0327a\u0303o cli\u0301nica");
    // The 20 characters are also counted after composing: "Avaliação estética f" is exactly 20,
    // though it takes 23 code points as stored.
    add("2025-03-03 08:00:00", 1, "Avaliac\u0327a\u0303o este\u0301tica facial", "Finalizado", 2);
    const auto pages = march();
    ASSERT_EQ(pages.size(), 1u);
    std::string cut;
    // 35 of these letters take about 175 points, well within the column, so only the character
    // count cuts the name.
    for (int i = 0; i < 35; ++i) cut += "ã";
    EXPECT_EQ(rows_of(pages[0]),
              (std::vector<std::vector<std::string>>{
                  {"02/03", "Conceição Guimarães", "Avaliação clínica", "R$ 1.00"},
                  {"03/03", cut, "Avaliação estética f", "R$ 1.00"}}));
    EXPECT_EQ(find_text(pages[0], "Profissional: ")->text, "Profissional: José Araújo");
    EXPECT_EQ(find_text(pages[0], "Assinatura: ")->text, "Assinatura: José Araújo");
}

TEST_F(PayoutTest, RowsFlowOntoNewPagesAndTheSignatureNeverCoversThem) {
    // The first page has room for 34 rows, from y = 595 down to 100, and a later one for 47, from
    // 800 to 110. The signature needs the last row at 115 or higher: 33 rows end at 115 and share
    // the page, while 34 end at 100 and send it to a page without rows. The same happens at 81,
    // which is 34 + 47.
    struct Case {
        int rows;
        std::vector<std::size_t> rows_per_page;
    } cases[] = {
        {0, {0}}, {33, {33}}, {34, {34, 0}}, {35, {34, 1}}, {81, {34, 47, 0}}, {82, {34, 47, 1}},
    };
    // Rows stay in the database from case to case and only the difference is added, so the cases
    // must be in ascending order of rows.
    int added = 0;
    for (const auto& c : cases) {
        std::string values;
        for (; added < c.rows; ++added) {
            char row[96];
            // One row per hour, so every start is distinct and within March: the last, number 81
            // counted from 0, falls on the 4th at 09:00.
            std::snprintf(row, sizeof row, "%s(1, 3, '2025-03-%02d %02d:00:00', 'Finalizado', 1)",
                          values.empty() ? "" : ", ", 1 + added / 24, added % 24);
            values += row;
        }
        // The first case adds nothing, and an INSERT with no values would be a syntax error.
        if (!values.empty()) {
            run("INSERT INTO agendamentos (paciente_id, profissional_id, data_hora_inicio, "
                "status, valor) VALUES " +
                values);
        }
        const auto pages = march();
        ASSERT_EQ(pages.size(), c.rows_per_page.size()) << c.rows << " rows";
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const auto rows = rows_of(pages[p]);
            EXPECT_EQ(rows.size(), c.rows_per_page[p]) << c.rows << " rows, page " << p + 1;
            // Every row of a later page is in Helvetica 9 from y = 800 down, 15 apart.
            std::vector<double> ys;
            for (const PdfText& t : pages[p].texts) {
                // Picks the date of each row, which gives one height per row.
                if (t.x == 50 && t.size == 9) ys.push_back(t.y);
            }
            for (std::size_t i = 0; i < ys.size(); ++i) {
                // The first page starts lower because the header, the box and the column headings
                // stand above its rows.
                EXPECT_EQ(ys[i], (p == 0 ? 595 : 800) - 15.0 * i);
                EXPECT_GE(ys[i], p == 0 ? 100 : 110);
            }
        }
        // The signature block is on the last page only, below every row there.
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const bool last = p + 1 == pages.size();
            EXPECT_EQ(find_text(pages[p], "Assinatura: ") != nullptr, last) << c.rows;
            // The first page also has the two rules of the header and the table, so it is the
            // height of the last line, 100, that tells the signature from them.
            EXPECT_EQ(pages[p].lines.size() >= 2 && pages[p].lines.back().y1 == 100, last);
            for (const PdfText& t : pages[p].texts) {
                if (last && t.size == 9) {
                    // 115 leaves one row's height between the last row and the signature line at
                    // 100.
                    EXPECT_GE(t.y, 115) << c.rows << " rows";
                }
            }
        }
    }
}

TEST_F(PayoutTest, UnknownProfessionalAndBadPeriods) {
    // A missing, null, unknown or non-numeric id all give the same answer. The last body has no
    // month or year either, so the professional is looked up before the period is read.
    for (const Json& body :
         {Json{{"mes", 3}, {"ano", 2025}}, Json{{"prof_id", nullptr}, {"mes", 3}, {"ano", 2025}},
          Json{{"prof_id", 99}, {"mes", 3}, {"ano", 2025}}, Json{{"prof_id", "abc"}}}) {
        const auto reply = client.post_json("/api/recibo/repasse_v2", body);
        EXPECT_EQ(reply.status, 404) << body.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Profissional n\\u00e3o encontrado\"}\n");
    }
    // The professional exists in the first four, so it is the period that fails: a month outside 1
    // to 12, a word or a missing year. The last body is an array and has no fields to read.
    for (const Json& body : {Json{{"prof_id", 3}, {"mes", 13}, {"ano", 2025}},
                             Json{{"prof_id", 3}, {"mes", 0}, {"ano", 2025}},
                             Json{{"prof_id", 3}, {"mes", "março"}, {"ano", 2025}},
                             Json{{"prof_id", 3}, {"mes", 3}}, Json::array({3, 3, 2025})}) {
        EXPECT_EQ(client.post_json("/api/recibo/repasse_v2", body).status, 500) << body.dump();
    }
}

}  // namespace
}  // namespace tavolin::finance
