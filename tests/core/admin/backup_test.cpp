/*
 * Checks the backup route through a test server, and the function that reserves backup file names
 * directly. The route tests log in, request /api/backup and compare the answer with the files left
 * in data_dir. The snapshot test keeps two database connections open during the request, one with
 * committed rows and one with an unfinished insert. The first has to commit before the second
 * writes, since SQLite allows one writer at a time.
 */
#include "core/admin/backup.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::Sandbox;
using testing::ServerFixture;

using testing::read_file;

std::vector<fs::path> backups_in(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("backup_")) found.push_back(entry.path());
    }
    return found;
}

TEST(Backup, IsReservedToAdministrators) {
    ServerFixture fx;
    EXPECT_EQ(fx.client.get("/api/backup").status, 401);
    // The role is matched with its capitals: "Admin" has a session, so it gets 403 instead of 401,
    // but it does not count as "admin".
    fx.login_as("ana", "Admin");
    Reply reply = fx.client.get("/api/backup");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
    EXPECT_TRUE(backups_in(fx.sandbox.app().folders.data_dir).empty());
}

// The copy must be one consistent snapshot: committed pages still in the write-ahead log
// are in it, another connection's open transaction is not.
TEST(Backup, SnapshotHoldsCommittedWalPagesAndNoUncommittedRows) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    const Database& db = fx.sandbox.db();

    Connection committed = db.conectar(false);
    // With automatic checkpoints off, the commit below stays in the log. The connection also has
    // to stay open, because SQLite checkpoints when the last one closes.
    committed.execute("PRAGMA wal_autocheckpoint=0");
    for (int i = 0; i < 50; ++i) {
        committed.execute("INSERT INTO pacientes (nome) VALUES (?)",
                          {"comitado " + std::to_string(i)});
    }
    committed.commit();
    // The rows are in the log only: a plain copy of the main file would miss them.
    const fs::path main_only = fx.sandbox.root() / "so_principal.db";
    fs::copy_file(db.db_path, main_only);
    EXPECT_EQ((*open_read_only(main_only).fetch_one("SELECT COUNT(*) AS n FROM pacientes"))["n"],
              0);

    // An open write transaction must neither block the backup nor show up in it.
    Connection pending = db.conectar(false);
    pending.execute("INSERT INTO pacientes (nome) VALUES ('pendente')");
    ASSERT_TRUE(pending.in_transaction());

    Reply reply = fx.client.get("/api/backup");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    const std::string disposition = reply.header("Content-Disposition");
    std::smatch name;
    ASSERT_TRUE(std::regex_match(disposition, name,
                                 std::regex(R"(attachment; filename=(backup_\d{8}_\d{6}\.db))")))
        << disposition;

    // The copy stays in DATA_DIR with the bytes that were sent.
    const fs::path kept = fx.sandbox.app().folders.data_dir / name[1].str();
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(read_file(kept), reply.body);

    const fs::path received = fx.sandbox.root() / "recebido.db";
    // The temporary stream is destroyed at the end of this statement, which flushes the bytes
    // before SQLite opens the file.
    std::ofstream(received, std::ios::binary) << reply.body;
    Connection copy = open_read_only(received);
    EXPECT_EQ((*copy.fetch_one("PRAGMA integrity_check"))["integrity_check"], "ok");
    EXPECT_EQ((*copy.fetch_one("SELECT COUNT(*) AS n FROM pacientes"))["n"], 50);
    EXPECT_FALSE(copy.fetch_one("SELECT id FROM pacientes WHERE nome='pendente'"));
    EXPECT_TRUE(copy.fetch_one("SELECT id FROM usuarios WHERE username='chefe'"));
}

TEST(Backup, BackupsInTheSameSecondKeepTheirOwnFiles) {
    Sandbox box;
    const fs::path folder = box.root() / "copias";
    fs::create_directories(folder);
    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 14;
    when.tm_min = 25;
    when.tm_sec = 30;
    // A negative value lets mktime decide whether daylight saving applies, so the file name shows
    // 14:25:30 in any time zone.
    when.tm_isdst = -1;
    const std::time_t t = std::mktime(&when);

    const fs::path first = reserve_backup_file(folder, t);
    std::ofstream(first, std::ios::binary) << "primeira";
    // The same time must give a new name each time, with _1 and then _2 before the extension.
    // Reserving also creates the file, which is why the second one exists although nothing is
    // written to it.
    const fs::path second = reserve_backup_file(folder, t);
    const fs::path third = reserve_backup_file(folder, t);
    EXPECT_EQ(first.filename(), "backup_20250131_142530.db");
    EXPECT_EQ(second.filename(), "backup_20250131_142530_1.db");
    EXPECT_EQ(third.filename(), "backup_20250131_142530_2.db");
    EXPECT_EQ(read_file(first), "primeira");
    EXPECT_TRUE(fs::exists(second));
}

TEST(Backup, TwoRequestsLeaveTwoCopies) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    ASSERT_EQ(fx.client.get("/api/backup").status, 200);
    ASSERT_EQ(fx.client.get("/api/backup").status, 200);
    // The count holds whether the two requests fall in the same second or in different ones.
    EXPECT_EQ(backups_in(fx.sandbox.app().folders.data_dir).size(), 2u);
}

}  // namespace
}  // namespace tavolin
