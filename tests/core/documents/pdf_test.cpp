#include "core/documents/pdf.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pdf_reader.h"
#include "tests/support/sandbox.h"

namespace tavolin::pdf {
namespace {

using testing::PdfPage;
using testing::read_pdf;

std::vector<PdfPage> pages_of(Document& doc) { return read_pdf(doc.bytes()); }

TEST(PdfText, Utf8BecomesWindows1252OneBytePerCharacter) {
    struct Case {
        const char* utf8;
        std::string bytes;
    } cases[] = {
        {"Recibo 42", "Recibo 42"},
        {"ação", "a\xe7\xe3o"},
        {"CLÍNICA MÉDICA",
         "CL\xcdNICA M\xc9"
         "DICA"},
        {"€ 10 – 20", "\x80 10 \x96 20"},
        {"“Œ” … ™ Ÿ", "\x93\x8c\x94 \x85 \x99 \x9f"},
        {"Ωmega 😀", "?mega ?"},  // outside the encoding: one "?" each
        {"a\xff\xc3z", "a??z"},  // bytes that are not UTF-8
        {"\xc2\x81", "?"},       // U+0081 has no place in Windows-1252
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_win_ansi(c.utf8), c.bytes) << c.utf8;
    EXPECT_EQ(to_win_ansi(std::string("x\0y", 3)), "x?y");
}

TEST(PdfText, DecomposedAccentsAreComposedBeforeTheyAreEncoded) {
    struct Case {
        std::string text;
        std::string nfc;
    } cases[] = {
        {"Jose\u0301 Conceic\u0327a\u0303o Arau\u0301jo", "José Conceição Araújo"},
        {"a\u0300 e\u0302 o\u0303 u\u0308 C\u0327", "à ê õ ü Ç"},
        {"o\u0323\u0302", "ộ"},  // two marks, in either order, make one letter
        {"o\u0302\u0323", "ộ"},
        {"José Conceição", "José Conceição"},  // already composed
        {"\u0301abc", "\u0301abc"},            // a mark with no letter before it stays
        {"e\xff\u0301", "e\uFFFD\u0301"},      // a bad byte becomes U+FFFD
        {std::string("e\0e\u0301", 5), std::string("e\0é", 4)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(composed(c.text), c.nfc) << c.text;

    // Long texts are composed in pieces: an accent is never parted from its letter, wherever
    // the pieces end.
    for (std::size_t before = 250; before < 262; ++before) {
        const std::string blanks(before, ' ');
        EXPECT_EQ(composed(blanks + "e\u0301" + blanks + "c\u0327a\u0303o"),
                  blanks + "é" + blanks + "ção")
            << before;
    }
    EXPECT_EQ(to_win_ansi("Jose\u0301 Conceic\u0327a\u0303o"), "Jos\xe9 Concei\xe7\xe3o");
}

// The whole text composed by GLib at once.
std::string composed_whole(const std::string& text) {
    const std::unique_ptr<gchar, decltype(&g_free)> nfc(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), g_free);
    return nfc.get();
}

TEST(PdfText, LongTextsComposeInPiecesAsTheyDoWhole) {
    // Pieces may end before any character below U+0300, ASCII or not.
    struct Case {
        const char* name;
        std::string text;
        std::string nfc;
    };
    std::string cedillas;
    for (int i = 0; i < 300; ++i) cedillas += "ç";
    std::string decomposed_cedillas;
    for (int i = 0; i < 300; ++i) decomposed_cedillas += "c\u0327";
    const Case cases[] = {
        {"cedillas then an acute", cedillas + "\u0301", cedillas.substr(2) + "\u1e09"},
        {"cedillas then a dot below and an acute", cedillas + "\u0323\u0301",
         cedillas.substr(2) + "\u1e09\u0323"},
        {"decomposed cedillas", decomposed_cedillas, cedillas},
        {"characters below U+0300 then a grave", std::string(256, 'a') + "\u02ff\u0300\u02c7",
         std::string(256, 'a') + "\u02ff\u0300\u02c7"},
        {"Hangul jamo after cedillas", cedillas + "\u1100\u1161\u11a8\uac00\u11a8",
         cedillas + "\uac01\uac01"},
        {"Greek after cedillas", cedillas + "\u03b1\u0301\u03c9\u0342\u0345",
         cedillas + "\u03ac\u1ff7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composed(c.text), c.nfc) << c.name;
        EXPECT_EQ(composed_whole(c.text), c.nfc) << c.name;
    }
    // The accent lands on every side of where a piece may end.
    for (std::size_t count = 124; count < 132; ++count) {
        std::string run;
        for (std::size_t i = 0; i < count; ++i) run += "ç";
        EXPECT_EQ(composed(run + "\u0301" + run + "c\u0327\u0301"),
                  run.substr(2) + "\u1e09" + run + "\u1e09")
            << count;
    }

    // Long mixed texts, each compared with the whole text composed at once: fragments of
    // Latin text, and fragments of other scripts without any character below U+0300.
    const std::vector<std::string> latin = {
        "ç",       "c\u0327", "\u0301", "\u0327\u0301", "a",      " ",      "é",      "e\u0301",
        "ã",       "µ",       "ʼ",      "\u02ff",       "\u0300", "\u0323", "\u0302", "\u1100",
        "\u1161",  "\u11a8",  "\uac00", "\u1100\u1161", "\u03b1", "\u0342", "\u0345", "Å",
        "A\u030a", "\u212b",  "ǅ",      "\u0958",       "\u05b8",
    };
    const std::vector<std::string> other_scripts = {
        "ά",      "\u03b1", "\u0301", "\u0342", "\u0345", "\u0344", "가",     "\u1100",
        "\u1161", "\u11a8", "\uac00", "ễ",      "ê",      "\u0302", "\u0303", "\u0323",
        "\u0f40", "\u0f71", "\u0f72", "\u0f73", "\u0f74", "\u0f75", "\u0f81", "\u0fb5",
        "\u0d15", "\u0d46", "\u0d47", "\u0d3e", "\u0d57", "\u0c95", "\u0cbf", "\u0cc6",
        "\u0cc2", "\u0cd5", "\u0cd6", "\u0bc6", "\u0bbe", "\u0bd7", "\u0dd9", "\u0dcf",
        "\u0dca", "\u1025", "\u102e", "\u0958", "\u093c", "か",     "\u3099", "\u212b",
    };
    std::uint64_t state = 12345;
    for (const auto* fragments : {&latin, &other_scripts}) {
        for (int run = 0; run < 40; ++run) {
            std::string text;
            const std::size_t length = 500 + 400 * static_cast<std::size_t>(run);
            while (text.size() < length) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                text += (*fragments)[(state >> 33) % fragments->size()];
            }
            ASSERT_EQ(composed(text), composed_whole(text)) << "run " << run;
        }
    }
}

// `unit` `count` times.
std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

TEST(PdfText, RunsOfEveryScriptComposeInPiecesAsTheyDoWhole) {
    // Runs without any character below U+0300, after 0 to 11 blanks so that each character of
    // the run's unit lands where a piece may end. A piece never ends before a Hangul vowel or
    // final consonant, the second half of a two-part vowel sign, or U+0F73 (which decomposes
    // into combining marks), although each has the combining class 0.
    struct Case {
        const char* name;
        std::string unit;
        std::string nfc;
    } cases[] = {
        {"Greek", "ά", "ά"},
        {"Greek decomposed", "\u03b1\u0301", "ά"},
        {"Greek with two marks", "\u03c9\u0345\u0342", "\u1ff7"},
        {"Hangul syllables", "가", "가"},
        {"Hangul jamo", "\u1100\u1161\u11a8", "\uac01"},
        {"Hangul syllable and final consonant", "\uac00\u11a8", "\uac01"},
        {"Vietnamese", "ễ", "ễ"},
        {"Vietnamese decomposed", "e\u0302\u0303", "ễ"},
        {"Vietnamese half decomposed", "ê\u0303", "ễ"},
        {"Tibetan", "\u0f40\u0f74\u0f73", "\u0f40\u0f71\u0f72\u0f74"},
        {"Malayalam", "\u0d15\u0d46\u0d3e", "\u0d15\u0d4a"},
        {"Kannada", "\u0c95\u0cbf\u0cd5", "\u0c95\u0cc0"},
    };
    for (const auto& c : cases) {
        for (std::size_t blanks = 0; blanks < 12; ++blanks) {
            const std::string before(blanks, ' ');
            const std::string text = before + repeated(c.unit, 400);
            const std::string nfc = before + repeated(c.nfc, 400);
            EXPECT_EQ(composed(text), nfc) << c.name << ", " << blanks << " blanks";
            EXPECT_EQ(composed_whole(text), nfc) << c.name << ", " << blanks << " blanks";
        }
    }
}

TEST(PdfText, TabsBecomeBlanksToTheNextMultipleOfFour) {
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"CID:\tM54.5", "CID:    M54.5"}, {"\tx", "    x"}, {"ab\tc", "ab  c"},
        {"ação\t|", "ação    |"},  // counted in characters, not bytes
        {"a\t\tb", "a       b"},          {"abc", "abc"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_tabs(c.text), c.expanded) << c.text;
}

TEST(PdfText, UpperCaseKeepsLettersWhoseCapitalTheFontsLack) {
    struct Case {
        const char* text;
        const char* upper;
    } cases[] = {
        {"Prescrição de 250 µg", "PRESCRIÇÃO DE 250 µG"},
        {"clínica são lucas", "CLÍNICA SÃO LUCAS"},
        {"prescric\u0327a\u0303o", "PRESCRIÇÃO"},  // decomposed
        {"straße", "STRASSE"},
        {"ÿ œ š ž", "Ÿ Œ Š Ž"},  // capitals in 0x80 to 0x9F
        {"ω e ı", "Ω E I"},      // undrawable before, drawable or not after
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(upper_case(c.text), c.upper) << c.text;
}

TEST(PdfText, PrintedValuesNeverShowNone) {
    EXPECT_EQ(printed_text(Json()), "");
    EXPECT_EQ(printed_text(Json("CRM 123")), "CRM 123");
    EXPECT_EQ(printed_text(Json(123)), "123");
    EXPECT_EQ(printed_text(Json(37.5)), "37.5");
}

TEST(PdfDocument, PagesAreA4AndEachStartsInTheInitialState) {
    Document doc;
    doc.add_page();
    doc.set_font(Font::HelveticaBold, 20);
    doc.set_gray(0.5);
    doc.set_line_width(3);
    doc.text(50, 800, "primeira");
    doc.line(50, 760, 550, 760);
    doc.add_page();
    doc.text(50, 800, "segunda");
    doc.line(10, 20, 30, 40);
    EXPECT_EQ(doc.page_count(), 2);

    const auto pages = pages_of(doc);
    ASSERT_EQ(pages.size(), 2u);
    for (const PdfPage& page : pages) {
        EXPECT_NEAR(page.width, 595.2756, 0.001);
        EXPECT_NEAR(page.height, 841.8898, 0.001);
        EXPECT_TRUE(page.before_font.empty());
    }
    ASSERT_EQ(pages[0].texts.size(), 1u);
    EXPECT_EQ(pages[0].texts[0].font, "Helvetica-Bold");
    EXPECT_EQ(pages[0].texts[0].gray, 0.5);
    EXPECT_EQ(pages[0].lines[0].width, 3);

    ASSERT_EQ(pages[1].texts.size(), 1u);
    const auto& second = pages[1].texts[0];
    EXPECT_EQ(second.text, "segunda");
    EXPECT_EQ(second.font, "Helvetica");
    EXPECT_EQ(second.size, 12);
    EXPECT_EQ(second.gray, 0);
    ASSERT_EQ(pages[1].lines.size(), 1u);
    EXPECT_EQ(pages[1].lines[0].width, 1);
    EXPECT_EQ(pages[1].lines[0].gray, 0);
}

TEST(PdfDocument, TextsAreAlignedByTheWidthOfTheirConvertedBytes) {
    Document doc;
    doc.add_page();
    doc.set_font(Font::HelveticaBold, 20);
    doc.text(300, 720, "RECIBO", Align::Center);  // 3889/1000 x 20 = 77.78 wide
    doc.set_font(Font::HelveticaBold, 11);
    doc.text(545.2756, 95, "Médico Responsável", Align::Right);  // 9892 -> 108.812
    doc.set_font(Font::Helvetica, 12);
    doc.text(60, 100, "ação (1) \\ 😀");
    doc.text(60, 80, "");  // draws nothing

    const auto page = pages_of(doc).at(0);
    ASSERT_EQ(page.texts.size(), 3u);
    EXPECT_NEAR(page.texts[0].x, 261.11, 0.001);
    EXPECT_EQ(page.texts[0].y, 720);
    EXPECT_EQ(page.texts[0].size, 20);
    EXPECT_NEAR(page.texts[1].x, 436.4636, 0.001);
    EXPECT_EQ(page.texts[1].text, "Médico Responsável");
    EXPECT_EQ(page.texts[2].text, "ação (1) \\ ?");
    EXPECT_EQ(page.texts[2].x, 60);
}

TEST(PdfDocument, WidthsComeFromTheFontInUse) {
    Document doc;
    doc.add_page();
    EXPECT_NEAR(doc.width("ação"), 26.016, 1e-9);  // 2168 thousandths at 12 points
    EXPECT_NEAR(doc.width("€"), 6.672, 1e-9);
    EXPECT_NEAR(doc.width("😀"), 6.672, 1e-9);  // drawn as "?", measured as "?"
    EXPECT_EQ(doc.width(""), 0);
    doc.set_font(Font::Helvetica, 10);
    EXPECT_NEAR(doc.width("Local, 19 de Dezembro de 2025"), 142.3, 1e-9);
    doc.set_font(Font::HelveticaBold, 10);
    EXPECT_NEAR(doc.width("CLÍNICA"), 40.55, 1e-9);
}

TEST(PdfDocument, FittingCutsWithAnEllipsisWithinTheWidth) {
    Document doc;
    doc.add_page();  // Helvetica 12: "a" 6.672, "W" 11.328, "..." 10.008
    struct Case {
        const char* text;
        double max;
        const char* fitted;
    } cases[] = {
        {"aaaa", 26.688, "aaaa"},     // exactly the width
        {"aaaa", 26.0, "aa..."},      // 2 x 6.672 + 10.008 = 23.352
        {"aaaaaaaa", 30.0, "aa..."},  // "aaa..." would be 30.024
        {"aaaaaaaa", 30.03, "aaa..."},
        {"çççççççç", 30.0, "ççç..."},  // cut between characters, not bytes
        {"WWW", 12.0, "..."},          // nothing fits beside the ellipsis
        {"", 1.0, ""},
    };
    for (const auto& c : cases) {
        const std::string fitted = doc.fit(c.text, c.max);
        EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.max;
    }

    // Only the field is shortened; what surrounds it stays whole.
    const std::string name(120, 'a');
    const std::string line = doc.fit_field("Recebemos de ", name, " (CPF: 123)", 500);
    EXPECT_EQ(line.substr(0, 13), "Recebemos de ");
    EXPECT_EQ(line.substr(line.size() - 14), "... (CPF: 123)");
    EXPECT_LE(doc.width(line), 500);
    EXPECT_GT(doc.width(line) + 6.672, 500);
    EXPECT_EQ(doc.fit_field("A ", "b", " c", 500), "A b c");
    // No room for the field: the whole line is fitted.
    EXPECT_EQ(doc.fit_field("aaaa", "bbbb", "aaaa", 30.0), "aa...");
}

TEST(PdfDocument, WrappingBreaksAtBlanksOrCutsLongWords) {
    Document doc;
    doc.add_page();  // "abc def ghi" is 58.704 wide, "abc def" 37.356, "abc" 16.68
    struct Case {
        std::string text;
        double max;
        std::vector<std::string> lines;
    } cases[] = {
        {"abc def ghi", 60, {"abc def ghi"}},
        {"abc def ghi", 40, {"abc def", "ghi"}},
        {"abc def ghi", 20, {"abc", "def", "ghi"}},
        {"abcdefghi", 20, {"abc", "def", "ghi"}},  // no blank: cut where it stops fitting
        {"abc  def", 21, {"abc", " def"}},         // one blank is dropped at the break
        {"", 20, {""}},
        {"WWW", 5, {"W", "W", "W"}},  // at least one character per line
        {"çççç çç", 20, {"ççç", "ç", "çç"}},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.wrap(c.text, c.max), c.lines) << c.text;

    // A 400-character line without blanks keeps every character, each line within the width.
    const std::string long_word(400, 'x');
    const auto lines = doc.wrap(long_word, 485.2756);
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_LE(doc.width(l), 485.2756);
        joined += l;
    }
    EXPECT_EQ(joined, long_word);
    EXPECT_EQ(lines.size(), 5u);  // x is 6 points wide: 80 per line
}

TEST(PdfDocument, DecomposedTextsAreMeasuredCutAndWrappedAsComposed) {
    Document doc;
    doc.add_page();
    const std::string nfd = "Conceic\u0327a\u0303o Arau\u0301jo Jose\u0301";
    const std::string nfc = "Conceição Araújo José";
    EXPECT_EQ(doc.width(nfd), doc.width(nfc));
    for (double max : {30.0, 60.0, 100.0, 200.0}) {
        EXPECT_EQ(doc.fit(nfd, max), doc.fit(nfc, max)) << max;
        EXPECT_EQ(doc.wrap(nfd, max), doc.wrap(nfc, max)) << max;
    }
    EXPECT_EQ(doc.fit_field("De ", nfd, ".", 100), doc.fit_field("De ", nfc, ".", 100));
    doc.text(50, 50, nfd);
    EXPECT_EQ(testing::page_text(pages_of(doc).at(0)), nfc + "\n");
}

TEST(PdfDocument, ShapesAreStrokedOrFilled) {
    Document doc;
    doc.add_page();
    doc.stroke_rect(50, 650, 495, 50);
    doc.set_gray(0.95);
    doc.fill_rect(50, 676.8898, 495.2756, 30);
    doc.set_gray(0);
    doc.set_line_width(0.5);
    doc.line(200, 110, 545.2756, 110);

    const auto page = pages_of(doc).at(0);
    ASSERT_EQ(page.rects.size(), 2u);
    EXPECT_FALSE(page.rects[0].filled);
    EXPECT_EQ(page.rects[0].width, 495);
    EXPECT_TRUE(page.rects[1].filled);
    EXPECT_EQ(page.rects[1].gray, 0.95);
    ASSERT_EQ(page.lines.size(), 1u);
    EXPECT_EQ(page.lines[0].width, 0.5);
    EXPECT_NEAR(page.lines[0].x2, 545.2756, 0.001);
}

TEST(PdfDocument, FailuresOfTheLibraryAreErrorsNotCrashes) {
    Document doc;
    EXPECT_THROW(doc.text(10, 10, "sem página"), PdfError);
    doc.add_page();
    try {
        doc.set_font(Font::Helvetica, -1);
        FAIL() << "a negative font size was accepted";
    } catch (const PdfError& e) {
        EXPECT_NE(std::string(e.what()).find("HPDF_Page_SetFontAndSize"), std::string::npos);
    }
    // The document stays usable after a refused call.
    doc.text(10, 10, "ainda");
    EXPECT_EQ(testing::page_text(pages_of(doc).at(0)), "ainda\n");
}

TEST(PdfDocument, NewFilesNeverReplaceOneAnother) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("pdf_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Document first, second;
    first.add_page();
    first.text(50, 50, "um");
    second.add_page();
    second.text(50, 50, "dois");
    const auto a = first.write_new_file(folder, "Doc");
    const auto b = second.write_new_file(folder, "Doc");
    EXPECT_EQ(a, folder / "Doc.pdf");
    EXPECT_EQ(b, folder / "Doc_1.pdf");
    for (const auto& [path, text] : {std::pair{a, "um\n"}, std::pair{b, "dois\n"}}) {
        EXPECT_EQ(testing::page_text(read_pdf(testing::read_file(path)).at(0)), text);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavolin::pdf
