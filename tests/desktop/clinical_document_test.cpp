/*
 * Tests the clinical PDFs from the stored clinic and signer data to the finished page. write()
 * runs the generator with a fixed clock and a recording opener, and pages_of() reads the file back
 * into texts, lines and rectangles whose places, fonts and greys are compared. Other tests cover
 * file names, failures that must leave no file, the fallbacks when clinic or professional data is
 * missing, and the same functions called through the script interface. Each test has its own
 * sandbox, so changes to its tables stay there.
 */
#include "desktop/clinical_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/documents/pdf.h"
#include "desktop/api.h"
#include "desktop/desktop.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/fixed_time_zone.h"
#include "tests/support/pdf_reader.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;

using testing::find_text;
using testing::page_text;
using testing::PdfPage;
using testing::PdfText;

// An A4 page in points: 297 mm / 25.4 * 72 = 841.8898 high and 210 mm gives 595.2756 wide. PDF
// measures y upward from the bottom edge, so places counted from the top are written kH - n.
constexpr double kH = 841.8898;
constexpr double kW = 595.2756;
// 2025-03-07 12:00:00 UTC: 09:00 on 7 March in the fixture's zone.
const auto kNoon = std::chrono::system_clock::from_time_t(1741348800);

// Shared setup: a clinic, three professionals, a clock that stands still and an opener that only
// records. Tests change `now`, `opener_fails` or the tables before calling write().
class ClinicalDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        run("UPDATE configuracoes SET nome_clinica='Clínica São Lucas', "
            "endereco='Rua das Flores, 10', telefone='(11) 2222-3333' WHERE id=1");
        // Each row stands for one case: inactive but registered, active with an empty
        // registration, and registered without a name. Number 12 signs by default, so being
        // inactive does not stop a professional from signing.
        run("INSERT INTO profissionais (id, nome, crm, ativo) VALUES (12, 'Dra. Lúcia Prado', "
            "'SP 5678', 0), (13, 'Dr. Sem Registro', '', 1), (14, NULL, '77', 1)");
    }

    void run(const std::string& sql, const Params& params = {}) {
        Connection conn = sandbox.db().conectar();
        conn.execute(sql, params);
        // Without the commit the change would be lost with this connection and the code under test
        // would not see it.
        conn.commit();
    }

    DocumentPlace place() {
        // The clock and the opener read the fixture's fields when called, so a test may change
        // them at any time before the write.
        return {sandbox.db(), [this] { return now; }, sandbox.root(),
                [this](const fs::path& path) {
                    // Recorded before the throw, so `opened` counts attempts and not successes.
                    opened.push_back(path);
                    if (opener_fails) throw std::runtime_error("xdg-open: não encontrado");
                }};
    }

    // Writes a document, keeping what was printed; the result as the script receives it.
    Json write(const Json& titulo, const Json& conteudo, const Json& paciente = "Fulano de Tal",
               const Json& id = 12) {
        ::testing::internal::CaptureStdout();
        Json result = write_clinical_document(place(), titulo, conteudo, paciente, id);
        // Replaces the output of the previous write; tests that need both must check in between.
        printed = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::vector<PdfPage> pages_of(const Json& result) {
        EXPECT_EQ(result["sucesso"], true) << result.dump();
        // A failed write is recorded as a test failure and gives no pages, so callers check the
        // size or use at(0) before reading a page.
        if (result["sucesso"] != true) return {};
        return testing::read_pdf(testing::read_file(result["caminho"].get<std::string>()));
    }

    fs::path folder() const { return sandbox.root() / "documentos_medicos"; }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (!fs::exists(folder())) return names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The body lines of a page: Helvetica 12 texts at x = 60.
    static std::vector<const PdfText*> body_of(const PdfPage& page) {
        std::vector<const PdfText*> lines;
        for (const PdfText& t : page.texts) {
            // The patient line also stands at x = 60 in size 12 but in bold, so the font keeps it
            // out. The pointers lead into `page`, which must outlive the result.
            if (t.x == 60 && t.font == "Helvetica" && t.size == 12) lines.push_back(&t);
        }
        return lines;
    }

    // POSIX writes offsets west of Greenwich as positive, so this is UTC-3, with no summer time.
    // It stands first so that the zone is in force before the other members are made.
    const testing::FixedTimeZone zone{"<-03>3"};
    testing::Sandbox sandbox;
    std::chrono::system_clock::time_point now = kNoon;
    std::vector<fs::path> opened;
    bool opener_fails = false;
    std::string printed;
};

TEST_F(ClinicalDocumentTest, DrawsHeaderBandBodyAndSignature) {
    // The blank line draws no text but keeps its 20 points, which puts the third line at 250 and
    // not 230. The final newline adds no line, and the carriage return stays in the text.
    const Json result = write("Atestado Médico", "Linha 1\n\nLinha 3\r\n");
    const auto pages = pages_of(result);
    ASSERT_EQ(pages.size(), 1u);
    const PdfPage& page = pages[0];

    const std::string path = result["caminho"];
    // Blanks become underscores in the title but stay in the patient's name; the number is the
    // clock in seconds since 1970.
    EXPECT_EQ(path, (folder() / "Atestado_Médico_Fulano de Tal_1741348800.pdf").string());
    EXPECT_EQ(opened, std::vector<fs::path>{path});
    EXPECT_EQ(printed,
              "🖨️ PDF Solicitado | Médico ID: 12\n"
              "🕵️ Buscando ID 12 na tabela PROFISSIONAIS...\n"
              "✅ Profissional Encontrado: Dra. Lúcia Prado\n");

    struct Expected {
        std::string text;
        double x, y;
        const char* font;
        double size;
        double gray;
    };
    // Centred and right-aligned texts are placed by their Helvetica widths.
    const double name_width = 18 * 0.001 * 10222;  // "CLÍNICA SÃO LUCAS" in bold
    // Listed in drawing order, since the loop compares by index: the signature comes before the
    // place and date. Widths are in thousandths of the font size, so the bold name takes 11 *
    // 7.947 = 87.417 points and starts at 545.2756 - 87.417 = 457.859 to end at the right margin.
    const std::vector<Expected> expected = {
        {"CLÍNICA SÃO LUCAS", kW / 2 - name_width / 2, kH - 50, "Helvetica-Bold", 18, 0},
        {"Rua das Flores, 10 - (11) 2222-3333", kW / 2 - 10 * 0.001 * 16174 / 2, kH - 70,
         "Helvetica", 10, 0.4},
        {"ATESTADO MÉDICO", kW / 2 - 16 * 0.001 * 9778 / 2, kH - 120, "Helvetica-Bold", 16, 0},
        {"Paciente: Fulano de Tal", 60, kH - 155, "Helvetica-Bold", 12, 0},
        {"Linha 1", 60, kH - 210, "Helvetica", 12, 0},
        {"Linha 3\r", 60, kH - 250, "Helvetica", 12, 0},
        {"Dra. Lúcia Prado", kW - 50 - 11 * 0.001 * 7947, 95, "Helvetica-Bold", 11, 0},
        {"CRM: SP 5678", kW - 50 - 10 * 0.001 * 6669, 82, "Helvetica", 10, 0},
        {"Local, 7 de Março de 2025", 50, 110, "Helvetica", 10, 0},
    };
    ASSERT_EQ(page.texts.size(), expected.size()) << testing::page_text(page);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PdfText& t = page.texts[i];
        EXPECT_EQ(t.text, expected[i].text);
        EXPECT_NEAR(t.x, expected[i].x, 0.01) << t.text;
        EXPECT_NEAR(t.y, expected[i].y, 0.001) << t.text;
        EXPECT_EQ(t.font, expected[i].font) << t.text;
        EXPECT_EQ(t.size, expected[i].size) << t.text;
        EXPECT_NEAR(t.gray, expected[i].gray, 1e-6) << t.text;
    }
    ASSERT_EQ(page.rects.size(), 1u);
    EXPECT_TRUE(page.rects[0].filled);
    EXPECT_NEAR(page.rects[0].gray, 0.95, 1e-6);
    EXPECT_EQ(page.rects[0].x, 50);
    // y is the band's lower edge: it runs from 165 up to 135 points below the top, around the
    // patient line at 155.
    EXPECT_NEAR(page.rects[0].y, kH - 165, 0.001);
    EXPECT_NEAR(page.rects[0].width, kW - 100, 0.001);
    EXPECT_EQ(page.rects[0].height, 30);
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_NEAR(page.lines[0].y1, kH - 85, 0.001);
    EXPECT_EQ(page.lines[0].width, 1);
    // The signature rule starts at x = 200, at the same height as the place and date, which begin
    // at x = 50.
    EXPECT_EQ(page.lines[1].x1, 200);
    EXPECT_EQ(page.lines[1].y1, 110);
    EXPECT_NEAR(page.lines[1].x2, kW - 50, 0.001);
    EXPECT_EQ(page.lines[1].width, 0.5);
}

TEST_F(ClinicalDocumentTest, AnEmptyBodyShowsTheGreyPlaceholder) {
    // Null, empty and blank-only bodies all count as no body.
    for (const Json& body : {Json(), Json(""), Json("  \n\t\n ")}) {
        const auto pages = pages_of(write("Receita", body));
        ASSERT_EQ(pages.size(), 1u);
        const auto lines = body_of(pages[0]);
        ASSERT_EQ(lines.size(), 2u) << body.dump();
        EXPECT_EQ(lines[0]->text, std::string(60, '-'));
        EXPECT_EQ(lines[1]->text, "(Sem descrição)");
        EXPECT_NEAR(lines[1]->y, kH - 230, 0.001);
        for (const PdfText* line : lines) EXPECT_EQ(line->gray, 0.5);
        // The grey set for the placeholder must be undone before the signature and the date are
        // drawn.
        EXPECT_EQ(find_text(pages[0], "Local, ")->gray, 0);
        EXPECT_EQ(find_text(pages[0], "Dra. ")->gray, 0);
    }
}

TEST_F(ClinicalDocumentTest, LongLinesWrapAndManyLinesContinueOnNewPages) {
    // A 400-character line without blanks: x is 6 points wide, 80 of them fill 485 points.
    auto pages = pages_of(write("Laudo", std::string(400, 'x')));
    ASSERT_EQ(pages.size(), 1u);
    auto lines = body_of(pages[0]);
    // An 81st x would reach 486 points, beyond the 485 that a line may take, so 400 letters make
    // exactly five lines.
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]->text, std::string(80, 'x'));
        EXPECT_NEAR(lines[i]->y, kH - 210 - 20.0 * i, 0.001);
    }

    // 40 lines: 26 on the first page down to 131.89, the rest from the top of the second,
    // where the signature block and the place-and-date line go.
    std::string body;
    // The last line has no newline, so the body has 40 lines with or without special handling of a
    // final one.
    for (int i = 1; i <= 40; ++i) body += "Linha " + std::to_string(i) + (i < 40 ? "\n" : "");
    pages = pages_of(write("Evolução", body));
    ASSERT_EQ(pages.size(), 2u);
    const auto first = body_of(pages[0]);
    const auto second = body_of(pages[1]);
    ASSERT_EQ(first.size(), 26u);
    ASSERT_EQ(second.size(), 14u);
    EXPECT_EQ(first.back()->text, "Linha 26");
    EXPECT_NEAR(first.back()->y, 131.8898, 0.001);
    EXPECT_EQ(second.front()->text, "Linha 27");
    EXPECT_NEAR(second.front()->y, kH - 50, 0.001);
    EXPECT_EQ(second.back()->text, "Linha 40");
    EXPECT_EQ(find_text(pages[0], "Local, "), nullptr);
    EXPECT_TRUE(pages[0].lines.size() == 1u);  // only the header rule
    ASSERT_NE(find_text(pages[1], "Local, "), nullptr);
    ASSERT_NE(find_text(pages[1], "Dra. Lúcia Prado"), nullptr);
    // The one rule here is the signature's: the clinic header is not repeated on later pages.
    EXPECT_EQ(pages[1].lines.size(), 1u);
    // The body must end above the signature block, whose rule is at 110.
    for (const PdfText* line : second) EXPECT_GT(line->y, 125);
}

TEST_F(ClinicalDocumentTest, DecomposedAccentsPrintOnTheirLetters) {
    // The inputs hold a plain letter followed by a combining mark, while the expected page holds
    // the single composed letters. Composing has to take effect on the stored names as well as on
    // the arguments, and together with the upper-casing: "c" plus U+0327 ends as "Ç" in the title.
    run("UPDATE configuracoes SET nome_clinica=?", {"Cli\u0301nica Sa\u0303o Lucas"});
    run("UPDATE profissionais SET nome=? WHERE id=12", {"Dra. Lu\u0301cia Guimara\u0303es"});
    const auto pages = pages_of(write("Declarac\u0327a\u0303o me\u0301dica",
                                      "Paciente em acompanhamento cli\u0301nico.",
                                      "Jose\u0301 Conceic\u0327a\u0303o Arau\u0301jo"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(testing::page_text(pages[0]),
              "CLÍNICA SÃO LUCAS\n"
              "Rua das Flores, 10 - (11) 2222-3333\n"
              "DECLARAÇÃO MÉDICA\n"
              "Paciente: José Conceição Araújo\n"
              "Paciente em acompanhamento clínico.\n"
              "Dra. Lúcia Guimarães\n"
              "CRM: SP 5678\n"
              "Local, 7 de Março de 2025\n");
}

TEST_F(ClinicalDocumentTest, TitlesAndClinicNamesAreWholeWithinTheMargins) {
    // Never written out; it only measures texts, independently of the positions read from the
    // page.
    pdf::Document measure;
    measure.add_page();
    // The clinic's name first shrinks from 18 points to fit on one line and is wrapped only once
    // 10 points are not enough, whereas the title stays at 16 and wraps. A bold capital W is 0.944
    // of the size, 15.1 points here, so 32 fit in the 495 points between the margins and 150 take
    // five lines.
    struct Case {
        std::string clinic;
        std::string title;
        std::size_t clinic_lines;
        double clinic_size;
        std::size_t title_lines;
    } cases[] = {
        {"Clínica São Lucas", "Atestado", 1, 18, 1},
        // 60 characters: drawn smaller on one line.
        {"Clínica São Lucas de Cardiologia e Pneumologia Infantil Ltda",
         "Declaração de comparecimento para fins de justificativa de ausência no trabalho e na "
         "escola",
         1, 13, 2},
        // Too wide even at 10 points: wrapped at 10.
        {"Clínica Integrada São Lucas de Cardiologia, Pneumologia, Neurologia e Medicina "
         "Esportiva do Brasil",
         std::string(150, 'w'), 2, 10, 5},
    };
    for (const Case& c : cases) {
        run("UPDATE configuracoes SET nome_clinica=?", {c.clinic});
        const auto pages = pages_of(write(c.title, "Linha 1"));
        ASSERT_EQ(pages.size(), 1u);
        std::vector<const PdfText*> clinic, title;
        for (const PdfText& t : pages[0].texts) {
            // The height tells the clinic's name from the title. A second clinic line at 10 points
            // stands 62 below the top, still above the limit of 70, while titles start at 120 or
            // lower.
            if (t.font == "Helvetica-Bold" && t.size == c.clinic_size && t.y > kH - 70) {
                clinic.push_back(&t);
            }
            if (t.font == "Helvetica-Bold" && t.size == 16 && t.y < kH - 85) title.push_back(&t);
        }
        ASSERT_EQ(clinic.size(), c.clinic_lines) << c.clinic << "\n" << page_text(pages[0]);
        ASSERT_EQ(title.size(), c.title_lines) << c.title << "\n" << page_text(pages[0]);

        // Every line centred inside the margins, the words as sent in upper case.
        std::string clinic_words, title_words;
        for (const auto& [lines, words, size] : {std::tuple{&clinic, &clinic_words, c.clinic_size},
                                                 std::tuple{&title, &title_words, 16.0}}) {
            // Widths depend on the current font, so it is set for each group before measuring.
            measure.set_font(pdf::Font::HelveticaBold, size);
            for (const PdfText* line : *lines) {
                const double width = measure.width(line->text);
                EXPECT_GE(line->x, 50 - 1e-6) << line->text;
                EXPECT_LE(line->x + width, kW - 50 + 1e-6) << line->text;
                EXPECT_NEAR(line->x + width / 2, kW / 2, 0.01) << line->text;
                *words += (words->empty() ? "" : " ") + line->text;
            }
        }
        EXPECT_EQ(clinic_words, pdf::upper_case(c.clinic));
        // The 150 letters are a single word cut into pieces; joining the pieces with blanks cannot
        // give the title back, so only titles broken between words are compared.
        if (c.title_lines < 3) {
            EXPECT_EQ(title_words, pdf::upper_case(c.title));
        }

        // What follows moves down by the extra lines.
        const double clinic_down = (c.clinic_lines - 1) * c.clinic_size * 1.2;
        // In the last case the name adds 1 * 10 * 1.2 = 12 points and the title 4 * 20 = 80, so
        // the first body line moves from 210 to 302 below the top.
        const double down = clinic_down + (c.title_lines - 1) * 20;
        // The address, the header rule and the first title line follow the clinic's name alone;
        // the band, the patient and the body follow the title too.
        EXPECT_NEAR(find_text(pages[0], "Rua das")->y, kH - 70 - clinic_down, 0.001);
        EXPECT_NEAR(pages[0].lines.at(0).y1, kH - 85 - clinic_down, 0.001);
        EXPECT_NEAR(title.front()->y, kH - 120 - clinic_down, 0.001);
        EXPECT_NEAR(title.back()->y, kH - 120 - down, 0.001);
        ASSERT_EQ(pages[0].rects.size(), 1u);
        EXPECT_NEAR(pages[0].rects[0].y, kH - 165 - down, 0.001);
        EXPECT_NEAR(find_text(pages[0], "Paciente: ")->y, kH - 155 - down, 0.001);
        EXPECT_NEAR(find_text(pages[0], "Linha 1")->y, kH - 210 - down, 0.001);
    }
}

TEST_F(ClinicalDocumentTest, TabsAreBlanksAndCapitalsStayDrawable) {
    const auto pages =
        pages_of(write("Prescrição de 250 µg", "CID:\tM54.5\n\tDose:\t250 µg\nsem tab"));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_NE(find_text(pages[0], "PRESCRI"), nullptr);
    // Unicode's capital of "µ" is the Greek letter Mu, which the standard Helvetica encoding
    // lacks, so the sign stays as it is.
    EXPECT_EQ(find_text(pages[0], "PRESCRI")->text, "PRESCRIÇÃO DE 250 µG");
    std::vector<std::string> body;
    for (const PdfText* line : body_of(pages[0])) body.push_back(line->text);
    // Tabs go to the next stop of four characters. "CID:" ends on a stop and gets four blanks;
    // "Dose:" ends at column 9 and gets three to reach 12.
    EXPECT_EQ(body, (std::vector<std::string>{"CID:    M54.5", "    Dose:   250 µg", "sem tab"}));
}

TEST_F(ClinicalDocumentTest, AWriteThatFailsPartWayLeavesNoFile) {
    // With the folder already there, the size limit meets the writing of the document itself.
    fs::create_directories(folder());
    Json result;
    {
        testing::FileSizeLimit limit(600);  // the document takes about 2 KB
        result = write("Receita", "texto");
    }
    EXPECT_EQ(result["sucesso"], false) << result.dump();
    // Lists whatever is in the folder, so a half-written temporary file would be found as well.
    EXPECT_TRUE(files().empty()) << files().front();
    EXPECT_TRUE(opened.empty());
    // The next one is written whole under the name the failed one would have had.
    const Json next = write("Receita", "texto");
    // A leftover of the failed write would have pushed this one to a name ending in "_1".
    EXPECT_EQ(next["caminho"], (folder() / "Receita_Fulano de Tal_1741348800.pdf").string());
    EXPECT_EQ(pages_of(next).size(), 1u);
}

TEST_F(ClinicalDocumentTest, FileNamesAreSafeAndNeverReplaceOneAnother) {
    struct Case {
        Json titulo, paciente;
        std::string file;
    } cases[] = {
        {"Atestado Médico", "Fulano-Beltrano D'Ávila de Tal",
         "Atestado_Médico_FulanoBeltrano DÁvil_1741348800.pdf"},
        {"Receita 1/2", "Ana", "Receita_1_2_Ana_1741348800.pdf"},
        {"Exame", "...!?", "Exame__1741348800.pdf"},
        {"Laudo", "Conceição Araújo Gonçalves", "Laudo_Conceição Araújo Gon_1741348800.pdf"},
        {"../../etc/passwd", "x", "__etc_passwd_x_1741348800.pdf"},
        {"C:\\a\\b <c>|d?*\"e\x01", "x", "C__a_b_cde_x_1741348800.pdf"},
        {"Ωμέγα_日本", "Ωmega 😀", "Ωμέγα_日本_Ωmega _1741348800.pdf"},
        {std::string(300, 't'), "x", std::string(100, 't') + "_x_1741348800.pdf"},
        {std::string(100, 'e') + "é", "x", std::string(100, 'e') + "_x_1741348800.pdf"},
    };
    // Title and name follow different rules. In titles, blanks, slashes and colons become
    // underscores and marks such as "<" or "?" are dropped; in names, punctuation goes and blanks
    // stay. Lengths count characters: "FulanoBeltrano DÁvil" is 20 of them in 21 bytes, and titles
    // stop at 100. A name with nothing left gives two underscores in a row.
    for (const auto& c : cases) {
        const Json result = write(c.titulo, "texto", c.paciente);
        ASSERT_EQ(result["sucesso"], true) << result.dump();
        const fs::path path = result["caminho"].get<std::string>();
        EXPECT_EQ(path.filename().string(), c.file);
        // Titles with "../" must not lead out of the documents folder.
        EXPECT_EQ(path.parent_path(), folder());
    }
    // The page keeps the title as sent, in upper case.
    const auto pages = pages_of(write("Receita 1/2", "texto"));
    EXPECT_NE(find_text(pages.at(0), "RECEITA 1/2"), nullptr);

    // Same name in the same second: a second file, created beside the first.
    const Json first = write("Atestado", "um");
    // The clock stands still, so both writes ask for the same name and the second gets a number
    // before the extension. The contents are read back to show that the first file was not
    // overwritten.
    const Json second = write("Atestado", "dois");
    EXPECT_EQ(fs::path(first["caminho"].get<std::string>()).filename(),
              "Atestado_Fulano de Tal_1741348800.pdf");
    EXPECT_EQ(fs::path(second["caminho"].get<std::string>()).filename(),
              "Atestado_Fulano de Tal_1741348800_1.pdf");
    EXPECT_NE(find_text(pages_of(first).at(0), "um"), nullptr);
    EXPECT_NE(find_text(pages_of(second).at(0), "dois"), nullptr);
}

TEST_F(ClinicalDocumentTest, FailuresAreAnsweredAndLeaveNoFile) {
    // A title that is null or a number and a patient that is null are refused, not turned into
    // text.
    for (const auto& [titulo, paciente] :
         {std::pair{Json(), Json("Ana")}, std::pair{Json("Receita"), Json()},
          std::pair{Json(5), Json("Ana")}}) {
        const Json result = write(titulo, "texto", paciente);
        EXPECT_EQ(result["sucesso"], false);
        ASSERT_TRUE(result["erro"].is_string());
        // The console and the answer must carry the same message.
        EXPECT_NE(printed.find("Erro PDF: " + result["erro"].get<std::string>() + "\n"),
                  std::string::npos)
            << printed;
    }
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(opened.empty());

    // A body that is not a text fails the same way.
    EXPECT_EQ(write("Receita", Json::array({"a"}))["sucesso"], false);

    // Not being able to open the written file is no failure.
    opener_fails = true;
    const Json result = write("Receita", "texto");
    EXPECT_EQ(result["sucesso"], true);
    // The attempt was made and failed, yet the answer above still reports success.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ClinicalDocumentTest, SignerComesFromTheProfessionalOrTheAccount) {
    // Professionals are searched before accounts, so this case reaches 'usuarios' only because the
    // new account's number is not that of a professional.
    const std::int64_t account = testing::add_user(sandbox.db(), "recepcao.dois", "user", "x");
    const std::string account_id = std::to_string(account);
    struct Case {
        Json id;
        std::string shown;  // the id as the console line shows it
        Signer signer;
        bool error;
    } cases[] = {
        {12, "12", {"Dra. Lúcia Prado", "CRM: SP 5678"}, false},
        {"12", "12", {"Dra. Lúcia Prado", "CRM: SP 5678"}, false},
        {" 12 ", " 12 ", {"Dra. Lúcia Prado", "CRM: SP 5678"}, false},
        {12.7, "12.7", {"Dra. Lúcia Prado", "CRM: SP 5678"}, false},
        {13, "13", {"Dr. Sem Registro", ""}, false},
        {14, "14", {"Médico Responsável", "CRM: 77"}, false},
        {account, account_id, {"Recepcao.Dois", ""}, false},
        {999, "999", {"Médico Responsável", ""}, false},
        {"12a", "12a", {"Médico Responsável", ""}, true},
        {nullptr, "None", {"Médico Responsável", ""}, true},
    };
    // Numbers and numeric texts find the same person, and 12.7 is cut to 12. A professional
    // without a name keeps the registration under the general title, and an account's name gets a
    // capital after the dot as well. An id that is no number reports an error but still gives a
    // signer.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(signer_of(sandbox.db(), c.id), c.signer) << c.id.dump();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("🕵️ Buscando ID " + c.shown + " na tabela PROFISSIONAIS...\n", 0),
                  0u)
            << out;
        // Checks both directions: the error line has to appear for unreadable ids and must be
        // missing for the others, 999 included.
        EXPECT_EQ(out.find("\n❌ Erro ao buscar profissional: ") != std::string::npos, c.error)
            << out;
    }
    ::testing::internal::CaptureStdout();
    // When neither table knows the id, the search ends without a further message.
    signer_of(sandbox.db(), 999);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🕵️ Buscando ID 999 na tabela PROFISSIONAIS...\n"
              "⚠️ Não achou em 'profissionais', tentando 'usuarios'...\n");

    // On the page: a professional without a registration, and nobody at all.
    for (const Json& id : {Json(13), Json(999)}) {
        const auto pages = pages_of(write("Receita", "texto", "Ana", id));
        // For 999 the name and the label below it read the same; the bold font checked next shows
        // that the upper one was found.
        const PdfText* name = find_text(pages.at(0), id == 13 ? "Dr. Sem" : "Médico");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->font, "Helvetica-Bold");
        EXPECT_EQ(name->y, 95);
        // `name` points into the page's texts, so subtracting the start gives its index, and the
        // text drawn next is the line below it. Without a registration that line is a label in
        // size 9, where the registration would be in size 10.
        const PdfText& below =
            pages[0].texts.at(static_cast<std::size_t>(name - pages[0].texts.data()) + 1);
        EXPECT_EQ(below.text, "Médico Responsável");
        EXPECT_EQ(below.font, "Helvetica");
        EXPECT_EQ(below.size, 9);
        EXPECT_EQ(below.y, 82);
    }
}

TEST_F(ClinicalDocumentTest, ClinicHeaderAnswerAndDocumentHeader) {
    EXPECT_EQ(clinic_header(sandbox.db()),
              Json({{"nome", "Clínica São Lucas"},
                    {"subtitulo", "Rua das Flores, 10 - Tel: (11) 2222-3333"},
                    {"cidade", "Cidade"}}));

    // The steps take away more each time, from empty fields to no row to no table, so their order
    // cannot change. Empty and null fields leave the separators standing: " - Tel: " in the header
    // answer and " - " on the page.
    run("UPDATE configuracoes SET nome_clinica='', endereco=NULL, telefone=NULL");
    EXPECT_EQ(clinic_header(sandbox.db()),
              Json({{"nome", "CLÍNICA MÉDICA"}, {"subtitulo", " - Tel: "}, {"cidade", "Cidade"}}));
    auto pages = pages_of(write("Receita", "texto"));
    EXPECT_EQ(pages.at(0).texts.at(0).text, "CLÍNICA MÉDICA");
    EXPECT_EQ(pages.at(0).texts.at(1).text, " - ");

    const Json built_in = {{"nome", "CLÍNICA MÉDICA TAVOLIN PRO"},
                           {"subtitulo", "Rua Exemplo, 123 - Centro - (00) 0000-0000"},
                           {"cidade", "Local"}};
    run("DELETE FROM configuracoes");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(clinic_header(sandbox.db()), built_in);
    // A missing row quietly gives the built-in data; only the missing table further down prints a
    // warning.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    pages = pages_of(write("Receita", "texto"));
    // The page has defaults of its own: without a row it shows this shorter name and not the one
    // in `built_in`.
    EXPECT_EQ(pages.at(0).texts.at(0).text, "CLÍNICA MÉDICA");
    EXPECT_EQ(pages.at(0).texts.at(1).text, "RECEITA");  // the empty subtitle draws nothing

    run("DROP TABLE configuracoes");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(clinic_header(sandbox.db()), built_in);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "⚠️ Aviso: Não foi possível ler dados da clínica (no such table: configuracoes). "
        "Usando padrão.\n");
    EXPECT_EQ(write("Receita", "texto")["sucesso"], true);
}

TEST(DateInWords, DayWithoutZeroAndTheMonthsName) {
    struct Case {
        CivilTime day;
        const char* words;
    } cases[] = {
        {{2025, 3, 1}, "1 de Março de 2025"},
        {{2025, 12, 19}, "19 de Dezembro de 2025"},
        {{2024, 2, 29}, "29 de Fevereiro de 2024"},
        {{2026, 1, 7}, "7 de Janeiro de 2026"},
    };
    // The cases include January and December, the two ends of the month names, where an index off
    // by one would show.
    for (const auto& c : cases) EXPECT_EQ(date_in_words(c.day), c.words);
}

// The four methods as the page's script reaches them, with the opener and clock replaced.
TEST_F(ClinicalDocumentTest, MethodsOfTheScriptInterface) {
    // Building the Desktop needs a display, so without one the test is skipped and not failed.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "no display: run the tests under xvfb-run -a";
    }
    const Api api;
    Desktop desktop(sandbox.app(), api);
    // Replaced before the first call, so that the date and the file name are known and no viewer
    // starts.
    desktop.services.clock = [this] { return now; };
    desktop.services.open_file = [this](const fs::path& path) { opened.push_back(path); };
    const fs::path before = fs::current_path();
    // The script passes no folder; the documents go below the working folder, so it is moved into
    // the sandbox for the calls. It belongs to the whole process and is put back for the tests
    // that follow.
    fs::current_path(sandbox.root());

    EXPECT_EQ(api.call(desktop, "data_por_extenso", Json::array()), "7 de Março de 2025");
    // The script receives the signer as a list, the name first and then the registration.
    EXPECT_EQ(api.call(desktop, "buscar_dados_profissional_real", Json::array({"12"})),
              Json::array({"Dra. Lúcia Prado", "CRM: SP 5678"}));
    EXPECT_EQ(api.call(desktop, "pegar_dados_clinica", Json::array())["nome"], "Clínica São Lucas");
    const Json result =
        api.call(desktop, "gerar_documento_pdf", Json::array({"Atestado", "texto", "Ana", 12}));
    fs::current_path(before);
    EXPECT_EQ(result, Json({{"sucesso", true},
                            {"caminho", (folder() / "Atestado_Ana_1741348800.pdf").string()}}));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "Atestado_Ana_1741348800.pdf"));
}

}  // namespace
}  // namespace tavolin::desktop
