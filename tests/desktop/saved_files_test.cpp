/*
 * Checks what saving a CSV or PDF leaves on disk, what it answers, and which file it then hands
 * over to be opened. The save functions run on real files in a sandbox folder, while FakeDialog
 * supplies the chosen path and Opened records the opened ones, so no window or outside program is
 * involved. The path of the live database goes into the saves too, because they must refuse to
 * write over it. The remaining tests call the helpers directly: base64 decoding, the cleaning of
 * suggested names and the opener.
 */
#include "desktop/saved_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/file_opener.h"
#include "desktop/save_dialog.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// A dialog that answers `path` (or cancels when empty) and remembers what it was asked.
struct FakeDialog {
    // Empty is the cancel answer, so a default-constructed FakeDialog cancels.
    std::optional<fs::path> path;
    std::vector<SaveDialogRequest> asked = {};
    // The returned function holds a pointer to this object, so the FakeDialog must stay alive and
    // in place while the function is in use; the tests keep it as a local beside the call.
    SaveDialog dialog() {
        return [this](const SaveDialogRequest& request) {
            // Recorded before answering, so cancelled requests are counted as well.
            asked.push_back(request);
            return path;
        };
    }
};

// Takes the place of launching a viewer. An empty list after a save shows that nothing was opened.
struct Opened {
    std::vector<fs::path> paths;
    FileOpener opener() {
        return [this](const fs::path& p) { paths.push_back(p); };
    }
};

class SavedFilesTest : public ::testing::Test {
  protected:
    // Declared first because the initialisers of the two members below use it, and members are
    // initialised in declaration order.
    testing::Sandbox sandbox;
    fs::path target = sandbox.root() / "saida.csv";
    fs::path live = sandbox.db().db_path;
};

// A byte order mark comes first, even for empty text, and a bare \n becomes \r\n. An existing \r\n
// is not doubled and a lone \r stays: "x\r\ny\n" gives "x\r\ny\r\n".
TEST_F(SavedFilesTest, TextFilesAreWrittenForWindows) {
    struct Case {
        const char* text;
        // The literals in the table are split after \xBF where a letter such as "a" follows, since
        // a hex escape would otherwise swallow it as another digit.
        std::string bytes;
    } cases[] = {
        {"a;b\n", "\xEF\xBB\xBF" "a;b\r\n"},
        {"x\r\ny\n", "\xEF\xBB\xBF" "x\r\ny\r\n"},
        {"a\rb", "\xEF\xBB\xBF" "a\rb"},
        {"ção;€\n", "\xEF\xBB\xBF" "ção;€\r\n"},
        {"\n\n", "\xEF\xBB\xBF\r\n\r\n"},
        {"", "\xEF\xBB\xBF"},
    };
    // All passes write the same file, so from the second one on an existing file is replaced. The
    // last case must leave just the three mark bytes, with no tail of the text before.
    for (const Case& c : cases) {
        FakeDialog dialog{target};
        Opened opened;
        EXPECT_EQ(save_csv("relatorio.csv", c.text, dialog.dialog(), opened.opener(), live),
                  "✅ Relatório exportado com sucesso!");
        EXPECT_EQ(read_file(target), c.bytes) << c.text;
        EXPECT_EQ(opened.paths, std::vector<fs::path>{target});
        ASSERT_EQ(dialog.asked.size(), 1u);
        EXPECT_EQ(dialog.asked[0].suggested_name, "relatorio.csv");
        EXPECT_EQ(dialog.asked[0].filters,
                  (std::vector<std::string>{"Planilha CSV (*.csv)", "Todos os arquivos (*.*)"}));
    }
}

TEST_F(SavedFilesTest, PdfBytesFromBase64) {
    const fs::path pdf = sandbox.root() / "recibo.pdf";
    FakeDialog dialog{pdf};
    Opened opened;
    // The line breaks in the base64 are skipped: JVBE, Ri0x and LjQ= decode to "%PD", "F-1" and
    // ".4".
    EXPECT_EQ(save_pdf("recibo.pdf", "JVBE\nRi0x\r\nLjQ=", dialog.dialog(), opened.opener(), live),
              "✅ Recibo salvo e aberto com sucesso!");
    EXPECT_EQ(read_file(pdf), "%PDF-1.4");
    EXPECT_EQ(dialog.asked[0].filters,
              (std::vector<std::string>{"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}));
    EXPECT_EQ(opened.paths.size(), 1u);
}

TEST_F(SavedFilesTest, BadBase64TouchesNoFile) {
    const fs::path fresh = sandbox.root() / "novo.pdf";
    const fs::path existing = sandbox.root() / "velho.pdf";
    { std::ofstream(existing) << "conteúdo anterior"; }
    // One path does not exist yet and must not be created; the other holds text and must not be
    // truncated.
    for (const fs::path& path : {fresh, existing}) {
        FakeDialog dialog{path};
        Opened opened;
        // Of the five characters, YWJj gives "abc" and the Z left over carries six bits, too few
        // for a byte.
        EXPECT_EQ(save_pdf("x.pdf", "YWJjZ", dialog.dialog(), opened.opener(), live),
                  "❌ Erro ao salvar: Invalid base64-encoded string: number of data characters "
                  "(5) cannot be 1 more than a multiple of 4");
        EXPECT_TRUE(opened.paths.empty());
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(read_file(existing), "conteúdo anterior");
    // Nothing but the two files of the test is left in the folder.
    int files = 0;
    // Each entry adds 0 or 1. The one file expected is velho.pdf, so a temporary file left by a
    // failed save would show up here.
    for (const auto& entry : fs::directory_iterator(sandbox.root())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(SavedFilesTest, CancelWritesNothing) {
    FakeDialog dialog;  // cancels
    Opened opened;
    EXPECT_EQ(save_pdf("x.pdf", "YQ==", dialog.dialog(), opened.opener(), live), "Cancelado");
    EXPECT_EQ(save_csv("x.csv", "a", dialog.dialog(), opened.opener(), live), "Cancelado");
    // A page that sends no name gets no suggestion, not "None".
    EXPECT_EQ(save_csv(nullptr, "a", dialog.dialog(), opened.opener(), live), "Cancelado");
    EXPECT_EQ(dialog.asked.at(2).suggested_name, "");
    EXPECT_TRUE(opened.paths.empty());
}

TEST_F(SavedFilesTest, AFailedWriteIsReported) {
    // The folder "sem-pasta" is never made, so the file cannot be created.
    FakeDialog dialog{sandbox.root() / "sem-pasta" / "x.csv"};
    Opened opened;
    const std::string answer = save_csv("x.csv", "a", dialog.dialog(), opened.opener(), live);
    // rfind with position 0 is a starts-with check; the rest of the message is left open.
    EXPECT_EQ(answer.rfind("❌ Erro ao salvar: ", 0), 0u) << answer;
    EXPECT_TRUE(opened.paths.empty());
}

// Choosing the database in use (through "Todos os arquivos") used to replace it with the PDF.
TEST_F(SavedFilesTest, TheLiveDatabaseFilesAreRefused) {
    // Kept open through the whole test: the -wal and -shm files have to exist, as file_size throws
    // on a missing file.
    Connection conn = sandbox.db().conectar(false);
    conn.execute("INSERT INTO salas (nome) VALUES ('Sala 1'), ('Sala 2')");
    conn.commit();
    // Runs the query again at every call, so the same lambda gives the rows before and after the
    // saves.
    const auto rows = [&] { return conn.execute("SELECT id, nome FROM salas ORDER BY id"); };
    const Rows before = rows();
    // The link shares the database's data under another name and a .pdf ending, so comparing path
    // text alone would not recognise it.
    const fs::path link = sandbox.root() / "copia-ligada.pdf";
    fs::create_hard_link(live, link);
    using Save = std::string (*)(const Json&, const Json&, const SaveDialog&, const FileOpener&,
                                 const fs::path&);
    // The content is valid base64, so for save_pdf too the refusal comes from the destination and
    // not from decoding.
    for (Save save : {&save_pdf, &save_csv}) {
        for (const fs::path& chosen :
             {live, fs::path(live.string() + "-wal"), fs::path(live.string() + "-shm"), link}) {
            const auto size = fs::file_size(chosen);
            FakeDialog dialog{chosen};
            Opened opened;
            EXPECT_EQ(save("x", "JVBERi0xLjQ=", dialog.dialog(), opened.opener(), live),
                      "❌ Erro ao salvar: O destino é o próprio banco de dados em uso: " +
                          chosen.string());
            EXPECT_EQ(fs::file_size(chosen), size) << chosen;
            EXPECT_TRUE(opened.paths.empty());
        }
    }
    EXPECT_EQ(conn.execute("PRAGMA integrity_check").front()["integrity_check"], "ok");
    EXPECT_EQ(rows(), before);
    // A file beside it that is not the database is written as usual.
    FakeDialog beside{live.string() + ".pdf"};
    Opened opened;
    // This name begins with the whole path of the database, so a check by prefix would wrongly
    // refuse it.
    EXPECT_EQ(save_pdf("x", "JVBERi0xLjQ=", beside.dialog(), opened.opener(), live),
              "✅ Recibo salvo e aberto com sucesso!");
}

TEST(Base64, LenientDecoding) {
    EXPECT_EQ(decode_base64_lenient("YWJj"), "abc");
    EXPECT_EQ(decode_base64_lenient(" Y W\nJj\t"), "abc");
    EXPECT_EQ(decode_base64_lenient("YQ=="), "a");
    EXPECT_EQ(decode_base64_lenient("YWI="), "ab");
    // The digits 62, 63 and 60 give the bytes 0xfb and 0xff, which covers both symbols of the
    // alphabet and bytes that are not text.
    EXPECT_EQ(decode_base64_lenient("+/8="), "\xfb\xff");
    EXPECT_EQ(decode_base64_lenient(""), "");
    // Two digits hold one full byte, but without their padding they are refused, while "YQ=="
    // above decodes.
    EXPECT_THROW(decode_base64_lenient("YQ"), std::invalid_argument);
    EXPECT_THROW(decode_base64_lenient("YWJjZ"), std::invalid_argument);
}

TEST(Base64, PaddingEndsTheDataOnlyOnceItClosesAGroup) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"=YWJj", "abc"},       // a stray "=" before any data is skipped
        {"YWJj=", "abc"},       // and after a whole group too
        {"YQ===", "a"},         // padding beyond the group's own
        {"YQ==YWJj", "a"},      // the group is closed: what follows is ignored
        {"YWI=YWJj", "ab"},
        {"YQ=\n=", "a"},       // other characters inside the padding are skipped
        {"YW=Jj", "abc"},       // one "=" after two digits does not close the group
    };
    for (const Case& c : cases) EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
    // "YQ=" lacks its second "=", and "Y===" has one digit, which no padding completes. In
    // "YWJjY=Q" the "=" after a single digit closes nothing, so Y and Q end as an unpadded pair.
    for (const char* bad : {"YQ=", "Y===", "YWJjY=Q"}) {
        EXPECT_THROW(decode_base64_lenient(bad), std::invalid_argument) << bad;
    }
}

// Both slash kinds separate folders and only the last part stays, without control characters:
// "pasta/sub/recibo\x07\n.pdf" becomes "recibo.pdf". A last part of "." or ".." leaves an empty
// suggestion.
TEST(SaveDialog, SuggestedNamesAreOneSafeName) {
    struct Case {
        const char* sent;
        const char* suggested;
    } cases[] = {
        {"../fora.pdf", "fora.pdf"},
        {"pasta/sub/recibo\x07\n.pdf", "recibo.pdf"},
        {"C:\\Users\\x\\relatorio.csv", "relatorio.csv"},
        {"..", ""},
        {"a/.", ""},
        {"recibo_12.pdf", "recibo_12.pdf"},
        {"Relatório março.csv", "Relatório março.csv"},
        {"a\xc2\x85" "b\xc2\x9f.csv", "ab.csv"},  // U+0085 and U+009F
        {"\xc2\xa0\xc2\xa9.csv", "\xc2\xa0\xc2\xa9.csv"},  // U+00A0 and U+00A9 stay
    };
    for (const Case& c : cases) EXPECT_EQ(safe_suggested_name(c.sent), c.suggested) << c.sent;
}

TEST(FileOpener, OpensOnlyWrittenPdfAndCsvFilesWithoutAShell) {
    testing::Sandbox sandbox;
    // Quotes, a command substitution and backticks would change meaning in a shell. The capital
    // ending also shows that the extension is matched without regard to case.
    const fs::path odd = sandbox.root() / "a \"b\" $(rm -rf x) `id`.PDF";
    const fs::path script = sandbox.root() / "x.sh";
    // The script is created too, so its refusal is due to its extension; the missing .csv below is
    // refused for not existing.
    for (const fs::path& path : {odd, script}) std::ofstream(path) << "x";
    std::vector<std::vector<std::string>> launched;
    const Launcher launch = [&](const std::vector<std::string>& argv) { launched.push_back(argv); };
    EXPECT_TRUE(open_written_file(odd, launch));
    EXPECT_FALSE(open_written_file(script, launch));
    EXPECT_FALSE(open_written_file(sandbox.root() / "nao-existe.csv", launch));
    ASSERT_EQ(launched.size(), 1u);
    // The path arrives unquoted and unescaped as a single argument.
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", odd.string()}));
}

}  // namespace
}  // namespace tavolin::desktop
