// The save dialogs leave SQLite's locks on the live database alone: the chooser lists the
// data folder (opening and closing each file there) in a process of its own. Needs a display
// (xvfb-run -a).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/system/unique_fd.h"
#include "tests/desktop/dialog_driver.h"
#include "tests/desktop/page_script.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;

// Another process with one connection on the database, fed one SQL line at a time.
class OutsideConnection {
  public:
    explicit OutsideConnection(const fs::path& db) {
        std::string program = TAVOLIN_TEST_OUTSIDE_CONNECTION;
        std::string file = db.string();
        char* argv[] = {program.data(), file.data(), nullptr};
        int in = -1, out = -1;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &pid_, &in, &out, nullptr, nullptr)) {
            ADD_FAILURE() << "outside_connection did not start";
            return;
        }
        in_ = UniqueFd(in);
        out_ = ::fdopen(out, "r");
    }
    ~OutsideConnection() { close(); }

    // The rows and "-- ok" (or "-- erro: ...") that the statement printed.
    std::string run(const std::string& sql) {
        write_all(in_.get(), sql + "\n", "outside_connection");
        std::string printed;
        char line[4096];
        while (std::fgets(line, sizeof line, out_)) {
            printed += line;
            if (std::string(line).starts_with("-- ")) break;
        }
        return printed;
    }

    // Ends the connection and the process; true when it closed cleanly.
    bool close() {
        if (pid_ <= 0) return false;
        in_.reset();
        std::fclose(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    GPid pid_ = 0;
    UniqueFd in_;
    FILE* out_ = nullptr;
};

// The inodes on which this process holds POSIX locks, from /proc/locks.
std::set<ino_t> locked_inodes() {
    std::set<ino_t> inodes;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, id;
        fields >> number >> kind >> mode >> access >> pid >> id;
        if (kind != "POSIX" || pid != std::to_string(::getpid())) continue;
        inodes.insert(std::stoull(id.substr(id.rfind(':') + 1)));
    }
    return inodes;
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class DatabaseLocksTest : public DrivenDialogTest {
  protected:
    void SetUp() override {
        DrivenDialogTest::SetUp();
        if (IsSkipped()) return;
        std::signal(SIGPIPE, SIG_IGN);  // a helper that died fails its test, not the run
        live_ = sandbox_.db().db_path;
        data_folder_ = fs::canonical(live_.parent_path());
        // The program's own connection, open all along as its pooled ones are.
        program_.emplace(sandbox_.db().conectar(false));
        EXPECT_EQ(program_->execute("PRAGMA journal_mode").front()["journal_mode"], "wal");
        program_->execute("SELECT COUNT(*) FROM salas");
    }

    std::int64_t program_sees(const std::string& nome) {
        return program_->execute("SELECT COUNT(*) AS n FROM salas WHERE nome = ?", {nome})
            .front()["n"]
            .get<std::int64_t>();
    }

    // The program still holds its locks on the database and its shared-memory index.
    void expect_locks_kept(const std::string& after) {
        const std::set<ino_t> locked = locked_inodes();
        EXPECT_TRUE(locked.count(inode_of(live_))) << after;
        EXPECT_TRUE(locked.count(inode_of(live_.string() + "-shm"))) << after;
    }

    // Two outside connections one after the other, each writing and closing; then a row of
    // the program that must be in the file once the program's connection is gone.
    void expect_one_database(const std::string& after) {
        for (const char* nome : {"fora 1", "fora 2"}) {
            OutsideConnection outside(live_);
            EXPECT_EQ(outside.run(std::string("INSERT INTO salas (nome) VALUES ('") + nome + "')"),
                      "-- ok\n")
                << after;
            EXPECT_TRUE(outside.close()) << after;
            EXPECT_TRUE(fs::exists(live_.string() + "-wal")) << after << ", " << nome;
            EXPECT_TRUE(fs::exists(live_.string() + "-shm")) << after << ", " << nome;
            EXPECT_EQ(program_sees(nome), 1) << after << ", " << nome;
            program_->execute("DELETE FROM salas WHERE nome = ?", {nome});
            program_->commit();
        }
        program_->execute("INSERT INTO salas (nome) VALUES (?)", {after});
        program_->commit();
        program_->close();
        program_.reset();
        // Read back by a process that starts after the program's connection has closed.
        OutsideConnection later(live_);
        EXPECT_EQ(
            later.run("SELECT nome FROM salas WHERE nome LIKE 'fora%' OR nome = '" + after + "'"),
            after + "\n-- ok\n");
        EXPECT_EQ(later.run("PRAGMA integrity_check"), "ok\n-- ok\n");
    }

    fs::path live_;
    fs::path data_folder_;
    std::optional<Connection> program_;
};

TEST_F(DatabaseLocksTest, EachDialogListingTheDataFolderLeavesTheLocks) {
    struct Case {
        const char* method;
        Json args;
        std::string answer;
    } cases[] = {
        {"salvar_pdf", {"recibo.pdf", "JVBERi0xLjQ="}, R"("Cancelado")"},
        {"salvar_arquivo", {"relatorio.csv", "a;b\n"}, R"("Cancelado")"},
        {"fazer_backup", Json::array(),
         R"({"sucesso":false,"erro":"Backup cancelado (nenhum local escolhido)."})"},
    };
    for (const Case& c : cases) {
        // Restarted per case: each dialog must leave a working database behind.
        if (!program_) program_.emplace(sandbox_.db().conectar(false));
        program_->execute("SELECT COUNT(*) FROM salas");
        answer_with(data_folder_, "");
        ::testing::internal::CaptureStdout();
        const Json answer = call_method(c.method, c.args);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.dump(), c.answer);
        EXPECT_FALSE(seen().empty()) << c.method << ": the dialog did not show";
        expect_locks_kept(c.method);
        expect_one_database(c.method);
    }
}

TEST_F(DatabaseLocksTest, ChoosingALiveFileIsRefusedAndLeavesTheLocks) {
    struct Case {
        const char* method;
        Json args;
        const char* chosen;
        const char* answer_start;
    } cases[] = {
        {"fazer_backup", Json::array(), "clinica.db",
         R"({"sucesso":false,"erro":"O destino é o próprio banco de dados em uso: )"},
        {"fazer_backup", Json::array(), "clinica.db-wal",
         R"({"sucesso":false,"erro":"O destino é o próprio banco de dados em uso: )"},
        {"salvar_pdf",
         {"recibo.pdf", "JVBERi0xLjQ="},
         "clinica.db",
         R"("❌ Erro ao salvar: O destino é o próprio banco de dados em uso: )"},
        {"salvar_arquivo",
         {"relatorio.csv", "a;b\n"},
         "clinica.db-shm",
         R"("❌ Erro ao salvar: O destino é o próprio banco de dados em uso: )"},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.method) + " " + c.chosen;
        if (!program_) program_.emplace(sandbox_.db().conectar(false));
        program_->execute("SELECT COUNT(*) FROM salas");
        // A committed row still in the write-ahead log, its connection open meanwhile.
        OutsideConnection holder(live_);
        EXPECT_EQ(holder.run("INSERT INTO salas (nome) VALUES ('no log')"), "-- ok\n");
        answer_with(data_folder_, c.chosen);
        ::testing::internal::CaptureStdout();
        const Json answer = call_method(c.method, c.args);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.dump(), c.answer_start + (data_folder_ / c.chosen).string() + "\"" +
                                     (answer.is_object() ? "}" : ""))
            << label;
        EXPECT_EQ(seen()["confirmation_asked"], true) << label;
        expect_locks_kept(label);
        EXPECT_EQ(program_sees("no log"), 1) << label;
        EXPECT_TRUE(holder.close());
        program_->execute("DELETE FROM salas WHERE nome = 'no log'");
        program_->commit();
        expect_one_database(label);
    }
}

// A page's file input opens a chooser too; it is answered from the dialog process.
TEST_F(DatabaseLocksTest, AFileInputOfThePageLeavesTheLocks) {
    std::ofstream(data_folder_ / "foto.png") << "png";
    WebKitWebView* view = web_view_of(main_);
    webkit_web_view_load_html(view, "<input type='file' id='f' multiple accept='image/png'>",
                              "http://127.0.0.1:1/");
    ASSERT_TRUE(
        pump_until([&] { return outcome(view, "!!document.getElementById('f')") == "true"; }));
    answer_with(data_folder_, "foto.png");
    fs::remove(report_file());
    EXPECT_EQ(outcome(view, "(document.getElementById('f').click(), 'ok')"), R"("ok")");
    const std::string files = "Array.from(document.getElementById('f').files, f => f.name)";
    ASSERT_TRUE(pump_until([&] { return outcome(view, files) == R"(["foto.png"])"; }));
    const Json seen = this->seen();
    EXPECT_EQ(seen["title"], "Abrir");
    EXPECT_EQ(seen["open_action"], true);
    EXPECT_EQ(seen["select_multiple"], true);
    EXPECT_EQ(seen["modal"], true);
    EXPECT_EQ(seen["transient_for"], main_window_id());
    expect_locks_kept("file input");
    expect_one_database("file input");
}

}  // namespace
}  // namespace tavolin::desktop
