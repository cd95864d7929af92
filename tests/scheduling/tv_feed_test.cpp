/*
 * Checks what the waiting-room television receives: the feed of today's patients and the page that
 * displays it. The first test fills the list in memory, deletes the database and shows that the
 * feed still answers. The second asks for the page before and after its file exists on the same
 * running server.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "scheduling/waiting_room.h"
#include "tests/support/sandbox.h"

namespace tavolin::scheduling {
namespace {

namespace fs = std::filesystem;

TEST(TvFeed, AnswersTheListInMemoryWithoutTheDatabase) {
    testing::ServerFixture fx;
    const Database& db = fx.sandbox.db();
    {
        Connection conn = db.conectar(false);
        conn.execute("INSERT INTO pacientes (nome) VALUES ('Ana')");
        // Noon of the local day keeps the row inside today's bounds at whatever hour the test
        // runs.
        conn.execute(
            "INSERT INTO agendamentos (paciente_id, data_hora_inicio, status) "
            "VALUES (1, strftime('%Y-%m-%d 12:00:00', 'now', 'localtime'), 'Em Espera')");
        conn.commit();
    }
    ::testing::internal::CaptureStdout();
    atualizar_cache_tv(db);
    ::testing::internal::GetCapturedStdout();
    // The block above has closed its connection by now. The -wal and -shm companions go as well,
    // so no part of the database remains.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.db_path.string() + suffix);

    const testing::Reply reply = fx.client.get("/api/sala_espera");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=0");
    const Json rows = reply.json();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["paciente_nome"], "Ana");
    EXPECT_EQ(rows[0]["status"], "Em Espera");
    EXPECT_FALSE(fs::exists(db.db_path));  // the feed did not open (and recreate) the file

    // The feed is read-only, so a POST to the same path is refused by its method.
    EXPECT_EQ(fx.client.send("POST", "/api/sala_espera").status, 405);
}

TEST(TvFeed, ServesTheTvPageOrTheNotFoundPage) {
    testing::ServerFixture fx;
    const testing::Reply missing = fx.client.get("/tv");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("Not Found"), std::string::npos);

    // The server is already running and has answered 404 once, so this also shows that a missing
    // page is not remembered.
    fx.sandbox.write_base_file("tv.html", "<html>painel</html>");
    const testing::Reply page = fx.client.get("/tv");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>painel</html>");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tavolin::scheduling
