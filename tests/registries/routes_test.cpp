/*
 * Checks that registry routes refuse a request without a session, and that the two public reads
 * answer without one. A new registry route that needs a session belongs in the table below.
 */
#include <string>

#include "tests/support/route_test.h"

namespace tavolin::registries {
namespace {

TEST(RegistryRoutes, SessionRoutesRefuseAnonymousRequestsAndPublicOnesAnswer) {
    // The fixture's client is used without logging in, so every request here is anonymous.
    testing::ServerFixture f;
    struct Case {
        const char* method;
        const char* path;
    } session_routes[] = {
        {"GET", "/api/config"},
        {"POST", "/api/config/salvar"},
        {"GET", "/api/profissionais"},
        {"POST", "/api/profissionais/salvar"},
        {"DELETE", "/api/profissionais/deletar/1"},
        {"GET", "/api/convenios"},
        {"POST", "/api/convenios/salvar"},
        {"DELETE", "/api/auxiliares/convenios/deletar/1"},
        {"GET", "/api/procedimentos/detalhes/1"},
        {"POST", "/api/procedimentos/salvar_completo"},
        {"GET", "/api/matriz_precos"},
        {"POST", "/api/matriz_precos/salvar"},
        {"GET", "/api/auxiliares/salas"},
        {"POST", "/api/auxiliares/salas/salvar"},
        {"DELETE", "/api/auxiliares/salas/deletar/1"},
        {"GET", "/api/modelos"},
        {"POST", "/api/modelos/salvar"},
        {"DELETE", "/api/modelos/deletar/1"},
    };
    for (const auto& c : session_routes) {
        // The same empty JSON object goes to every route, the saves included. They must answer 401
        // and not complain about missing keys, so the session check has to come before the body is
        // examined.
        auto reply = f.client.send(c.method, c.path, "{}", "application/json");
        EXPECT_EQ(reply.status, 401) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n") << c.method << " " << c.path;
    }
    EXPECT_EQ(f.client.get("/api/config/publico").status, 200);
    EXPECT_EQ(f.client.get("/api/profissionais/publico").status, 200);
}

}  // namespace
}  // namespace tavolin::registries
