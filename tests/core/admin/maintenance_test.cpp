/*
 * Exercises two administrator pages over HTTP: GET /debug/db, which lists the .db files it finds,
 * and POST /debug/fix-db, which copies one of them over the active database. The fixture starts a
 * server in a sandbox, moves the process into a scratch folder, points APPDATA at the parent of
 * the data folder, swaps the rebuild hook for a probe and logs in. Tests then plant files, send
 * requests and compare the page text, the databases on disk and the rebuild count. The working
 * directory and environment belong to the whole process, so scope guards put them back.
 */
#include "core/admin/maintenance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "core/db/database.h"
#include "core/system/process.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::ServerFixture;

// The leading space belongs to the expected text: an entry already ends in "KB " before the
// marker, so the active one shows two spaces there.
const char* kMarker = " ✅ <b>(ESTE ESTÁ SENDO USADO)</b>";
const char* kNotFound = "<h1>❌ Erro: Banco de origem não encontrado!</h1>";
const char* kAllClear = "<hr><p style='color:green'>✅ Tudo certo! O banco ativo tem dados.</p>";
const char* kTip =
    "<hr><p><b>💡 Dica:</b> Se você ver DOIS bancos com dados diferentes, o sistema está "
    "dividido!</p>";

// Scope guard for the current directory. Guards may nest, provided they end in reverse order,
// since each returns to the directory it found.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
        fs::current_path(path);
    }
    ~WorkingDirectory() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

// Sets (a value) or removes (nullopt) an environment variable for the scope.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The value is copied into a string at once, because the pointer from getenv may stop
        // being valid when the variable is changed. An unset variable leaves saved_ empty, so the
        // destructor unsets it again.
        if (const char* old = std::getenv(name)) saved_ = old;
        assign(value);
    }
    ~EnvironmentVariable() { assign(saved_); }
    // A copy would restore the variable a second time, possibly after a later guard had set it.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    // An empty string and nullopt differ here: the first leaves the variable defined with no text,
    // the second removes it. Tests use both.
    void assign(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> saved_;
};

// A small database with `pacientes` patients and `agendamentos` appointments (3 pages).
void make_database(const fs::path& path, int pacientes, int agendamentos) {
    Connection conn(path.string(), false, 1000);
    // The schema takes one page and each small table another, so a few rows give 3 x 4096 = 12288
    // bytes, the 12.00 KB that the listing test expects.
    conn.execute("CREATE TABLE pacientes (id INTEGER PRIMARY KEY, nome TEXT)");
    conn.execute("CREATE TABLE agendamentos (id INTEGER PRIMARY KEY)");
    for (int i = 0; i < pacientes; ++i) {
        conn.execute("INSERT INTO pacientes (nome) VALUES (?)", {"p" + std::to_string(i)});
    }
    for (int i = 0; i < agendamentos; ++i) conn.execute("INSERT INTO agendamentos DEFAULT VALUES");
    conn.commit();
}

// Binary mode keeps the bytes unchanged for before-and-after comparisons. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gives the size as the page prints it, with two decimals and 1 KB as 1024 bytes: 21 bytes become
// "0.02".
std::string kb(const fs::path& path) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(fs::file_size(path)) / 1024);
    return text;
}

std::int64_t count(const fs::path& path, const char* table) {
    Connection conn = open_read_only(path);
    // A table name cannot be bound as a parameter, so it is joined into the text. COUNT(*) returns
    // a row even for an empty table, which is why the result is dereferenced unchecked; a missing
    // table is an error instead.
    return (*conn.fetch_one(std::string("SELECT COUNT(*) AS n FROM ") + table))["n"]
        .get<std::int64_t>();
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Member order matters: fx is built first because work derives from its sandbox, and it is
// destroyed last, so the directory and APPDATA are restored while the sandbox still exists.
struct MaintenanceTest : ::testing::Test {
    ServerFixture fx;
    fs::path work = fx.sandbox.root() / "trabalho";
    std::optional<WorkingDirectory> cwd;
    std::optional<EnvironmentVariable> appdata;
    // Atomic because the hook writes these while the server handles a request, and the test body
    // reads them from its own thread.
    std::atomic<int> rebuilds{0};
    std::atomic<bool> lock_free_at_rebuild{false};

    void SetUp() override {
        fs::create_directories(work);
        // The folder must exist by now, since changing to a missing directory throws.
        cwd.emplace(work);
        // As on the clinic's machines: APPDATA names the folder that holds the data folder.
        set_appdata(appdata_folder().string());
        fx.sandbox.app().rebuild_waiting_room = [this] {
            ++rebuilds;
            // Another thread must be able to take the write lock: no thread holds both locks.
            lock_free_at_rebuild = std::async(std::launch::async, [] {
                                       // try_lock returns at once, so a write lock still held
                                       // during the rebuild is recorded as false instead of
                                       // hanging the test. A lock that was taken must be released
                                       // on this same thread, or later writers would block.
                                       if (!DB_WRITE_LOCK.try_lock()) return false;
                                       DB_WRITE_LOCK.unlock();
                                       return true;
                                   }).get();
        };
        // This also puts the account 'chefe' in the active database, which has no patients. Later
        // tests look for that account to tell the original contents from a copied file.
        fx.login_as("chefe", "admin");
    }
    const Folders& folders() { return fx.sandbox.app().folders; }
    fs::path appdata_folder() { return folders().data_dir.parent_path(); }
    void set_appdata(const std::optional<std::string>& value) {
        // The old guard must go first. It restores the value from before the test, which the new
        // guard then saves; in the other order the new guard would save a test value and put that
        // back at the end.
        appdata.reset();
        appdata.emplace("APPDATA", value);
    }
    const fs::path& active() { return fx.sandbox.db().db_path; }
    // The suffix follows the whole file name, so clinica.db gives clinica.db.backup_vazio in the
    // same folder.
    fs::path snapshot() { return active().string() + ".backup_vazio"; }

    Reply repair(const std::string& source) {
        // Multipart carries the path as it is, so quotes, ampersands and percent signs need no URL
        // encoding.
        return fx.client.post_multipart("/debug/fix-db", {{"source", std::nullopt, source}});
    }
};

TEST_F(MaintenanceTest, BothPagesAreReservedToAdministrators) {
    // The source is one that an administrator could repair from, so the refusal below is due to
    // the user and not to the file.
    make_database(folders().base_dir / "antigo.db", 1, 0);
    testing::Client user(fx.server.port());
    // "Admin" differs from the fixture's "admin" only in its capital, and this user is logged in
    // yet refused.
    testing::add_user(fx.sandbox.db(), "ana", "Admin", "pw");
    user.login("ana", "pw");
    for (const Reply& reply :
         {user.get("/debug/db"), user.send("POST", "/debug/fix-db",
                                           "source=" + (folders().base_dir / "antigo.db").string(),
                                           "application/x-www-form-urlencoded")}) {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
    }
    // A copy would have brought in the one patient of antigo.db, so zero shows that the refused
    // request changed nothing.
    EXPECT_EQ(count(active(), "pacientes"), 0);
    EXPECT_FALSE(fs::exists(snapshot()));
    // A client that never logged in gets 401, while a logged-in user without the right gets 403.
    EXPECT_EQ(testing::ServerFixture().client.get("/debug/db").status, 401);
}

TEST_F(MaintenanceTest, PageListsTheFilesEscapedAndOffersTheRepair) {
    // The name holds each character that must come out escaped, plus #, % and spaces, which must
    // stay as they are.
    const fs::path candidate = folders().base_dir / "Dr's & <Co> #1 100%.db";
    make_database(candidate, 2, 1);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // request. It is no database, so its entry shows a size but no counts.
    std::ofstream(work / "lixo.db") << "isto não é um banco";
    std::ofstream(work / "notas.txt") << "x";
    // The hidden file and the .sqlite file both hold rows but must not be listed. As the whole
    // body is compared, a single extra entry fails the test.
    make_database(work / ".oculto.db", 5, 5);
    make_database(folders().base_dir / "dados.sqlite", 5, 5);

    const std::string escaped =
        (folders().base_dir / "Dr&#x27;s &amp; &lt;Co&gt; #1 100%.db").string();
    const std::string head =
        "<h1>🔍 Diagnóstico de Banco de Dados</h1>"
        "<p><b>Pasta Base (BASE_DIR):</b> " +
        folders().base_dir.string() +
        "</p>"
        "<p><b>Pasta de Dados Atual (DATA_DIR):</b> " +
        folders().data_dir.string() +
        "</p>"
        "<p style='color:green;font-size:1.2rem'><b>✅ Banco ATIVO agora:</b> " +
        active().string() +
        "</p>"
        "<p><b>📊 Dados no banco ativo:</b></p><ul><li>Pacientes: 0</li><li>Agendamentos: "
        "0</li></ul>"
        "<hr><h3>📂 Arquivos .db encontrados:</h3><ul>"
        "<li>📂 <b>" +
        escaped +
        "</b> - 12.00 KB <br>&nbsp;&nbsp;&nbsp;→ 2 pacientes, 1 agendamentos</li>"
        "<li>📂 <b>" +
        (work / "lixo.db").string() + "</b> - 0.02 KB </li>";
    // The size is measured here because the active database has its own schema, unlike the fixed
    // three pages of the planted files.
    const std::string active_entry = "<li>📂 <b>" + active().string() + "</b> - " + kb(active()) +
                                     " KB " + kMarker +
                                     "<br>&nbsp;&nbsp;&nbsp;→ 0 pacientes, 0 agendamentos</li>";
    const std::string tail =
        "</ul>"
        "<hr><div style='background:#fee;padding:20px;border-radius:8px;border:2px solid #f00'>"
        "<h2>⚠️ PROBLEMA DETECTADO!</h2>"
        "<p>O sistema está usando um banco VAZIO, mas existe outro com dados em:</p>"
        "<p style='font-family:monospace;background:#fff;padding:10px'>" +
        escaped +
        "</p>"
        "<form method='POST' action='/debug/fix-db' style='margin-top:20px'>"
        "<input type='hidden' name='source' value='" +
        escaped +
        "'>"
        "<button type='submit' style='background:#f00;color:#fff;padding:15px 30px;border:none;"
        "border-radius:8px;font-size:1.2rem;cursor:pointer;font-weight:bold'>🔧 CORRIGIR AGORA "
        "(Copiar dados)</button></form></div>" +
        kTip;

    // The data folder is searched only through APPDATA; without it the active database is
    // still described above the list, but not listed.
    const struct {
        std::optional<std::string> appdata;
        std::string expected;
    } cases[] = {
        {appdata_folder().string(), head + active_entry + tail},
        {std::string(), head + tail},
        {std::nullopt, head + tail},
    };
    for (const auto& c : cases) {
        set_appdata(c.appdata);
        Reply reply = fx.client.get("/debug/db");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(reply.body, c.expected) << c.appdata.value_or("(unset)");
    }
}

TEST_F(MaintenanceTest, RepairCopiesAListedFileAndKeepsThePreviousContents) {
    const fs::path source = folders().base_dir / "antigo 'a'&b.db";
    make_database(source, 2, 1);
    // Taken before the request, to show later that the repair only reads its source.
    const std::string source_bytes = read_file(source);

    Reply reply = repair(source.string());
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("✅ BANCO CORRIGIDO COM SUCESSO!"), std::string::npos) << reply.body;
    EXPECT_NE(
        reply.body.find("<b>Origem:</b> " +
                        (folders().base_dir / "antigo &#x27;a&#x27;&amp;b.db").string() + "</p>"),
        std::string::npos);
    EXPECT_NE(reply.body.find("<b>Destino:</b> " + active().string() + "</p>"), std::string::npos);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(lock_free_at_rebuild);

    EXPECT_EQ(count(active(), "pacientes"), 2);
    EXPECT_EQ(count(active(), "agendamentos"), 1);
    EXPECT_EQ(read_file(source), source_bytes);
    // The previous contents, accounts included, open as a database of their own.
    ASSERT_TRUE(fs::exists(snapshot()));
    Connection kept = open_read_only(snapshot());
    EXPECT_EQ((*kept.fetch_one("PRAGMA integrity_check"))["integrity_check"], "ok");
    // The source has no usuarios table, so finding this account proves that the snapshot was taken
    // before the copy replaced the contents.
    EXPECT_TRUE(kept.fetch_one("SELECT id FROM usuarios WHERE username='chefe'"));
    EXPECT_EQ((*kept.fetch_one("SELECT COUNT(*) AS n FROM pacientes"))["n"], 0);
}

TEST_F(MaintenanceTest, SourcesOutsideTheSearchAreRefused) {
    fs::create_directories(fx.sandbox.root() / "fora");
    make_database(fx.sandbox.root() / "fora" / "outro.db", 3, 0);
    make_database(folders().base_dir / "dados.sqlite", 3, 0);
    // In order: an empty path, a file that does not exist, a real database in a folder that is not
    // searched, and one in a searched folder with the wrong extension.
    for (const std::string& source : {std::string(), (folders().base_dir / "sumiu.db").string(),
                                      (fx.sandbox.root() / "fora" / "outro.db").string(),
                                      (folders().base_dir / "dados.sqlite").string()}) {
        Reply reply = repair(source);
        EXPECT_EQ(reply.status, 200) << source;
        EXPECT_EQ(reply.body, kNotFound) << source;
    }
    // Here the field is absent altogether, which must give the same answer as an empty one.
    Reply missing =
        fx.client.send("POST", "/debug/fix-db", "", "application/x-www-form-urlencoded");
    EXPECT_EQ(missing.body, kNotFound);
    EXPECT_EQ(count(active(), "pacientes"), 0);
    EXPECT_FALSE(fs::exists(snapshot()));
    EXPECT_EQ(rebuilds, 0);
}

// A source that is the active database under another name must never be copied onto
// itself; nothing is written, not even the snapshot.
TEST_F(MaintenanceTest, TheActiveDatabaseIsRefusedAsSourceUnderAnyName) {
    fs::create_symlink(active(), folders().base_dir / "atalho.db");
    // The page tells the active database by its path text: the link is another entry.
    Reply page = fx.client.get("/debug/db");
    EXPECT_NE(page.body.find("atalho.db</b> - " + kb(active()) +
                             " KB <br>&nbsp;&nbsp;&nbsp;→ 0 pacientes, 0 agendamentos</li>"),
              std::string::npos)
        << page.body;
    // The link leads to the same contents and size, yet only the entry with the active path
    // carries the marker.
    EXPECT_EQ(occurrences(page.body, kMarker), 1u);
    EXPECT_NE(page.body.find(active().string() + "</b> - " + kb(active()) + " KB " + kMarker),
              std::string::npos);

    const std::string before = read_file(active());
    // The path itself, the path with a "." step in it, and a link from another folder. All three
    // get the same-file error and not the "not found" page, so the source is not matched by its
    // text alone. The message repeats the path as it was sent.
    for (const fs::path& source :
         {active(), folders().data_dir / "." / "clinica.db", folders().base_dir / "atalho.db"}) {
        Reply reply = repair(source.string());
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "<h1>❌ Erro ao copiar banco:</h1><pre>&#x27;" + source.string() +
                                  "&#x27; e &#x27;" + active().string() +
                                  "&#x27; são o mesmo arquivo</pre>");
    }
    EXPECT_FALSE(fs::exists(snapshot()));
    EXPECT_EQ(read_file(active()), before);
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(MaintenanceTest, ACopyThatFailsLeavesTheActiveDatabaseAsItWas) {
    std::ofstream(folders().base_dir / "lixo.db") << "isto não é um banco de dados sqlite";
    Reply reply = repair((folders().base_dir / "lixo.db").string());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<h1>❌ Erro ao copiar banco:</h1><pre>file is not a database</pre>");
    // The rebuild belongs to a successful copy only; after a failure there is nothing new to
    // rebuild from.
    EXPECT_EQ(rebuilds, 0);
    Connection conn = fx.sandbox.db().conectar(true);
    EXPECT_TRUE(conn.fetch_one("SELECT id FROM usuarios WHERE username='chefe'"));
    // The snapshot taken before the copy stays.
    EXPECT_TRUE(fs::exists(snapshot()));
}

TEST_F(MaintenanceTest, WorkingDirectoryThatIsTheDataFolderListsItTwice) {
    // Nested inside the fixture's guard: it ends with the test body and returns to the scratch
    // folder, which the fixture then leaves in turn.
    WorkingDirectory in_data(folders().data_dir);
    {
        Connection conn = fx.sandbox.db().conectar(false);
        // One patient and no appointments is enough for the active database to count as having
        // data.
        conn.execute("INSERT INTO pacientes (nome) VALUES ('Ana')");
        conn.commit();
    }
    make_database(folders().data_dir / "backup_20250101_000000.db", 9, 9);
    // Listed from the working directory, and again from APPDATA while it is set.
    for (const auto& [value, times] : {std::pair{std::optional(appdata_folder().string()), 2u},
                                       std::pair{std::optional<std::string>(), 1u}}) {
        set_appdata(value);
        Reply reply = fx.client.get("/debug/db");
        ASSERT_EQ(reply.status, 200);
        // The closing tag limits the count to list entries, because the heading line above the
        // list ends the same path with a paragraph tag.
        EXPECT_EQ(occurrences(reply.body, active().string() + "</b>"), times);
        EXPECT_EQ(occurrences(reply.body, kMarker), times);
        EXPECT_EQ(occurrences(reply.body, "→ 9 pacientes, 9 agendamentos"), times);
        EXPECT_EQ(occurrences(reply.body, "→ 1 pacientes, 0 agendamentos"), times);
        // The active database holds data: no offer, whatever the backup holds.
        EXPECT_NE(reply.body.find(std::string("</ul>") + kAllClear + kTip), std::string::npos);
        EXPECT_EQ(reply.body.find("fix-db"), std::string::npos);
    }
}

// The repair accepts only what the search lists now: a file of the data folder only while
// APPDATA names it.
TEST_F(MaintenanceTest, RepairSearchesTheDataFolderOnlyThroughAppdata) {
    const fs::path backup = folders().data_dir / "backup_20250101_000000.db";
    make_database(backup, 4, 0);
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        set_appdata(value);
        EXPECT_EQ(repair(backup.string()).body, kNotFound);
        // Even the active database is "not found" here, not "the same file": the search comes
        // before the same-file check.
        EXPECT_EQ(repair(active().string()).body, kNotFound);
    }
    EXPECT_FALSE(fs::exists(snapshot()));
    EXPECT_EQ(count(active(), "pacientes"), 0);

    // The same file is accepted once the variable names its folder, so the refusals above came
    // from the search and not from the backup.
    set_appdata(appdata_folder().string());
    Reply reply = repair(backup.string());
    EXPECT_NE(reply.body.find("✅ BANCO CORRIGIDO COM SUCESSO!"), std::string::npos) << reply.body;
    EXPECT_EQ(count(active(), "pacientes"), 4);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(MaintenanceTest, UnreadableActiveDatabaseStillGetsTheOffer) {
    {
        Connection conn = fx.sandbox.db().conectar(false);
        // Only one of the two tables goes. The page needs both counts, so losing one is enough for
        // the read error, and the database is then treated as having no data.
        conn.execute_script("DROP TABLE agendamentos");
    }
    make_database(folders().base_dir / "antigo.db", 1, 0);
    Reply reply = fx.client.get("/debug/db");
    EXPECT_NE(reply.body.find("<p style='color:red'><b>❌ Erro ao ler banco:</b> no such table: "
                              "agendamentos</p><hr>"),
              std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find("name='source' value='" +
                              (folders().base_dir / "antigo.db").string() + "'"),
              std::string::npos);
    // Without either table the active database is listed with its size and marker only.
    EXPECT_NE(reply.body.find(" KB " + std::string(kMarker) + "</li>"), std::string::npos);
}

TEST_F(MaintenanceTest, EmptyActiveDatabaseWithNoOtherDataGetsNeitherOfferNorAllClear) {
    // A database with both tables but no rows is no candidate for a repair.
    make_database(folders().base_dir / "vazio.db", 0, 0);
    Reply reply = fx.client.get("/debug/db");
    // The tip must directly follow the end of the list, which leaves no room for an offer or the
    // all-clear between them.
    EXPECT_TRUE(reply.body.ends_with(std::string("</ul>") + kTip)) << reply.body;
}

}  // namespace
}  // namespace tavolin
