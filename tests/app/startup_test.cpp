/*
 * Checks the start-up banner word for word, and what the waiting-room feed answers over HTTP while
 * its cache has not been filled.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

TEST(Startup, BannerNamesTheProgramFolderAndTheDatabase) {
    testing::Sandbox box;
    ::testing::internal::CaptureStdout();
    print_banner(box.app());
    const std::string rule(50, '=');
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              rule + "\n🏥 INICIANDO TAVOLIN PRO\n" + rule + "\n📂 Pasta do executável: " +
                  (box.root() / "base").string() + "\n💾 Banco de dados em: " +
                  (box.root() / "appdata" / "TavolinPro" / "clinica.db").string() + "\n" + rule +
                  "\n");
}

// No test of this executable fills the waiting-room cache in-process: this one relies on
// the process's cache never having been rebuilt.
TEST(Startup, TheFeedAnswersAnEmptyListBeforeTheFirstFill) {
    testing::ServerFixture fx;
    {
        // An appointment for today at noon, local time, is committed before the request, so the
        // empty list comes from the unfilled cache and not from a lack of data. Its paciente_id of
        // 1 counts on Ana being the first patient in the new database.
        Connection conn = fx.sandbox.db().conectar(false);
        conn.execute("INSERT INTO pacientes (nome) VALUES ('Ana')");
        conn.execute(
            "INSERT INTO agendamentos (paciente_id, data_hora_inicio, status) "
            "VALUES (1, strftime('%Y-%m-%d 12:00:00', 'now', 'localtime'), 'Agendado')");
        conn.commit();
    }
    const testing::Reply reply = fx.client.get("/api/sala_espera");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
}

}  // namespace
}  // namespace tavolin
