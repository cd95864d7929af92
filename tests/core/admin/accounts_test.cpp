/*
 * Drives the account routes over HTTP against a sandboxed server and then reads the usuarios table
 * directly, so both the answer and the stored row are checked. Accounts are prepared with add_user
 * or a login helper, requests go through a Client that carries its own session, and account and
 * account_count read the result. Many tests rely on the order of ids: admin is account 1, the
 * account made by login_as is 2, and the next one added is 3.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/db/database.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using testing::add_user;
using testing::Client;
using testing::Reply;
using testing::ServerFixture;

// Marks the HTML error page, as opposed to the JSON body of a refusal that the route words itself.
const char* kErrorPageStart = "<!doctype html>";

// Opens a new connection on each call, so it sees what the server has committed by then; empty
// when no row has that id.
std::optional<Row> account(const Database& db, std::int64_t id) {
    Connection conn = db.conectar(true);
    return conn.fetch_one("SELECT * FROM usuarios WHERE id=?", {Json(id)});
}

std::int64_t account_count(const Database& db) {
    Connection conn = db.conectar(true);
    // COUNT(*) gives a row even for an empty table, so the result can be dereferenced unchecked.
    return (*conn.fetch_one("SELECT COUNT(*) AS n FROM usuarios"))["n"].get<std::int64_t>();
}

TEST(Accounts, AdminCheckIsExactAndComesFirst) {
    ServerFixture fx;
    const std::int64_t victim = add_user(fx.sandbox.db(), "vitima", "user", "x");
    // Numbers the accounts conta1 to conta5, giving each role a user name of its own.
    int n = 0;
    // Near misses of "admin" in letter case and in spaces: none of them may pass for the real
    // role.
    for (const char* role : {"Admin", "admin ", " admin", "user", ""}) {
        const std::string name = "conta" + std::to_string(++n);
        add_user(fx.sandbox.db(), name, role, "pw");
        // A new client for each role, so no session is carried over from the role before.
        Client client(fx.server.port());
        client.login(name, "pw");

        Reply list = client.get("/api/usuarios");
        EXPECT_EQ(list.status, 403) << role;
        EXPECT_EQ(list.body, "{\"erro\":\"Acesso negado\"}\n") << role;

        // Not even a body that is not JSON is looked at.
        Reply save = client.send("POST", "/api/usuarios/salvar", "not json", "text/plain");
        EXPECT_EQ(save.status, 403) << role;
        EXPECT_EQ(save.body, "{\"erro\":\"Apenas admin pode gerenciar usu\\u00e1rios\"}\n");

        Reply del = client.del("/api/usuarios/deletar/" + std::to_string(victim));
        EXPECT_EQ(del.status, 403) << role;
        EXPECT_EQ(del.body, "{\"erro\":\"Proibido\"}\n") << role;
    }
    // The victim has outlived five delete requests, one from each role.
    EXPECT_TRUE(account(fx.sandbox.db(), victim));
}

TEST(Accounts, NoSessionIsRefusedByTheFrame) {
    ServerFixture fx;
    for (auto [method, path] : {std::pair{"GET", "/api/usuarios"},
                                {"POST", "/api/usuarios/salvar"},
                                {"DELETE", "/api/usuarios/deletar/2"},
                                {"POST", "/api/mudar_senha"}}) {
        // The four paths share one status and one text, unlike the 403 answers of the routes
        // themselves, which differ: the request is stopped before it reaches them.
        Reply reply = fx.client.send(method, path, "{}", "application/json");
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n") << path;
    }
}

TEST(Accounts, ListHasNoHashAndKeepsPermissionsAsText) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    // The null stores no permissions at all; the list must show that as null and not turn it into
    // "[]".
    add_user(fx.sandbox.db(), "nulo", "user", "x", nullptr);
    Reply reply = fx.client.get("/api/usuarios");
    ASSERT_EQ(reply.status, 200);
    // The whole body is compared, so an extra key such as password_hash would fail the test.
    EXPECT_EQ(reply.body,
              "[{\"id\":1,\"permissoes\":\"[]\",\"role\":\"admin\",\"username\":\"admin\"},"
              "{\"id\":2,\"permissoes\":\"[]\",\"role\":\"admin\",\"username\":\"chefe\"},"
              "{\"id\":3,\"permissoes\":null,\"role\":\"user\",\"username\":\"nulo\"}]\n");
}

TEST(Accounts, EmptyIdCreatesAndGivenIdChanges) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    const std::int64_t target = add_user(fx.sandbox.db(), "alvo", "user", "x");
    // The id is written out as "3" and 3 further down, so it is pinned here.
    ASSERT_EQ(target, 3);
    // A creation without password is refused, so these prove the creation path cheaply.
    for (const Json& id : {Json(0), Json(""), Json(nullptr), Json(false)}) {
        Reply reply =
            fx.client.post_json("/api/usuarios/salvar", Json{{"id", id}, {"username", "novo"}});
        EXPECT_EQ(reply.status, 400) << id.dump();
        EXPECT_EQ(reply.body, "{\"erro\":\"Senha obrigat\\u00f3ria para novo usu\\u00e1rio\"}\n")
            << id.dump();
    }
    Reply absent = fx.client.post_json("/api/usuarios/salvar", Json{{"username", "novo"}});
    EXPECT_EQ(absent.status, 400);

    int n = 0;
    // An id sent as text and one sent as a number must reach the same account.
    for (const Json& id : {Json("3"), Json(3)}) {
        const std::string name = "mudado" + std::to_string(++n);
        Reply reply = fx.client.post_json("/api/usuarios/salvar",
                                          Json{{"id", id}, {"username", name}, {"role", "recep"}});
        EXPECT_EQ(reply.status, 200) << id.dump();
        EXPECT_EQ(reply.body, "{\"msg\":\"Usu\\u00e1rio salvo com sucesso\"}\n");
        auto row = account(fx.sandbox.db(), target);
        EXPECT_EQ((*row)["username"], name);
        EXPECT_EQ((*row)["role"], "recep");
        // The body carried no password, so the old hash must still be there.
        EXPECT_EQ((*row)["password_hash"], testing::quick_hash("x"));
    }
    // Still admin, chefe and the target: the refused creations left no row, and the changes did
    // not add one.
    EXPECT_EQ(account_count(fx.sandbox.db()), 3);
}

TEST(Accounts, PermissionsAreStoredAsJsonText) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    const std::int64_t target = add_user(fx.sandbox.db(), "alvo", "user", "x");
    struct Case {
        std::optional<Json> perms;  // nothing: key absent
        const char* stored;
    } cases[] = {
        {Json::array({"agenda", "financeiro"}), "[\"agenda\", \"financeiro\"]"},
        {Json("agenda"), "\"agenda\""},
        {Json(nullptr), "null"},
        {Json::array({"agendação", "€"}), "[\"agenda\\u00e7\\u00e3o\", \"\\u20ac\"]"},
        {Json{{"z", 1}, {"a", Json::array({true, 2.5})}}, "{\"z\": 1, \"a\": [true, 2.5]}"},
        {std::nullopt, "[]"},
    };
    for (const auto& c : cases) {
        Json body{{"id", target}, {"username", "alvo"}};
        if (c.perms) body["perms"] = *c.perms;
        ASSERT_EQ(fx.client.post_json("/api/usuarios/salvar", body).status, 200);
        EXPECT_EQ((*account(fx.sandbox.db(), target))["permissoes"], c.stored);
        // The list hands the text back unparsed.
        Json listed = fx.client.get("/api/usuarios").json();
        // Index 2 is account 3, listed after admin and chefe.
        EXPECT_EQ(listed[2]["permissoes"], c.stored);
    }
    // A whole number beyond 64 bits keeps the digits sent.
    const std::string body = R"({"id": )" + std::to_string(target) +
                             R"(, "username": "alvo", "perms": [12345678901234567890123]})";
    // Sent as raw text so that the 23 digits reach the server as written; neither a 64-bit integer
    // nor a double could hold them exactly.
    ASSERT_EQ(fx.client.send("POST", "/api/usuarios/salvar", body, "application/json").status, 200);
    EXPECT_EQ((*account(fx.sandbox.db(), target))["permissoes"], "[12345678901234567890123]");
}

TEST(Accounts, ChangeDefaultsRoleAndStoresANullRoleAsSent) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    // Starts with the role admin and a non-empty permission list, so that a reset of either one
    // shows.
    const std::int64_t target = add_user(fx.sandbox.db(), "alvo", "admin", "x", "[\"a\"]");
    ASSERT_EQ(
        fx.client.post_json("/api/usuarios/salvar", Json{{"id", target}, {"username", "alvo"}})
            .status,
        200);
    auto row = account(fx.sandbox.db(), target);
    // Leaving a key out of a change does not keep the old value: the role falls back to "user" and
    // the permissions to "[]".
    EXPECT_EQ((*row)["role"], "user");
    EXPECT_EQ((*row)["permissoes"], "[]");
    ASSERT_EQ(
        fx.client
            .post_json(
                "/api/usuarios/salvar",
                Json{{"id", target}, {"username", "alvo"}, {"role", nullptr}, {"password", ""}})
            .status,
        200);
    row = account(fx.sandbox.db(), target);
    // A role sent as null is stored as NULL, unlike an absent one. The empty password in the same
    // body counts as no password, so the hash stays.
    EXPECT_TRUE((*row)["role"].is_null());
    EXPECT_EQ((*row)["password_hash"], testing::quick_hash("x"));
}

TEST(Accounts, SaveRefusals) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    const std::int64_t other = add_user(fx.sandbox.db(), "outro", "user", "x");
    // Each body breaks one rule, or two where the order of the checks matters.
    struct Case {
        Json body;
        int status;
        const char* answer;
    } cases[] = {
        {Json{{"password", "p"}}, 400, "{\"erro\":\"Nome de usu\\u00e1rio obrigat\\u00f3rio\"}\n"},
        {Json{{"username", ""}, {"password", "p"}}, 400,
         "{\"erro\":\"Nome de usu\\u00e1rio obrigat\\u00f3rio\"}\n"},
        {Json{{"username", nullptr}, {"id", other}}, 400,
         "{\"erro\":\"Nome de usu\\u00e1rio obrigat\\u00f3rio\"}\n"},
        // The taken name is tested before the missing password.
        {Json{{"username", "outro"}}, 400, "{\"erro\":\"Usu\\u00e1rio j\\u00e1 existe\"}\n"},
        {Json{{"username", "admin"}, {"id", ""}}, 400,
         "{\"erro\":\"Usu\\u00e1rio j\\u00e1 existe\"}\n"},
        // A change naming no account is refused instead of answering success.
        {Json{{"username", "fantasma"}, {"id", 999}}, 404,
         "{\"erro\":\"Usu\\u00e1rio n\\u00e3o encontrado\"}\n"},
    };
    for (const auto& c : cases) {
        Reply reply = fx.client.post_json("/api/usuarios/salvar", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        EXPECT_EQ(reply.body, c.answer) << c.body.dump();
    }
    // The refusals created nothing: admin, chefe and outro are the three accounts.
    EXPECT_EQ(account_count(fx.sandbox.db()), 3);
    EXPECT_EQ((*account(fx.sandbox.db(), other))["username"], "outro");

    // Three bodies fail at different stages: valid JSON that is not an object gives 500, a content
    // type other than JSON gives 415, and malformed JSON gives 400.
    EXPECT_EQ(fx.client.send("POST", "/api/usuarios/salvar", "[1]", "application/json").status,
              500);
    EXPECT_EQ(fx.client.send("POST", "/api/usuarios/salvar", "{}", "text/plain").status, 415);
    EXPECT_EQ(fx.client.send("POST", "/api/usuarios/salvar", "{", "application/json").status, 400);
}

TEST(Accounts, RenameOntoATakenNameChangesNothing) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    const std::int64_t target = add_user(fx.sandbox.db(), "alvo", "user", "x", "[\"a\"]");
    Reply taken = fx.client.post_json(
        "/api/usuarios/salvar",
        Json{{"id", target}, {"username", "chefe"}, {"role", "admin"}, {"perms", {"b"}}});
    // On a change, a taken name ends in the error page, not in the 400 that a creation gets.
    EXPECT_EQ(taken.status, 500);
    EXPECT_TRUE(taken.body.starts_with(kErrorPageStart));
    // The same request also carried a new role and new permissions. All three columns must keep
    // their old values, so no part of the change was saved.
    auto row = account(fx.sandbox.db(), target);
    EXPECT_EQ((*row)["username"], "alvo");
    EXPECT_EQ((*row)["role"], "user");
    EXPECT_EQ((*row)["permissoes"], "[\"a\"]");
    // Keeping one's own name is no conflict; the write lock was released by the failure.
    EXPECT_EQ(
        fx.client.post_json("/api/usuarios/salvar", Json{{"id", target}, {"username", "alvo"}})
            .status,
        200);
}

TEST(Accounts, CreatedAndChangedPasswordsLogIn) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    // Differs from "admin" only in letter case: a distinct name.
    Reply created = fx.client.post_json(
        "/api/usuarios/salvar",
        Json{{"username", "ADMIN"}, {"password", "senha-um"}, {"perms", {"x"}}});
    ASSERT_EQ(created.status, 200);
    // The new account follows admin and chefe, hence id 3.
    auto row = account(fx.sandbox.db(), 3);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["username"], "ADMIN");
    EXPECT_EQ((*row)["role"], "user");
    EXPECT_EQ((*row)["permissoes"], "[\"x\"]");
    // Pins the hashing method and its cost for passwords set through the route; accounts made by
    // add_user carry a quick_hash instead.
    EXPECT_TRUE((*row)["password_hash"].get<std::string>().starts_with("pbkdf2:sha256:1000000$"));

    Reply changed = fx.client.post_json(
        "/api/usuarios/salvar", Json{{"id", 3}, {"username", "ADMIN"}, {"password", "senha-dois"}});
    ASSERT_EQ(changed.status, 200);
    // A separate client without a session, so that the login depends on the new password alone.
    Client other(fx.server.port());
    Reply login =
        other.post_json("/api/login", Json{{"username", "ADMIN"}, {"password", "senha-dois"}});
    EXPECT_EQ(login.status, 200);
    // The change above sent no perms, so the ["x"] from the creation has been replaced by the
    // default.
    EXPECT_EQ(login.json()["perms"], "[]");
}

TEST(Accounts, DeleteProtectsAccountOneAndTheCaller) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");  // id 2
    const std::int64_t doomed = add_user(fx.sandbox.db(), "demitido", "user", "pw");
    // This session is opened before the deletion, so the last check can show that it stops working
    // together with its account.
    Client doomed_client(fx.server.port());
    doomed_client.login("demitido", "pw");

    // "01" is refused like "1", so the protection goes by the number and not by the text in the
    // path. Account 2 is the caller's own.
    for (const char* id : {"1", "01", "2"}) {
        Reply reply = fx.client.del(std::string("/api/usuarios/deletar/") + id);
        EXPECT_EQ(reply.status, 400) << id;
        EXPECT_EQ(reply.body,
                  "{\"erro\":\"N\\u00e3o \\u00e9 poss\\u00edvel excluir este usu\\u00e1rio\"}\n");
    }
    // An id that names no account gets the same answer as a real deletion, so repeating a delete
    // does no harm.
    for (std::int64_t id : {doomed, std::int64_t{999}}) {
        Reply reply = fx.client.del("/api/usuarios/deletar/" + std::to_string(id));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"msg\":\"Deletado\"}\n");
    }
    EXPECT_FALSE(account(fx.sandbox.db(), doomed));
    EXPECT_TRUE(account(fx.sandbox.db(), 1));
    EXPECT_TRUE(account(fx.sandbox.db(), 2));
    EXPECT_EQ(doomed_client.get("/api/usuario_atual").status, 401);
}

TEST(Accounts, RoleChangeTakesEffectOnTheNextRequest) {
    ServerFixture fx;
    fx.login_as("chefe", "admin");
    // chefe changes the account it is logged in with and sends no role, which makes it a plain
    // user. The session stays the same, so the 403 that follows shows that the role held at login
    // no longer counts.
    ASSERT_EQ(
        fx.client.post_json("/api/usuarios/salvar", Json{{"id", 2}, {"username", "chefe"}}).status,
        200);
    EXPECT_EQ(fx.client.get("/api/usuarios").status, 403);
}

TEST(Accounts, PasswordChangeRefusals) {
    ServerFixture fx;
    fx.login_as("ana", "user");
    // Account 2 is ana, and this hash is compared again once the refusals are through.
    const std::string before = (*account(fx.sandbox.db(), 2))["password_hash"];
    // A wrong old password gives 401, and an empty or null new one gives 400. A missing key or a
    // body that is not an object ends in the error page.
    struct Case {
        std::string body;
        int status;
        const char* answer;  // nothing to compare for the error page
    } cases[] = {
        {R"({"antiga": "errada", "nova": "x"})", 401, "{\"erro\":\"Senha antiga incorreta\"}\n"},
        {R"({"antiga": "pw-ana", "nova": ""})", 400,
         "{\"erro\":\"Nova senha obrigat\\u00f3ria\"}\n"},
        {R"({"antiga": "pw-ana", "nova": null})", 400,
         "{\"erro\":\"Nova senha obrigat\\u00f3ria\"}\n"},
        {R"({"antiga": "pw-ana"})", 500, nullptr},
        {R"({"nova": "x"})", 500, nullptr},
        {R"(["antiga"])", 500, nullptr},
    };
    for (const auto& c : cases) {
        Reply reply = fx.client.send("POST", "/api/mudar_senha", c.body, "application/json");
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.answer) {
            EXPECT_EQ(reply.body, c.answer) << c.body;
        } else {
            EXPECT_TRUE(reply.body.starts_with(kErrorPageStart)) << c.body;
        }
    }
    // None of the six requests may have touched the stored hash, including those that gave the
    // right old password.
    EXPECT_EQ((*account(fx.sandbox.db(), 2))["password_hash"], before);
}

TEST(Accounts, PasswordChangeKeepsTheSessionAndTheNewPasswordLogsIn) {
    ServerFixture fx;
    fx.login_as("ana", "user");
    Reply reply =
        fx.client.post_json("/api/mudar_senha", Json{{"antiga", "pw-ana"}, {"nova", "nova-senha"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"msg\":\"Sucesso\"}\n");
    // The same client goes on without logging in again, so changing the password does not end the
    // session that did it.
    EXPECT_EQ(fx.client.get("/api/usuario_atual").status, 200);
    // A second client starts without a session, so its login tests the new password against the
    // stored hash.
    Client other(fx.server.port());
    EXPECT_EQ(
        other.post_json("/api/login", Json{{"username", "ana"}, {"password", "nova-senha"}}).status,
        200);
}

TEST(Accounts, PasswordChangeWithoutAnAccountRowIsRefused) {
    ServerFixture fx;
    // Logs in first, while row 1 still exists, and only then is the row removed.
    fx.login_admin();
    {
        Connection conn = fx.sandbox.db().conectar(false);
        conn.execute("DELETE FROM usuarios WHERE id=1");
        // The server reads through a connection of its own, so the deletion has to be committed
        // before the request.
        conn.commit();
    }
    // The built-in administrator's session outlives row 1, but there is no hash to check.
    Reply reply =
        fx.client.post_json("/api/mudar_senha", Json{{"antiga", "admin-pass"}, {"nova", "y"}});
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "{\"erro\":\"Senha antiga incorreta\"}\n");
    // The refusal must not bring the administrator's row back.
    EXPECT_EQ(account_count(fx.sandbox.db()), 0);
}

}  // namespace
}  // namespace tavolin
