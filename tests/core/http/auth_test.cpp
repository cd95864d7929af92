// Sessions, login, logout and the session user, through the real routes on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/admin/backup.h"
#include "core/sessions/login_throttle.h"
#include "core/sessions/session_cookie.h"
#include "core/text/text.h"
#include "tests/support/manual_clock.h"
#include "tests/support/raw_http.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Reply;

// A fixed span of 8,760 hours, which serves both as the lifetime a new cookie must show and as the
// age that makes an old one invalid.
constexpr auto kYear = 365 * 24h;

// Commits before the connection closes, so that the running server, which works on the same
// database, sees the change at its next request.
void execute(const Database& db, const std::string& sql, const std::vector<Json>& params = {}) {
    Connection conn = db.conectar(false);
    conn.execute(sql, params);
    conn.commit();
}

// The attributes of the one tavolin_session cookie an answer sets, value first.
std::vector<std::string> session_cookie_parts(const Reply& reply) {
    // A reply may carry several Set-Cookie headers, so the whole range under that name is searched
    // and other cookies are left out.
    std::vector<std::string> lines;
    for (auto [it, end] = reply.headers.equal_range("Set-Cookie"); it != end; ++it) {
        if (it->second.starts_with("tavolin_session=")) lines.push_back(it->second);
    }
    // This is an EXPECT because googletest's ASSERT macros return without a value and cannot stand
    // in a function that returns one. The check for an empty list below does the early exit
    // instead.
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {};
    std::vector<std::string> parts;
    std::string_view rest = lines.front();
    // Splits at "; " and keeps the order. For example, "tavolin_session=abc; HttpOnly; Path=/"
    // gives three parts. At the last part `semi` is npos, so substr takes all that is left and the
    // loop ends before remove_prefix.
    for (;;) {
        const auto semi = rest.find("; ");
        parts.emplace_back(rest.substr(0, semi));
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 2);
    }
    return parts;
}

// Checks the cookie of a logged-in session: permanent for 365 days from now, HttpOnly,
// Path=/, SameSite=Lax, neither Secure nor a domain.
void expect_session_cookie_renewed(const Reply& reply) {
    const auto parts = session_cookie_parts(reply);
    ASSERT_FALSE(parts.empty());
    // The name with its equals sign is 16 characters long, so a part of exactly that size would be
    // a cookie with an empty value, which is how a browser is told to drop one.
    EXPECT_GT(parts[0].size(), std::string("tavolin_session=").size());
    std::optional<std::string> expires;
    std::set<std::string> flags;
    // Starts at 1 because part 0 is the name and value. The attributes go into a set, so their
    // order in the header does not matter.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].starts_with("Expires=")) {
            // Skips the 8 characters of "Expires=" and leaves the bare date for strptime.
            expires = parts[i].substr(8);
        } else {
            flags.insert(parts[i]);
        }
    }
    // These compare whole attributes, so "Path=/api" would not pass for "Path=/".
    EXPECT_TRUE(flags.count("HttpOnly"));
    EXPECT_TRUE(flags.count("Path=/"));
    EXPECT_TRUE(flags.count("SameSite=Lax"));
    // Matches by prefix because Domain would come with a value, as in "Domain=example".
    for (const auto& flag : flags) {
        EXPECT_FALSE(flag.starts_with("Secure")) << flag;
        EXPECT_FALSE(flag.starts_with("Domain")) << flag;
    }
    // Has to be an ASSERT, since the next lines dereference `expires`. It leaves only this helper,
    // and the calling test goes on.
    ASSERT_TRUE(expires);
    // Zeroed first because strptime writes only the fields its format names.
    std::tm tm{};
    ASSERT_NE(strptime(expires->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr) << *expires;
    // timegm reads the fields as UTC, which is what the GMT in the header means. mktime would
    // shift the result by the local time zone of the machine running the test.
    const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    const auto expected = std::chrono::system_clock::now() + kYear;
    // The header holds whole seconds and `now` is read after the answer has arrived, so the two
    // never match exactly. Five minutes absorbs a slow run and still catches a wrong lifetime or a
    // time zone error.
    EXPECT_LT(std::chrono::abs(when - expected), 5min) << *expires;
}

// Records no failure itself, which lets tests assert that a cookie is absent. session_cookie_parts
// would fail on a reply without one.
bool sets_session_cookie(const Reply& reply) {
    for (auto [it, end] = reply.headers.equal_range("Set-Cookie"); it != end; ++it) {
        if (it->second.starts_with("tavolin_session=")) return true;
    }
    return false;
}

// Returns the answer whatever its status, so refusals can be checked as well. A cookie set by a
// successful login stays in `client` and goes out with its later requests.
Reply login(Client& client, const Json& body) { return client.post_json("/api/login", body); }

// Joins googletest's fixture to the one that supplies `sandbox`, `server` and `client`. googletest
// constructs a new fixture object for each test, so each test adds the accounts it needs.
struct AuthTest : ::testing::Test, testing::ServerFixture {
    // The password is "pw-" followed by the name, and the tests write it out by hand as
    // "pw-maria". `perms` is a JSON string whose text looks like a list, not a JSON array, because
    // the column holds text. Returns the id of the new row.
    std::int64_t add(const std::string& name, const std::string& role, const Json& perms = "[]") {
        return testing::add_user(sandbox.db(), name, role, "pw-" + name, perms);
    }

    // Gives the first column of the first row, or a null Json when there is no row. Meant for
    // queries that select a single column.
    Json query_one(const std::string& sql) {
        Connection conn = sandbox.db().conectar(true);
        const auto row = conn.fetch_one(sql);
        return row ? row->begin().value() : Json();
    }

    // A cookie signed with the installation's key, as the server wrote it before sessions
    // had ids of their own.
    std::string signed_cookie(
        const std::string& user_id,
        std::chrono::system_clock::time_point when = std::chrono::system_clock::now()) {
        // Uses the key of the running installation, so the server accepts the signature. The
        // payload has a user id but no session id, and `when` sets the signing time, which lets a
        // test make a cookie that is already too old.
        const SessionSigner signer(sandbox.app().settings.session_key);
        return signer.sign(Json{{"_user_id", user_id}, {"_fresh", true}, {"_permanent", true}},
                           when);
    }
};

// Bodies are compared as exact text, so the order of the keys, the escapes and the final newline
// are part of what clients may rely on. `perms` arrives as a string with a list inside it, and a
// client has to parse it a second time.
TEST_F(AuthTest, LoginAnswersTheUserSummaryAndAPermanentCookie) {
    add("maria", "recepcao", R"(["agenda", "financeiro"])");
    const Reply reply = login(client, {{"username", "maria"}, {"password", "pw-maria"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              "{\"msg\":\"Logado\",\"perms\":\"[\\\"agenda\\\", \\\"financeiro\\\"]\","
              "\"role\":\"recepcao\",\"user\":\"maria\"}\n");
    expect_session_cookie_renewed(reply);
    // Sent with the cookie the login has just set, so it shows that the cookie really names maria.
    // The answer has the same fields as the login without "msg".
    EXPECT_EQ(client.get("/api/check_auth").body,
              "{\"perms\":\"[\\\"agenda\\\", \\\"financeiro\\\"]\",\"role\":\"recepcao\","
              "\"user\":\"maria\"}\n");
}

// Null and empty text both become "[]". Other text passes through without being parsed, so even
// "qualquer", which is not a list, comes back unchanged.
TEST_F(AuthTest, PermsAreTheStoredTextOrEmptyList) {
    struct Case {
        std::string name;
        Json stored;
        std::string perms;  // as it appears in the answer
    };
    // In the "acento" case the stored text holds a literal backslash followed by u00fa. The answer
    // has that backslash doubled, which shows that the text is escaped again and not decoded
    // first.
    const Case cases[] = {
        {"nulo", nullptr, R"("[]")"},
        {"vazio", "", R"("[]")"},
        {"lista", "[]", R"("[]")"},
        {"agenda", R"(["agenda"])", R"("[\"agenda\"]")"},
        {"acento", "[\"sa\\u00fade\"]", R"("[\"sa\\u00fade\"]")"},
        {"texto", "qualquer", R"("qualquer")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        add(c.name, "user", c.stored);
        // A new client for each case, so no cookie of the previous account is sent along.
        Client fresh(server.port());
        const Reply reply = login(fresh, {{"username", c.name}, {"password", "pw-" + c.name}});
        EXPECT_EQ(reply.body, "{\"msg\":\"Logado\",\"perms\":" + c.perms +
                                  ",\"role\":\"user\",\"user\":\"" + c.name + "\"}\n");
        EXPECT_EQ(fresh.get("/api/check_auth").body,
                  "{\"perms\":" + c.perms + ",\"role\":\"user\",\"user\":\"" + c.name + "\"}\n");
    }
}

// Names and passwords must match exactly: a capital letter or a space at either end is enough for
// a refusal. Each of these cases must get the same status and the same body, whether the name or
// the password was wrong.
TEST_F(AuthTest, RefusedLoginsAre401AndSetNoCookie) {
    add("maria", "user");
    const Json cases[] = {
        {{"username", "ninguem"}},  // no password key: never read for an unknown name
        {{"username", "ninguem"}, {"password", "x"}},
        {{"username", "maria"}, {"password", "errada"}},
        {{"username", "maria"}, {"password", ""}},
        {{"username", "Maria"}, {"password", "pw-maria"}},
        {{"username", " maria"}, {"password", "pw-maria"}},
        {{"username", "maria "}, {"password", "pw-maria"}},
        {{"username", "Admin"}, {"password", testing::kAdminPassword}},
        {{"username", ""}, {"password", ""}},
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body.dump());
        Client fresh(server.port());
        const Reply reply = login(fresh, body);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "{\"erro\":\"Dados inv\\u00e1lidos\"}\n");
        EXPECT_FALSE(sets_session_cookie(reply));
        // Asks again with the same client, to show that the refusal left no session behind.
        EXPECT_EQ(fresh.get("/api/check_auth").status, 401);
    }
}

// A request the login cannot process answers 500 with a JSON error, in contrast to the 401 for
// wrong credentials. The same text must reach both the client and the server's standard output.
TEST_F(AuthTest, LoginFailuresAre500WithTheErrorText) {
    add("maria", "user");
    struct Case {
        std::string name, body, content_type;
        std::optional<std::string> erro;  // when the text is the system's own
    };
    // A missing key is reported as its name in single quotes. For the remaining cases the wording
    // comes from elsewhere, so the test only requires that it is not empty.
    const Case cases[] = {
        {"known name, no password", R"({"username": "maria"})", "application/json", "'password'"},
        {"no username", R"({"password": "x"})", "application/json", "'username'"},
        {"JSON as text/plain",
         R"({"username": "maria", "password": "pw-maria"})",
         "text/plain",
         {}},
        {"no content type", R"({"username": "maria", "password": "pw-maria"})", "", {}},
        {"unreadable JSON", R"({"username": )", "application/json", {}},
        {"a list", R"(["maria", "pw-maria"])", "application/json", {}},
        {"null", "null", "application/json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client fresh(server.port());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Sent as raw text because post_json could produce neither broken JSON nor another content
        // type.
        const Reply reply = fresh.send("POST", "/api/login", c.body, c.content_type);
        // Both captures end before the first ASSERT. An early return with a capture still open
        // would make the next CaptureStdout abort the test program.
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply.status, 500);
        ASSERT_EQ(reply.header("Content-Type"), "application/json") << reply.body;
        const Json answer = reply.json();
        // Exactly one key is allowed, so nothing else about the failure can slip into the answer
        // unnoticed.
        ASSERT_TRUE(answer.is_object() && answer.size() == 1 && answer["erro"].is_string());
        const std::string erro = answer["erro"].get<std::string>();
        EXPECT_FALSE(erro.empty());
        if (c.erro) {
            EXPECT_EQ(erro, *c.erro);
        }
        EXPECT_NE(out.find("❌ Erro no login: " + erro), std::string::npos) << out;
        EXPECT_FALSE(sets_session_cookie(reply));
    }
}

// A stored hash with fewer than two "$" signs counts as a wrong password and gives 401. A null
// hash, or one with three fields and the method "md5", gives 500. No case may open a session.
TEST_F(AuthTest, StoredHashThatCannotBeCheckedOrIsMalformed) {
    struct Case {
        std::string name;
        Json hash;
        int status;
    };
    const Case cases[] = {
        {"vazio", "", 401},
        {"semcifrao", "pbkdf2:sha256:1000", 401},
        {"umcifrao", "pbkdf2:sha256:1000$salt", 401},
        {"nulo", nullptr, 500},
        {"md5", "md5$salt$abcdef", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add(c.name, "user");
        // Overwrites the hash afterwards, because add() stores one made from a real password.
        execute(sandbox.db(), "UPDATE usuarios SET password_hash=? WHERE id=?", {c.hash, id});
        Client fresh(server.port());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The password is empty on purpose: in the "vazio" case the stored hash is empty too, and
        // the two must not count as a match.
        const Reply reply = login(fresh, {{"username", c.name}, {"password", ""}});
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 401) {
            EXPECT_EQ(reply.body, "{\"erro\":\"Dados inv\\u00e1lidos\"}\n");
        }
        EXPECT_FALSE(sets_session_cookie(reply));
    }
}

// The renewal must not depend on which handler answers, so the cases include a static file, an
// unknown path, a method that is not allowed, OPTIONS and HEAD.
TEST_F(AuthTest, EveryAnswerAfterLoginRenewsTheCookie) {
    // Gives /static/logo.txt something to serve. Without the file that case would be a 404.
    sandbox.write_base_file("logo.txt", "logo");
    login_as("maria", "user");
    struct Case {
        std::string method, path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/api/check_auth", 200},
        {"GET", "/api/usuario_atual", 200},
        {"GET", "/static/logo.txt", 200},
        {"GET", "/", 200},
        {"GET", "/nada", 404},
        {"GET", "/api/login", 405},
        {"OPTIONS", "/api/login", 200},
        {"HEAD", "/api/check_auth", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply reply = client.send(c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        expect_session_cookie_renewed(reply);
    }
    // The renewed cookie still names the user.
    EXPECT_EQ(client.get("/api/check_auth").status, 200);

    // An anonymous browser gets no cookie.
    Client anonymous(server.port());
    // Uses the same requests but leaves the status unchecked, since without a session some of them
    // are refused. Only the absence of the cookie matters here.
    for (const auto& c : cases) {
        SCOPED_TRACE("anonymous " + c.method + " " + c.path);
        EXPECT_FALSE(sets_session_cookie(anonymous.send(c.method, c.path)));
    }
}

// Each of these cookies must be treated like no cookie at all: an ordinary 401, not a server
// error. Both routes are asked because each has its own wording for the refusal.
TEST_F(AuthTest, AlteredForeignOrExpiredCookieCountsAsNoSession) {
    const auto id = add("maria", "user");
    const std::string good = signed_cookie(std::to_string(id));
    client.cookie() = good;
    // Shows first that the untouched cookie is accepted. Without this the refusals below could
    // have some other cause.
    ASSERT_EQ(client.get("/api/check_auth").status, 200);

    std::string altered_signature = good;
    // Picks a replacement that is sure to differ: an 'A' becomes 'B' and any other character
    // becomes 'A'.
    altered_signature.back() = altered_signature.back() == 'A' ? 'B' : 'A';
    std::string altered_payload = good;
    altered_payload[2] = altered_payload[2] == 'A' ? 'B' : 'A';
    // Well formed and freshly signed, but with another key. It names user 1, the built-in
    // administrator, so only the signature stands between it and that account.
    const std::string foreign =
        SessionSigner("another-installation-key")
            .sign(Json{{"_user_id", "1"}}, std::chrono::system_clock::now());
    // Signed with the right key 365 days and one hour ago, so only its age can rule it out.
    const std::string expired =
        signed_cookie(std::to_string(id), std::chrono::system_clock::now() - kYear - 1h);
    for (const std::string& cookie :
         {altered_signature, altered_payload, foreign, expired, std::string("lixo")}) {
        SCOPED_TRACE(cookie);
        Client forged(server.port());
        forged.cookie() = cookie;
        const Reply check = forged.get("/api/check_auth");
        EXPECT_EQ(check.status, 401);
        EXPECT_EQ(check.body, "{\"erro\":\"Nao logado\"}\n");
        // Set again so that nothing in the first answer can change what the second request sends.
        forged.cookie() = cookie;
        const Reply current = forged.get("/api/usuario_atual");
        EXPECT_EQ(current.status, 401);
        EXPECT_EQ(current.body, "{\"erro\":\"Acesso negado\"}\n");
    }
}

TEST_F(AuthTest, LogoutThenCheckAuthAndLogoutAgain) {
    login_as("maria", "user");
    const Reply out = client.send("POST", "/api/logout");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "{\"msg\":\"Saiu\"}\n");
    // The browser keeps a cookie that no longer names a user.
    ASSERT_TRUE(client.cookie().has_value());

    const Reply check = client.get("/api/check_auth");
    EXPECT_EQ(check.status, 401);
    EXPECT_EQ(check.body, "{\"erro\":\"Nao logado\"}\n");
    // Logout itself needs a session user, so a second one is refused and does not succeed quietly.
    const Reply again = client.send("POST", "/api/logout");
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, "{\"erro\":\"Acesso negado\"}\n");
    EXPECT_EQ(client.get("/api/usuario_atual").status, 401);
}

// What a cookie of an ended session meets: no session anywhere, and no renewed cookie.
void expect_session_ended(int port, const std::string& cookie) {
    // A null `body` means that only the status is compared.
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/api/usuario_atual", 401, "{\"erro\":\"Acesso negado\"}\n"},
        {"GET", "/api/check_auth", 401, "{\"erro\":\"Nao logado\"}\n"},
        {"GET", "/api/config", 401, "{\"erro\":\"Acesso negado\"}\n"},
        {"POST", "/api/logout", 401, "{\"erro\":\"Acesso negado\"}\n"},
        // Answers that no handler gives renewed the ended cookie for another year.
        {"GET", "/api/rota_que_nao_existe", 404, nullptr},
        {"OPTIONS", "/api/check_auth", 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new client for each request, so each one sends exactly the ended cookie and nothing an
        // earlier answer may have set.
        Client replay(port);
        replay.cookie() = cookie;
        const Reply reply = replay.send(c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        EXPECT_FALSE(sets_session_cookie(reply));
    }
}

// The same installation started again on the same data folder: nothing kept in memory.
struct Restarted {
    // The settings bring the session key along, so cookies signed before the restart still verify.
    // The database is opened anew from its path, which makes its contents the only source for
    // sessions ended earlier. The first server keeps running beside this one.
    explicit Restarted(AppContext& before)
        : app{before.folders, before.settings,
              Database(before.db.db_path, [] { return std::string("not asked"); })} {}
    // Must be declared before `server`. Members are built in this order and destroyed in reverse,
    // so the server always has a living context.
    AppContext app;
    testing::TestServer server{app};
};

// Guards the replay of a cookie copied before its logout: the signature alone kept it valid.
TEST_F(AuthTest, LogoutEndsThatSessionForGoodAndNoOther) {
    add("maria", "user");
    client.login("maria", "pw-maria");
    // A copy of the text, taken now because the logout may change the cookie held by the client.
    const std::string before_logout = *client.cookie();
    Client other_browser(server.port());
    other_browser.login("maria", "pw-maria");
    // Two logins of the same user must yield different cookies, or ending one session would also
    // end the other.
    ASSERT_NE(*other_browser.cookie(), before_logout);

    // The server stamps the end at a moment the test cannot see, so the clock is read before and
    // after to give a lower and an upper bound.
    const auto logout_started = std::chrono::system_clock::now();
    EXPECT_EQ(client.send("POST", "/api/logout").body, "{\"msg\":\"Saiu\"}\n");
    const auto logout_ended = std::chrono::system_clock::now();
    expect_session_ended(server.port(), before_logout);
    EXPECT_EQ(other_browser.get("/api/usuario_atual").json()["nome"], "maria");

    // Remembered for as long as a copy of the cookie could still be valid.
    const Json forget_after = query_one("SELECT esquecer_apos FROM sessoes_encerradas");
    // An ASSERT, because get<std::int64_t>() below needs a number and the query yields null when
    // no row was written.
    ASSERT_TRUE(forget_after.is_number_integer()) << forget_after.dump();
    const auto to_seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // The expected value is the logout time plus 365 days and 60 seconds, which makes 31,536,060
    // seconds. to_seconds cuts off fractions, so the upper bound allows one more second in case
    // the server rounds up.
    EXPECT_GE(forget_after.get<std::int64_t>(), to_seconds(logout_started + kYear + 60s));
    EXPECT_LE(forget_after.get<std::int64_t>(), to_seconds(logout_ended + kYear + 60s) + 1);

    const Restarted restarted(sandbox.app());
    expect_session_ended(restarted.server.port(), before_logout);
    // The other browser's session must also survive the restart, which shows that the stored end
    // belongs to one session and not to the user.
    Client still_in(restarted.server.port());
    still_in.cookie() = other_browser.cookie();
    EXPECT_EQ(still_in.get("/api/check_auth").body,
              "{\"perms\":\"[]\",\"role\":\"user\",\"user\":\"maria\"}\n");
}

// A cookie signed without a session id ends with the logout of its user, even after a restart.
TEST_F(AuthTest, LogoutEndsACookieSignedWithoutASessionId) {
    const auto maria = add("maria", "user");
    const auto joao = add("joao", "user");
    const std::string old_cookie = signed_cookie(std::to_string(maria));
    Client joao_browser(server.port());
    // Also signed without a session id, so it shows that the end is tied to maria and does not
    // reach every cookie of this kind.
    joao_browser.cookie() = signed_cookie(std::to_string(joao));

    client.cookie() = old_cookie;
    EXPECT_EQ(client.get("/api/usuario_atual").json()["nome"], "maria");
    EXPECT_EQ(client.send("POST", "/api/logout").status, 200);
    expect_session_ended(server.port(), old_cookie);
    EXPECT_EQ(joao_browser.get("/api/usuario_atual").json()["nome"], "joao");

    // A new login of the same user gets a session of its own.
    client.login("maria", "pw-maria");
    // The end recorded for the old cookie must not touch this login, although both name the same
    // user.
    EXPECT_EQ(client.get("/api/usuario_atual").json()["nome"], "maria");

    const Restarted restarted(sandbox.app());
    expect_session_ended(restarted.server.port(), old_cookie);
}

// Ends older than a cookie's lifetime are dropped at the next logout; younger ones stay.
TEST_F(AuthTest, LogoutForgetsEndsPastTheCookiesLifetime) {
    // Whole seconds since the epoch, the unit in which esquecer_apos is stored.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // 'velha' could be forgotten 10 seconds ago, while 'recente' has to be kept for another hour.
    execute(sandbox.db(),
            "INSERT INTO sessoes_encerradas (sessao, esquecer_apos) VALUES ('velha', ?), "
            "('recente', ?)",
            {now - 10, now + 3600});
    login_as("maria", "user");
    EXPECT_EQ(client.send("POST", "/api/logout").status, 200);
    // Two rows remain: 'recente' and the end that this logout has just added.
    EXPECT_EQ(query_one("SELECT count(*) FROM sessoes_encerradas"), 2);
    EXPECT_EQ(query_one("SELECT group_concat(sessao) FROM sessoes_encerradas "
                        "WHERE sessao IN ('velha', 'recente')"),
              "recente");
}

// A copy of the active database as it is now, in the program folder, where the repair finds it.
std::filesystem::path copy_in_program_folder(AppContext& app, const std::string& name) {
    // The repair is later given this path, so the file has to stay in place after the function
    // returns.
    const std::filesystem::path path = app.folders.base_dir / name;
    Connection from = app.db.conectar(true);
    Connection into(path.string(), false, 1000);
    copy_database(from, into);
    return path;
}

// Writes `source` into the active database through the repair page, as the administrator.
void repair_from(int port, const std::filesystem::path& source) {
    // Logs in with a client of its own, so the session of the test that calls it stays untouched.
    Client admin(port);
    admin.login("admin", testing::kAdminPassword);
    const Reply reply = admin.post_multipart("/debug/fix-db", {{"source", std::nullopt, source}});
    // Leaves only this helper when it fails. The caller still runs its own checks, which then
    // report against a database that was not repaired.
    ASSERT_EQ(reply.status, 200);
    ASSERT_NE(reply.body.find("✅ BANCO CORRIGIDO COM SUCESSO!"), std::string::npos) << reply.body;
}

// Guards a repair from a copy taken before a logout: after a restart the cookie was valid.
TEST_F(AuthTest, ALogoutOutlivesARepairFromAnOlderCopyAndARestart) {
    add("maria", "user");
    client.login("maria", "pw-maria");
    const std::string before_logout = *client.cookie();
    // Taken between login and logout, so the copy knows nothing of the end that the next line
    // records.
    const auto older = copy_in_program_folder(sandbox.app(), "antes do logout.db");
    EXPECT_EQ(client.send("POST", "/api/logout").status, 200);

    // Replaces the active data with that older state. The first check afterwards asks the running
    // server, and the second asks a restarted one, which can only know what the database holds.
    repair_from(server.port(), older);
    expect_session_ended(server.port(), before_logout);
    const Restarted restarted(sandbox.app());
    expect_session_ended(restarted.server.port(), before_logout);
}

// Guards a repair from a file without the table: every later logout failed and was lost.
TEST_F(AuthTest, ARepairFromAFileWithoutEndedSessionsKeepsThemAndLogoutsWork) {
    add("maria", "user");
    client.login("maria", "pw-maria");
    const std::string ended_before = *client.cookie();
    EXPECT_EQ(client.send("POST", "/api/logout").status, 200);
    const auto source = copy_in_program_folder(sandbox.app(), "sem tabela.db");
    {
        // The inner block closes this connection before the repair opens the same file.
        Connection conn(source.string(), false, 1000);
        conn.execute("DROP TABLE sessoes_encerradas");
    }

    repair_from(server.port(), source);
    Client later(server.port());
    later.login("maria", "pw-maria");
    const std::string ended_after = *later.cookie();
    const Reply out = later.send("POST", "/api/logout");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "{\"msg\":\"Saiu\"}\n");
    // The first cookie was ended before the repair and the second after it. Each is tried on the
    // running server and again after a restart.
    for (const std::string& cookie : {ended_before, ended_after}) {
        expect_session_ended(server.port(), cookie);
        const Restarted restarted(sandbox.app());
        expect_session_ended(restarted.server.port(), cookie);
    }
}

// Guards rows written by another program: one of them made every request with a login
// cookie answer 500, a fresh login included.
TEST_F(AuthTest, UnreadableRowsOfEndedSessionsAreSkipped) {
    const auto maria = add("maria", "user");
    const auto joao = add("joao", "user");
    const auto in_an_hour = std::chrono::duration_cast<std::chrono::seconds>(
                                (std::chrono::system_clock::now() + 1h).time_since_epoch())
                                .count();
    // Three of the four rows cannot be used: one has no session, one a fractional time and one a
    // time that is text. The added 0.5 matters because SQLite may store a double without a
    // fraction as an integer. The fourth row is valid and ends joao's cookies that have no session
    // id.
    execute(sandbox.db(),
            "INSERT INTO sessoes_encerradas (sessao, esquecer_apos) VALUES (NULL, ?), "
            "('meio segundo', ?), ('texto', 'amanha'), (?, ?)",
            {in_an_hour, static_cast<double>(in_an_hour) + 0.5, "usuario:" + std::to_string(joao),
             in_an_hour});

    // Header names are put in lower case first, so the search finds the word however it is
    // written.
    const auto expect_no_exception_header = [](const Reply& reply) {
        for (const auto& [name, value] : reply.headers) {
            EXPECT_EQ(ascii_lower(name).find("exception"), std::string::npos) << name;
        }
    };
    ::testing::internal::CaptureStdout();
    Client maria_browser(server.port());
    maria_browser.cookie() = signed_cookie(std::to_string(maria));
    const Reply current = maria_browser.get("/api/usuario_atual");
    // Expects the warning exactly once and with the number 3, so the valid fourth row is not
    // counted. Reading the output here also ends the capture before the later requests.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "⚠️ Sessões encerradas: 3 linha(s) ilegível(is) ignorada(s)\n");
    EXPECT_EQ(current.status, 200);
    EXPECT_EQ(current.json()["nome"], "maria");
    expect_no_exception_header(current);

    // A login from a browser that still carries an ended cookie.
    Client joao_browser(server.port());
    joao_browser.cookie() = signed_cookie(std::to_string(joao));
    // The valid row must still take effect beside the three that are skipped.
    expect_session_ended(server.port(), *joao_browser.cookie());
    // The ended cookie goes along with this request. The login must still succeed and replace it
    // with one that works, as the check_auth below confirms.
    const Reply fresh = login(joao_browser, {{"username", "joao"}, {"password", "pw-joao"}});
    EXPECT_EQ(fresh.status, 200);
    expect_no_exception_header(fresh);
    const Reply check = joao_browser.get("/api/check_auth");
    EXPECT_EQ(check.body, "{\"perms\":\"[]\",\"role\":\"user\",\"user\":\"joao\"}\n");
    expect_no_exception_header(check);
}

// A login sent from `address`, another client of the clinic's network as the server sees it.
Reply login_from(int port, const std::string& address, const Json& body) {
    testing::RawConnection connection(port, address);
    const std::string text = body.dump();
    // The request is written by hand over the raw connection. Content-Length has to be the byte
    // count of the body, and the empty line before `text` ends the headers.
    connection.send(
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(text.size()) + "\r\n\r\n" + text);
    const auto reply = connection.read_reply();
    // Throws because ASSERT cannot be used in a function that returns a value. googletest reports
    // the exception as a failure of the calling test.
    if (!reply) throw std::runtime_error("no answer to the login from " + address);
    return *reply;
}

// Guards unlimited password guessing against one account from one computer.
TEST_F(AuthTest, RepeatedWrongPasswordsHoldOnlyThatAddressAndName) {
    testing::ManualClock clock;
    // Installed before the first login, so counting starts from nothing. The hand-driven clock
    // makes the wait exact to the millisecond without any sleeping.
    sandbox.app().login_throttle =
        std::make_unique<LoginThrottle>([&clock] { return clock.now(); });
    add("maria", "user");
    add("joao", "user");
    const Json wrong = {{"username", "maria"}, {"password", "errada"}};
    const Json right = {{"username", "maria"}, {"password", "pw-maria"}};
    const std::string held = "{\"erro\":\"Muitas tentativas. Aguarde alguns segundos.\"}\n";

    // Five wrong passwords are answered normally, and the sixth attempt is the first to be held.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(client, wrong).status, 401) << i;
    const Reply sixth = login(client, wrong);
    EXPECT_EQ(sixth.status, 429);
    EXPECT_EQ(sixth.body, held);
    clock.advance(999ms);
    // The right password is refused too, so while the wait lasts an answer does not reveal whether
    // a guess was correct.
    const Reply early = login(client, right);
    EXPECT_EQ(early.status, 429);
    EXPECT_EQ(early.body, held);
    EXPECT_FALSE(sets_session_cookie(early));

    // Neither another computer nor another name waits.
    EXPECT_EQ(login_from(server.port(), "127.0.0.2", right).status, 200);
    // A wrong password for joao gets 401 and not 429, although it comes from the address on which
    // maria is held.
    EXPECT_EQ(login(client, {{"username", "joao"}, {"password", "errada"}}).status, 401);
    EXPECT_EQ(login(client, {{"username", "joao"}, {"password", "pw-joao"}}).status, 200);

    // Completes 999 + 1 = 1,000 ms. The login opens exactly then, so the attempt made at 999 ms
    // did not lengthen the wait.
    clock.advance(1ms);
    EXPECT_EQ(login(client, right).status, 200);
    EXPECT_EQ(client.get("/api/usuario_atual").json()["nome"], "maria");
    // The success cleared the count.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(client, wrong).status, 401) << i;
    // Five more failures were allowed before this hold. Had the earlier ones still counted, a 429
    // would have come sooner.
    EXPECT_EQ(login(client, wrong).status, 429);
}

// Guards the forgetting of a held account: names that no account has cost no password check,
// and 10,000 of them made the server forget the wait.
TEST_F(AuthTest, UnknownNamesFromAHeldAddressNeitherGuessNorFreeTheAccount) {
    testing::ManualClock clock;
    sandbox.app().login_throttle =
        std::make_unique<LoginThrottle>([&clock] { return clock.now(); });
    add("maria", "user");
    const Json right = {{"username", "maria"}, {"password", "pw-maria"}};
    const std::string held = "{\"erro\":\"Muitas tentativas. Aguarde alguns segundos.\"}\n";

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(login(client, {{"username", "maria"}, {"password", "errada"}}).status, 401);
    }
    int refused = 0;
    // Each name is used once, so no single name gets near its own limit of five. The refusals can
    // only come from the count for the address.
    for (int i = 0; i < 10000; ++i) {
        const Reply reply =
            login(client, {{"username", "ninguem" + std::to_string(i)}, {"password", "x"}});
        if (reply.status == 429) {
            EXPECT_EQ(reply.body, held);
            ++refused;
        } else {
            // Stops at the first unexpected status, which avoids thousands of repeated failures.
            ASSERT_EQ(reply.status, 401) << i;
            EXPECT_EQ(reply.body, "{\"erro\":\"Dados inv\\u00e1lidos\"}\n");
        }
    }
    // The address is held from its 100th failure on.
    EXPECT_EQ(refused, 10000 - 95);
    const Reply still_held = login(client, right);
    EXPECT_EQ(still_held.status, 429);
    EXPECT_EQ(still_held.body, held);
    EXPECT_FALSE(sets_session_cookie(still_held));
    // The same account is open from another address, so the flood locks nobody out elsewhere.
    EXPECT_EQ(login_from(server.port(), "127.0.0.2", right).status, 200);

    // One second is enough, so the thousands of attempts refused in the meantime did not add to
    // the wait.
    clock.advance(1s);
    EXPECT_EQ(login(client, right).status, 200);
    EXPECT_EQ(client.get("/api/usuario_atual").json()["nome"], "maria");
}

// The session keeps the id and not the name, so it survives a rename. The id goes out as a JSON
// string although the column is a number.
TEST_F(AuthTest, UsuarioAtualSendsTheIdAsTextAndFollowsAccountChanges) {
    const auto id = add("maria", "recepcao");
    client.login("maria", "pw-maria");
    const std::string id_text = std::to_string(id);
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":\"recepcao\",\"id\":\"" + id_text + "\",\"nome\":\"maria\"}\n");

    // Name and role are read again on the next request, without a new login.
    execute(sandbox.db(), "UPDATE usuarios SET username='maria.s', role='admin' WHERE id=?", {id});
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":\"admin\",\"id\":\"" + id_text + "\",\"nome\":\"maria.s\"}\n");
    EXPECT_EQ(client.get("/api/check_auth").body,
              "{\"perms\":\"[]\",\"role\":\"admin\",\"user\":\"maria.s\"}\n");
    // Null columns must come out as JSON null, not as empty text and not as an error.
    execute(sandbox.db(), "UPDATE usuarios SET username=NULL, role=NULL WHERE id=?", {id});
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":null,\"id\":\"" + id_text + "\",\"nome\":null}\n");
}

TEST_F(AuthTest, DeletedAccountsSessionIsRefused) {
    const auto id = add("maria", "user");
    client.login("maria", "pw-maria");
    // The cookie is still correctly signed and was never logged out. Only the missing row makes it
    // worthless.
    execute(sandbox.db(), "DELETE FROM usuarios WHERE id=?", {id});
    const Reply check = client.get("/api/check_auth");
    EXPECT_EQ(check.status, 401);
    EXPECT_EQ(check.body, "{\"erro\":\"Nao logado\"}\n");
    // The upload is sent without a file, so its 401 also shows that the session is checked before
    // the content of the request.
    for (const auto& [method, path] :
         {std::pair{"GET", "/api/usuario_atual"}, std::pair{"POST", "/api/logout"},
          std::pair{"POST", "/api/upload"}}) {
        SCOPED_TRACE(path);
        const Reply reply = client.send(method, path);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
    }
}

TEST_F(AuthTest, LaterLoginReplacesTheSessionUser) {
    add("maria", "user");
    add("joao", "medico");
    client.login("maria", "pw-maria");
    // Sent from the same client while maria's session is still active, so the login has to replace
    // the user and may not keep the first one.
    client.login("joao", "pw-joao");
    const Json current = client.get("/api/usuario_atual").json();
    EXPECT_EQ(current["nome"], "joao");
    EXPECT_EQ(current["cargo"], "medico");
    // A refused login leaves the session as it was.
    login(client, {{"username", "maria"}, {"password", "errada"}});
    EXPECT_EQ(client.get("/api/usuario_atual").json()["nome"], "joao");
}

// For id 1, usuario_atual gives fixed values and ignores the row. check_auth also fixes the name
// but takes role and perms from the row, so the two can disagree, as the "gerente" case shows.
TEST_F(AuthTest, BuiltInAdministratorWhateverRowOneHolds) {
    login_admin();
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":\"admin\",\"id\":\"1\",\"nome\":\"admin\"}\n");
    EXPECT_EQ(client.get("/api/check_auth").body,
              "{\"perms\":\"[]\",\"role\":\"admin\",\"user\":\"admin\"}\n");

    execute(sandbox.db(),
            "UPDATE usuarios SET username='chefe', role='gerente', permissoes='[\"tudo\"]' "
            "WHERE id=1");
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":\"admin\",\"id\":\"1\",\"nome\":\"admin\"}\n");
    EXPECT_EQ(client.get("/api/check_auth").body,
              "{\"perms\":\"[\\\"tudo\\\"]\",\"role\":\"gerente\",\"user\":\"admin\"}\n");

    // Unlike any other account, this one keeps its session without a row. check_auth then falls
    // back to the role "user" and an empty list.
    execute(sandbox.db(), "DELETE FROM usuarios WHERE id=1");
    EXPECT_EQ(client.get("/api/usuario_atual").body,
              "{\"cargo\":\"admin\",\"id\":\"1\",\"nome\":\"admin\"}\n");
    EXPECT_EQ(client.get("/api/check_auth").body,
              "{\"perms\":\"[]\",\"role\":\"user\",\"user\":\"admin\"}\n");
}

TEST_F(AuthTest, DatabaseErrorsMakeTheRequestAnonymousOrGiveTheFallback) {
    const auto id = add("maria", "user");
    Client maria(server.port());
    // The cookies are signed directly, so neither client depends on a login before the table is
    // renamed.
    maria.cookie() = signed_cookie(std::to_string(id));
    client.cookie() = signed_cookie("1");
    // Makes every query on usuarios fail while the rest of the database stays usable.
    execute(sandbox.db(), "ALTER TABLE usuarios RENAME TO usuarios_velhos");

    // The loader fails: anonymous.
    EXPECT_EQ(maria.get("/api/check_auth").body, "{\"erro\":\"Nao logado\"}\n");
    EXPECT_EQ(maria.get("/api/usuario_atual").status, 401);
    // The built-in administrator needs no row; check_auth's own read fails into its fallback.
    const Reply check = client.get("/api/check_auth");
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.body, "{\"perms\":\"[]\",\"role\":\"user\",\"user\":\"admin\"}\n");
    // The login reports the database error itself.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const Reply refused = login(maria, {{"username", "maria"}, {"password", "pw-maria"}});
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.status, 500);
    // Looks only for the table name, since the rest of the message is worded by the database
    // library.
    EXPECT_NE(refused.json()["erro"].get<std::string>().find("usuarios"), std::string::npos)
        << refused.body;
}

}  // namespace
}  // namespace tavolin
