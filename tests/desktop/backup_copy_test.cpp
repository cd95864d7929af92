/*
 * Exercises the backup of the live SQLite database to a file picked in a save dialog, against a
 * sandbox database and a scripted dialog. The fixture's backup() runs one copy with a given answer
 * and captures the console; count_in() then opens the copy to see what reached it. The tests cover
 * rows still in the log, a writer at work, refused targets, file modes before and after the copy,
 * and the suggested name.
 */
#include "desktop/backup_copy.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/file_modes.h"
#include "tests/support/folder_watch.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// While it lives, the calling thread is held to permission bits even when run as root: it
// goes without the capabilities that override them. Nothing changes for another account.
class HeldToPermissionBits {
  public:
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it,
    // or the saved set is put back on another one.
    HeldToPermissionBits() {
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            // Only the effective set loses the bits. They stay in the permitted set, which is what
            // lets the destructor raise them again.
            held[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        }
        EXPECT_EQ(::syscall(SYS_capset, &header_, held), 0);
    }
    ~HeldToPermissionBits() { ::syscall(SYS_capset, &header_, saved_); }
    HeldToPermissionBits(const HeldToPermissionBits&) = delete;
    HeldToPermissionBits& operator=(const HeldToPermissionBits&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};  // 0: this thread
    __user_cap_data_struct saved_[2]{};
};

class BackupCopyTest : public ::testing::Test {
  protected:
    testing::Sandbox sandbox;
    // Built from `sandbox`, which therefore has to be declared first.
    fs::path chosen = sandbox.root() / "copia.db";
    // One entry for each time the dialog was shown; empty means the backup stopped before asking.
    std::vector<SaveDialogRequest> asked;

    // The dialog holds `this`, so it may not outlive the fixture; the path is copied into it.
    SaveDialog answering(std::optional<fs::path> path) {
        return [this, path](const SaveDialogRequest& request) {
            asked.push_back(request);
            return path;
        };
    }
    Json backup(std::optional<fs::path> path, std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        // Runs between capture and release because GoogleTest allows a single stdout capture at a
        // time; a test calling backup() must not have its own open.
        Json result = backup_to_chosen_file(sandbox.db(), answering(std::move(path)),
                                            std::chrono::system_clock::now());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return result;
    }
    std::int64_t count_in(const fs::path& file, const std::string& table) {
        Connection conn = open_read_only(file);
        // The table name goes into the statement as it stands, so pass a plain name.
        return conn.execute("SELECT COUNT(*) AS n FROM " + table).front()["n"].get<std::int64_t>();
    }
};

TEST_F(BackupCopyTest, CopiesCommittedRowsStillInTheWriteAheadLog) {
    // An open reader keeps the log from being folded into the file when the writer closes.
    Connection reader = open_read_only(sandbox.db().db_path);
    // SQLite touches the file only at the first statement, so without this query the reader would
    // not yet count as a user of the log.
    reader.execute("SELECT COUNT(*) FROM pacientes");
    {
        Connection conn = sandbox.db().conectar();
        conn.execute("INSERT INTO pacientes (nome) VALUES ('Ana'), ('João')");
        conn.commit();
    }
    // Without rows waiting in the log, a plain copy of the main file would pass this test too.
    ASSERT_GT(fs::file_size(sandbox.db().db_path.string() + "-wal"), 0u);
    std::string out;
    Json result = backup(chosen, &out);
    EXPECT_EQ(result, Json({{"sucesso", true},
                            {"mensagem", "Backup realizado com sucesso!"},
                            {"caminho", chosen.string()}}));
    EXPECT_EQ(count_in(chosen, "pacientes"), 2);
    EXPECT_EQ(out, "💾 Iniciando Backup...\n✅ Origem detectada: " +
                       sandbox.db().db_path.string() + "\n");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].filters,
              (std::vector<std::string>{"Banco de Dados (*.db)", "Todos os arquivos (*.*)"}));
    EXPECT_EQ(asked[0].folder, "");
    // Only the prefix is fixed, since the rest of the name depends on the time of the run.
    EXPECT_EQ(asked[0].suggested_name.rfind("backup_clinica_", 0), 0u);
    // No temporary file is left beside the copy.
    for (const auto& entry : fs::directory_iterator(sandbox.root())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

TEST_F(BackupCopyTest, AConcurrentWriterIsInTheCopyWholeOrNotAtAll) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            Connection conn = sandbox.db().conectar();
            // Ten rows go into each transaction, so a copy whose count is not a multiple of ten
            // has caught one half done.
            for (int i = 0; i < 10; ++i) conn.execute("INSERT INTO caixa (tipo) VALUES ('x')");
            conn.commit();
        }
    });
    for (int round = 0; round < 5; ++round) {
        Json result = backup(chosen);
        ASSERT_EQ(result["sucesso"], true) << result;
        EXPECT_EQ(count_in(chosen, "caixa") % 10, 0);
        Connection copy = open_read_only(chosen);
        EXPECT_EQ(copy.execute("PRAGMA integrity_check").front().begin().value(), "ok");
    }
    stop = true;
    writer.join();
}

TEST_F(BackupCopyTest, RefusalsWriteNothing) {
    EXPECT_EQ(answer_json(backup(std::nullopt)),
              "{\"erro\":\"Backup cancelado (nenhum local escolhido).\",\"sucesso\":false}\n");
    EXPECT_FALSE(fs::exists(chosen));

    const fs::path live = sandbox.db().db_path;
    const std::string before = read_file(live);
    // The targets are the database, the three side files SQLite keeps by name, and the database's
    // path with an extra "." in it, which matches only once paths are resolved.
    for (const fs::path& target :
         {live, fs::path(live.string() + "-wal"), fs::path(live.string() + "-shm"),
          fs::path(live.string() + "-journal"), live.parent_path() / "." / live.filename()}) {
        std::string out;
        Json result = backup(target, &out);
        EXPECT_EQ(result["sucesso"], false) << target;
        EXPECT_NE(out.find("❌ Erro no Backup: "), std::string::npos) << target;
    }
    EXPECT_EQ(read_file(live), before);
    EXPECT_FALSE(fs::exists(live.string() + "-journal"));

    // A hard link is the same file under another name.
    const fs::path link = sandbox.root() / "outro-nome.db";
    fs::create_hard_link(live, link);
    // The link's path has nothing in common with the live one, so only the file's identity on disk
    // can reveal it.
    EXPECT_EQ(backup(link)["sucesso"], false);
}

TEST_F(BackupCopyTest, ANewCopyIsItsOwnersAloneAndAReplacedFileKeepsItsMode) {
    // With this mask an ordinarily created file would be 0644, so finding 0600 shows that the mode
    // was chosen and not inherited.
    testing::FixedUmask umask(022);
    const HeldToPermissionBits held;  // a read-only file is read-only for root too
    struct Case {
        const char* name;
        fs::path path;
        std::optional<mode_t> existing;
        mode_t expected;
    } cases[] = {
        {"new file", sandbox.root() / "nova.db", std::nullopt, 0600},
        {"over 0644", sandbox.root() / "antiga.db", 0644, 0644},
        {"over 0640", sandbox.root() / "grupo.db", 0640, 0640},
        {"over a read-only 0444", sandbox.root() / "leitura.db", 0444, 0444},
        {"over the owner's read-only 0400", sandbox.root() / "dono.db", 0400, 0400},
        {"name of 255 bytes", sandbox.root() / (std::string(252, 'b') + ".db"), std::nullopt, 0600},
        {"over a name of 255 bytes", sandbox.root() / (std::string(252, 'c') + ".db"), 0644, 0644},
    };
    for (const Case& c : cases) {
        if (c.existing) {
            // The file is written before chmod because 0444 and 0400 would refuse the write. Its
            // content is no database, so the copy must replace it and not open it.
            std::ofstream(c.path) << "antigo";
            ASSERT_EQ(::chmod(c.path.c_str(), *c.existing), 0);
        }
        const Json result = backup(c.path);
        // The 255-byte names fill what Linux file systems commonly allow, so a temporary name made
        // by adding to them could not be created.
        ASSERT_EQ(result["sucesso"], true) << c.name << ": " << result;
        EXPECT_EQ(testing::mode_of(c.path), c.expected) << c.name << std::oct << ": " << c.expected;
        // Read under a short name: SQLite opens the copy's log beside it, four bytes longer.
        const fs::path readable = sandbox.root() / "lida.db";
        fs::rename(c.path, readable);
        EXPECT_EQ(count_in(readable, "pacientes"), 0) << c.name;
        fs::remove(readable);
    }
}

// The copy holds every patient's record: no other account may read it while it is made.
TEST_F(BackupCopyTest, ACopyBeingMadeIsNeverOpenToOthers) {
    testing::FixedUmask umask(022);
    {
        Connection conn = sandbox.db().conectar();
        // 100,000 names of 200 hex digits come to about 20 MB, which keeps the copy going long
        // enough to be watched.
        conn.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO pacientes (nome) SELECT hex(randomblob(100)) FROM n");
        conn.commit();
    }
    const fs::path folder = sandbox.root() / "destino";
    fs::create_directory(folder);
    for (std::optional<mode_t> existing : {std::optional<mode_t>(), std::optional<mode_t>(0600)}) {
        const fs::path path = folder / "copia.db";
        // Clears the first round's copy, so the second round starts from the old file written
        // below.
        fs::remove(path);
        if (existing) {
            std::ofstream(path) << "antigo";
            ASSERT_EQ(::chmod(path.c_str(), *existing), 0);
        }
        std::map<std::string, mode_t> seen;
        {
            // The watch must start before the copy, or the temporary file's first moments go
            // unseen.
            testing::FolderWatch watch(folder);
            ASSERT_EQ(backup(path)["sucesso"], true);
            seen = watch.stop();
        }
        EXPECT_EQ(count_in(path, "pacientes"), 100000);
        // At least the temporary name and the final one must appear; otherwise the mode check
        // below would prove little.
        EXPECT_GE(seen.size(), 2u) << "the temporary file was not seen";
        for (const auto& [name, mode] : seen) {
            EXPECT_EQ(mode, 0600u) << name << std::oct << ": " << mode;
        }
    }
}

TEST_F(BackupCopyTest, NoDatabaseFile) {
    fs::remove(sandbox.db().db_path);
    std::string out;
    EXPECT_EQ(answer_json(backup(chosen, &out)),
              "{\"erro\":\"Banco de dados original n\\u00e3o encontrado.\",\"sucesso\":false}\n");
    EXPECT_EQ(out, "💾 Iniciando Backup...\n❌ Erro Crítico: O sistema diz que o banco está em " +
                       sandbox.db().db_path.string() + ", mas o arquivo não está lá.\n");
    // A missing source is noticed before the user is asked for a place.
    EXPECT_TRUE(asked.empty());
}

TEST(BackupName, LocalTimeOfTheCall) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate what getenv returned; afterwards `old` only tells
    // whether TZ was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    // 2025-01-09 11:05 UTC is 08:05 in São Paulo.
    EXPECT_EQ(backup_suggested_name(std::chrono::system_clock::from_time_t(1736420700)),
              "backup_clinica_09-01-2025_08-05.db");
    // An empty TZ is not the same as none, so a variable that was not set is removed again.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tavolin::desktop
