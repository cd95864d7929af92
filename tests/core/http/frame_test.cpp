// The HTTP frame: route matching, the automatic methods, JSON bodies and answers, form
// limits, error pages, cache and cross-origin headers, spoken over real HTTP on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http/auth.h"
#include "core/http/router.h"
#include "core/http/server.h"
#include "core/sessions/session_cookie.h"
#include "tests/support/raw_http.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using testing::add_user;
using testing::Client;
using testing::RawConnection;
using testing::Reply;
using testing::Sandbox;
using testing::TestServer;

// The answer names the route that ran, so a test can tell from the body which handler was reached.
// The name is captured by copy because the handler outlives this call inside the router.
Handler named(std::string name) {
    return [name](Request&) { return json_reply(Json{{"route", name}}); };
}

// ---------------------------------------------------------------------------------------
// Router, without HTTP

struct MatchCase {
    std::string method;
    std::string path;
    std::string route;  // path of the route reached, "" for no route
    RouteMatch::Kind kind;
};

// Checks a table of requests against one router without any HTTP. Both the kind and the reached
// path are compared, since two overlapping routes both give Found and just the path tells them
// apart. SCOPED_TRACE puts the request into the failure text, as the failing line is the same for
// all cases.
void expect_matches(const Router& router, const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const RouteMatch match = router.match(c.method, c.path);
        EXPECT_EQ(match.kind, c.kind);
        // A match that reached no route has a null route pointer, which is compared as "". Cases
        // of kind NotFound and MethodNotAllowed therefore carry an empty route in their tables.
        EXPECT_EQ(match.route ? match.route->path : "", c.route);
    }
}

TEST(Router, FixedSegmentBeatsParameterWhateverTheOrderOfRegistration) {
    const std::string del_conv = "/api/auxiliares/convenios/deletar/<int:id>";
    const std::string del_ax = "/api/auxiliares/<t>/deletar/<int:id>";
    const std::string publico = "/api/profissionais/publico";
    const std::string by_id = "/api/profissionais/<int:id>";
    const std::string by_text = "/api/profissionais/<t>";
    // A router that simply took the first fitting route would pass in one of the two orders.
    // Running the same cases in both shows that the kind of segment decides: fixed text before
    // <int:id>, and <int:id> before <t>. So "12" reaches by_id although by_text is registered
    // earlier.
    for (bool fixed_first : {true, false}) {
        SCOPED_TRACE(fixed_first ? "fixed registered first" : "parameter registered first");
        Router router;
        if (fixed_first) {
            router.add("DELETE", del_conv, named("del_conv"));
            router.add("GET", publico, named("publico"));
        }
        router.add("DELETE", del_ax, named("del_ax"));
        router.add("GET", by_text, named("by_text"));
        router.add("GET", by_id, named("by_id"));
        if (!fixed_first) {
            router.add("GET", publico, named("publico"));
            router.add("DELETE", del_conv, named("del_conv"));
        }
        using K = RouteMatch::Kind;
        expect_matches(router,
                       {
                           {"DELETE", "/api/auxiliares/convenios/deletar/7", del_conv, K::Found},
                           {"DELETE", "/api/auxiliares/salas/deletar/7", del_ax, K::Found},
                           {"GET", "/api/profissionais/publico", publico, K::Found},
                           {"GET", "/api/profissionais/12", by_id, K::Found},
                           {"GET", "/api/profissionais/doze", by_text, K::Found},
                       });
        const RouteMatch conv = router.match("DELETE", "/api/auxiliares/convenios/deletar/7");
        EXPECT_EQ(conv.int_params.at("id"), 7);
        // The losing route /api/auxiliares/<t>/deletar/<int:id> fits this path too and would have
        // taken "convenios" as t. An empty map shows that no capture of a route that was tried and
        // dropped leaks into the result.
        EXPECT_TRUE(conv.text_params.empty());
        const RouteMatch ax = router.match("DELETE", "/api/auxiliares/salas/deletar/7");
        EXPECT_EQ(ax.text_params.at("t"), "salas");
    }
}

TEST(Router, IntegerSegmentTakesOnlyUnsignedDecimalDigits) {
    Router router;
    router.add("DELETE", "/api/profissionais/deletar/<int:id>", named("del"));
    struct Case {
        std::string segment;
        // Empty means that the segment must not match at all. No other route is registered here,
        // so such a path ends as NotFound rather than falling through to a text parameter.
        std::optional<std::int64_t> id;
    };
    // Leading zeros are accepted and dropped, so "007" gives 7. Signs, blanks, a decimal point, a
    // hex prefix and digits outside ASCII are refused, which a lenient number parser or a
    // locale-aware digit test would partly let through.
    const Case cases[] = {
        {"7", 7},     {"007", 7},  {"1234567890", 1234567890},
        {"abc", {}},  {"-1", {}},  {"+1", {}},
        {"1a", {}},   {"1.5", {}}, {" 1", {}},
        {"0x10", {}}, {"١٢", {}},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        const RouteMatch match = router.match("DELETE", "/api/profissionais/deletar/" + c.segment);
        if (c.id) {
            // ASSERT rather than EXPECT, because the next line asks the map for "id" with at(),
            // which throws when the key is missing.
            ASSERT_EQ(match.kind, RouteMatch::Kind::Found);
            EXPECT_EQ(match.int_params.at("id"), *c.id);
        } else {
            EXPECT_EQ(match.kind, RouteMatch::Kind::NotFound);
        }
    }
}

// Paths are compared segment by segment with no tidying. A final slash or a double slash adds an
// empty segment, which neither fixed text nor <t> accepts, and a path without its leading slash
// matches nothing. The root "/" is a route of its own.
TEST(Router, MatchingIsExactAboutSlashesAndEmptySegments) {
    Router router;
    router.add("GET", "/", named("index"));
    router.add("GET", "/api/config", named("config"));
    router.add("GET", "/api/config/publico", named("publico"));
    router.add("GET", "/api/auxiliares/<t>", named("list_ax"));
    using K = RouteMatch::Kind;
    expect_matches(router, {
                               {"GET", "/", "/", K::Found},
                               {"GET", "/api/config", "/api/config", K::Found},
                               {"GET", "/api/config/", "", K::NotFound},
                               {"GET", "/api/config//publico", "", K::NotFound},
                               {"GET", "/api/configx", "", K::NotFound},
                               {"GET", "/api/auxiliares/", "", K::NotFound},
                               {"GET", "/api/auxiliares/salas/", "", K::NotFound},
                               {"GET", "/api/auxiliares/salas", "/api/auxiliares/<t>", K::Found},
                               {"GET", "api/config", "", K::NotFound},
                           });
}

// A fixed segment wins among the routes that serve the method, not before the method is looked at.
// GET on /api/financeiro/salvar finds the fixed route serving POST alone, goes on to
// /api/financeiro/<t> and arrives there with t = "salvar".
TEST(Router, FixedRouteWithoutTheMethodFallsThroughToParameterRoute) {
    for (bool fixed_first : {true, false}) {
        SCOPED_TRACE(fixed_first ? "fixed registered first" : "parameter registered first");
        Router router;
        if (fixed_first) router.add("POST", "/api/financeiro/salvar", named("salvar"));
        router.add("GET", "/api/financeiro/<t>", named("list"));
        if (!fixed_first) router.add("POST", "/api/financeiro/salvar", named("salvar"));

        const RouteMatch get = router.match("GET", "/api/financeiro/salvar");
        ASSERT_EQ(get.kind, RouteMatch::Kind::Found);
        EXPECT_EQ(get.route->path, "/api/financeiro/<t>");
        EXPECT_EQ(get.text_params.at("t"), "salvar");

        const RouteMatch post = router.match("POST", "/api/financeiro/salvar");
        ASSERT_EQ(post.kind, RouteMatch::Kind::Found);
        EXPECT_EQ(post.route->path, "/api/financeiro/salvar");

        const RouteMatch del = router.match("DELETE", "/api/financeiro/salvar");
        EXPECT_EQ(del.kind, RouteMatch::Kind::MethodNotAllowed);
        // The allow set is the union over all routes that fit the path: POST and OPTIONS from the
        // fixed route, GET, HEAD and OPTIONS from the parameter route. Taking the set of the best
        // route alone would hide GET from the client.
        EXPECT_EQ(del.allowed, (std::set<std::string>{"GET", "HEAD", "OPTIONS", "POST"}));
    }
}

// HEAD comes along with GET, and OPTIONS with any registered path. A route registered for POST
// alone therefore refuses HEAD, and its allow set is just OPTIONS and POST. OPTIONS on a path that
// fits no route stays NotFound.
TEST(Router, AutomaticMethodsAndTheAllowSet) {
    Router router;
    router.add("POST", "/api/usuarios/salvar", named("save_user"));
    router.add("GET", "/api/usuarios", named("list_users"));
    router.add({"GET", "POST"}, "/api/both", named("both"));
    using K = RouteMatch::Kind;
    expect_matches(router,
                   {
                       {"HEAD", "/api/usuarios", "/api/usuarios", K::Found},
                       {"OPTIONS", "/api/usuarios", "/api/usuarios", K::Found},
                       {"OPTIONS", "/api/usuarios/salvar", "/api/usuarios/salvar", K::Found},
                       {"GET", "/api/usuarios/salvar", "", K::MethodNotAllowed},
                       {"HEAD", "/api/usuarios/salvar", "", K::MethodNotAllowed},
                       {"PUT", "/api/usuarios", "", K::MethodNotAllowed},
                       {"POST", "/api/both", "/api/both", K::Found},
                       {"OPTIONS", "/api/nada", "", K::NotFound},
                   });
    EXPECT_EQ(router.match("GET", "/api/usuarios/salvar").allowed,
              (std::set<std::string>{"OPTIONS", "POST"}));
    EXPECT_EQ(router.match("PUT", "/api/both").allowed,
              (std::set<std::string>{"GET", "HEAD", "OPTIONS", "POST"}));
}

// ---------------------------------------------------------------------------------------
// The frame over HTTP, with test handlers

std::string form_summary(const Form& form) {
    // Sizes stand in for the contents, so a form of several megabytes still gives a short answer
    // that can be compared whole. Starting from explicit arrays makes a form without parts print
    // as {"fields":[],"files":[]}, which the test of a POST without a length relies on.
    Json fields = Json::array();
    for (const auto& f : form.fields) fields.push_back(f.content.size());
    Json files = Json::array();
    for (const auto& f : form.files) files.push_back(f.content.size());
    return answer_json(Json{{"fields", fields}, {"files", files}});
}

// About 2.6 MB of numbered lines: an answer of several pieces, written as one text and in
// pieces alike.
template <typename Append>
void numbered_lines(Append&& append) {
    // The running number makes all lines different, so a piece that is lost, repeated or out of
    // place changes the text. The caller decides where a line goes, which lets the handler and the
    // test build the same text from one source.
    for (int i = 0; i < 200000; ++i) append("linha " + std::to_string(i) + "\n");
}

// A real server on a free-standing sandbox, built anew for each test, so counters start at 0. The
// order of the members matters: the server needs the sandbox and the router, and the clients need
// the server's port. Destruction runs backwards, so the server is gone before the router, the
// counters and the sandbox it uses.
struct FrameTest : ::testing::Test {
    Sandbox sandbox;
    // The counters tell whether a handler ran, which the answer alone cannot prove when the frame
    // refuses a request. They are atomic because handlers count on the server's side while the
    // test body reads from its own thread.
    std::atomic<int> secret_runs{0};
    std::atomic<int> own_errors_runs{0};
    std::atomic<int> change_runs{0};
    // Filled while the fixture is still being constructed. That works because the handlers in
    // make_router merely keep the this pointer for later, and the counters they touch are declared
    // above and already exist.
    Router router = make_router();
    TestServer server{sandbox.app(), &router};
    Client client{server.port()};
    // Logged in: bodies beyond 64 KiB are read for a logged-in user only.
    Client member{server.port()};

    // The body runs after all members are built, so the server already answers when member logs in
    // over HTTP. The other client is left without a session, and tests use it wherever the
    // anonymous rules are meant.
    FrameTest() {
        add_user(sandbox.db(), "membro", "user", "pw-membro");
        member.login("membro", "pw-membro");
    }

    Router make_router() {
        Router r;
        // The program's own login handler, registered next to the test routes because member gets
        // its session cookie through it.
        r.add("POST", "/api/login", login);
        r.add("GET", "/t/json", [](Request&) {
            // Built out of order on purpose.
            Json answer;
            answer["zeta"] = 1;
            answer["alpha"] = "Dados inválidos";
            answer["mid"] = Json{{"b", true}, {"a", nullptr}};
            answer["lista"] = Json::array({3, "ç"});
            answer["preco"] = 150.0;
            answer["emoji"] = "😀";
            return json_reply(answer);
        });
        r.add("GET", "/t/boom",
              [](Request&) -> Response { throw std::runtime_error("falha proposital 42"); });
        r.add("POST", "/t/echo", [](Request& req) {
            return json_reply(Json{{"got", req.json()}});
        });
        // Answers every fault of the body its own way, as the login does.
        r.add("POST", "/t/own_errors", [this](Request& req) {
            // Counted before the body is touched, so the counter shows that the handler was
            // entered even if reading the JSON then fails. The catch-all below turns any exception
            // into a JSON 500, hence a 400 page on this path can come just from the frame, ahead
            // of the handler.
            ++own_errors_runs;
            try {
                return json_reply(Json{{"size", req.json().size()}});
            } catch (...) {
                return erro_reply("falha", 500);
            }
        });
        // Parameter routes first, so precedence cannot come from registration order.
        r.add("GET", "/t/items/<int:id>", [](Request& req) {
            return json_reply(Json{{"id", req.int_param("id")}});
        });
        // A fixed sibling of /t/items/<int:id>. The answer {"route":"novo"} shows that it was
        // reached.
        r.add("GET", "/t/items/novo", named("novo"));
        r.add("GET", "/t/x/<t>", [](Request& req) {
            return json_reply(Json{{"t", req.text_param("t")}});
        });
        // Shares its path with GET /t/x/<t> but serves another method. The pair is what the
        // fall-through test and the joined Allow header "GET, HEAD, OPTIONS, POST" are built on.
        r.add("POST", "/t/x/salvar", named("salvar"));
        // The one route here registered with Access::Session. Its counter staying at 0 is the
        // proof that a request without a user, or an OPTIONS, was answered before the handler.
        r.add(
            "GET", "/t/secret",
            [this](Request&) {
                ++secret_runs;
                return msg_reply("segredo");
            },
            Access::Session);
        // Takes all the methods that may change something, and GET as well, so one path serves to
        // compare how the origin check treats them. change_runs shows whether a request got
        // through, and also whether bytes of a body were run as a request.
        r.add({"GET", "POST", "PUT", "PATCH", "DELETE"}, "/t/change", [this](Request&) {
            ++change_runs;
            return msg_reply("feito");
        });
        r.add("POST", "/t/only_post", named("only_post"));
        r.add("GET", "/t/pieces", [](Request&) {
            PiecedBody body;
            numbered_lines([&body](const std::string& line) { body.tail() += line; });
            return pieced_reply(std::move(body), "text/plain");
        });
        r.add("POST", "/t/form", [](Request& req) {
            // form_summary already returns finished JSON text. The reply is therefore made from a
            // placeholder to get the status and headers of a JSON answer, and then its body is
            // replaced, as passing the text to json_reply would quote it as a string.
            Response res = json_reply(nullptr);
            res.body = form_summary(req.form());
            return res;
        });
        return r;
    }
};

// Tells the frame's HTML page from a handler's JSON answer. The page must show its status number,
// and must not contain "erro", the key of the JSON error answers. The search is case-sensitive and
// would also hit a lowercase "error", so the wording of the page is bound by this.
void expect_error_page(const Reply& reply, int status) {
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(reply.body.find(std::to_string(status)), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("erro"), std::string::npos) << reply.body;
}

// The counts come first because comparing values alone would not reveal a second header line of
// the same name. Such a doubling can arise when both a handler and the frame set the headers.
void expect_cache_headers_once(const Reply& reply) {
    EXPECT_EQ(reply.header_count("Cache-Control"), 1u);
    EXPECT_EQ(reply.header_count("Pragma"), 1u);
    EXPECT_EQ(reply.header_count("Expires"), 1u);
    EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=0");
    EXPECT_EQ(reply.header("Pragma"), "no-cache");
    EXPECT_EQ(reply.header("Expires"), "0");
}

TEST_F(FrameTest, JsonAnswerIsCompactSortedAsciiWithFinalLineFeed) {
    const Reply reply = client.get("/t/json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              "{\"alpha\":\"Dados inv\\u00e1lidos\",\"emoji\":\"\\ud83d\\ude00\","
              "\"lista\":[3,\"\\u00e7\"],\"mid\":{\"a\":null,\"b\":true},\"preco\":150.0,"
              "\"zeta\":1}\n");
}

TEST_F(FrameTest, UnknownPathsAndBadIntegerSegmentsAre404Pages) {
    // Nothing is corrected on the way to a route: a final slash, an empty parameter and a
    // different letter case ("/T/json") are all unknown paths. A bad integer is a 404 as well, not
    // a 400, because the segment then does not fit the route.
    for (const std::string path :
         {"/nada", "/t/json/", "/t/items/abc", "/t/items/-3", "/t/items/", "/t/x/", "/T/json"}) {
        SCOPED_TRACE(path);
        expect_error_page(client.get(path), 404);
    }
    // The same route with a proper integer, so the 404 answers above are due to the segment and
    // not to a route that is missing.
    EXPECT_EQ(client.get("/t/items/42").body, "{\"id\":42}\n");
}

TEST_F(FrameTest, PrecedenceAndFallThroughOverHttp) {
    EXPECT_EQ(client.get("/t/items/novo").body, "{\"route\":\"novo\"}\n");
    // Zeros in front are dropped over HTTP as in the router itself: "0042" arrives as the number
    // 42.
    EXPECT_EQ(client.get("/t/items/0042").body, "{\"id\":42}\n");
    EXPECT_EQ(client.send("POST", "/t/x/salvar").body, "{\"route\":\"salvar\"}\n");
    EXPECT_EQ(client.get("/t/x/salvar").body, "{\"t\":\"salvar\"}\n");
    // Text parameters arrive percent-decoded.
    EXPECT_EQ(client.get("/t/x/S%C3%A3o%20Jos%C3%A9").body, "{\"t\":\"S\\u00e3o Jos\\u00e9\"}\n");
}

TEST_F(FrameTest, WrongMethodIs405WithAllow) {
    struct Case {
        std::string method, path, allow;
    };
    // Allow lists the methods in alphabetical order, joined by a comma and a blank, so the text
    // can be compared whole. For /t/x/salvar it joins the methods of two routes, the fixed one for
    // POST and the parameter one for GET.
    const Case cases[] = {
        {"GET", "/t/only_post", "OPTIONS, POST"},
        {"DELETE", "/t/only_post", "OPTIONS, POST"},
        {"POST", "/t/json", "GET, HEAD, OPTIONS"},
        {"PUT", "/t/x/salvar", "GET, HEAD, OPTIONS, POST"},
        {"HEAD", "/t/only_post", "OPTIONS, POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply reply = client.send(c.method, c.path);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.header("Allow"), c.allow);
        // An answer to HEAD has no body, so there is no page to look into; its status and Allow
        // header are checked above all the same.
        if (c.method != "HEAD") {
            expect_error_page(reply, 405);
        }
    }
}

// OPTIONS is answered from the route table alone. It works without a session even on /t/secret,
// where GET would be a 401, and leaves the handler's counter at 0. A path that fits no route is
// still a 404.
TEST_F(FrameTest, OptionsAnswersAllowWithoutHandlerOrSessionCheck) {
    const Reply reply = client.send("OPTIONS", "/t/secret");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(client.send("OPTIONS", "/t/x/salvar").header("Allow"), "GET, HEAD, OPTIONS, POST");
    EXPECT_EQ(secret_runs, 0);
    expect_error_page(client.send("OPTIONS", "/nada"), 404);
}

// HEAD must pass the same session check as GET, otherwise its headers would tell a client without
// a session about the protected answer. The JSON body is compared for GET alone, as HEAD carries
// none.
TEST_F(FrameTest, SessionRouteWithoutUserIs401BeforeTheHandler) {
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const Reply reply = client.send(method, "/t/secret");
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        if (method == "GET") {
            EXPECT_EQ(reply.body, "{\"erro\":\"Acesso negado\"}\n");
        }
    }
    EXPECT_EQ(secret_runs, 0);
}

TEST_F(FrameTest, AnswerInPiecesArrivesWhole) {
    std::string whole;
    numbered_lines([&whole](const std::string& line) { whole += line; });
    const Reply reply = client.get("/t/pieces");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(whole.size()));
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of more than 2
    // MB on a failure. The two sizes are enough to see whether the answer was cut.
    EXPECT_TRUE(reply.body == whole) << reply.body.size() << " bytes of " << whole.size();
    expect_cache_headers_once(reply);
}

TEST_F(FrameTest, HeadGivesTheHeadersOfGetWithoutBody) {
    for (const std::string path : {"/t/json", "/t/items/7", "/t/pieces", "/nada"}) {
        SCOPED_TRACE(path);
        const Reply get = client.get(path);
        // A raw connection is used so that the bytes after the headers can be judged. The cases
        // cover a short answer, one made in pieces and an error page.
        RawConnection raw(server.port());
        raw.send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The argument tells the reader that no body follows. Content-Length names the size of the
        // GET body here, and a reader that trusted it would wait for bytes that do not come.
        const auto head = raw.read_reply(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, get.status);
        EXPECT_EQ(head->header("Content-Type"), get.header("Content-Type"));
        EXPECT_EQ(head->header("Content-Length"), std::to_string(get.body.size()));
        EXPECT_EQ(head->header("Cache-Control"), "public, max-age=0");
        // Nothing follows the headers: the next request's answer comes next.
        raw.send("GET /t/items/8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto next = raw.read_reply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "{\"id\":8}\n");
    }
}

TEST_F(FrameTest, JsonBodyNeedsJsonContentTypeAndMustParse) {
    struct Case {
        std::string content_type;
        std::string body;
        int status;
        std::string answer;  // for 200
    };
    // The declared type decides first: valid JSON sent as text/plain is a 415. Letter case and
    // parameters such as charset are ignored and a "+json" ending is accepted, but text/json is
    // not. With a JSON type, an empty body is a 400 and not null, while the text null is a value
    // like any other.
    const Case cases[] = {
        {"application/json", R"({"b":1,"a":"é"})", 200, "{\"got\":{\"a\":\"\\u00e9\",\"b\":1}}\n"},
        {"application/json; charset=utf-8", "[1,2]", 200, "{\"got\":[1,2]}\n"},
        {"Application/JSON", "3", 200, "{\"got\":3}\n"},
        {"application/vnd.api+json", "\"x\"", 200, "{\"got\":\"x\"}\n"},
        {"application/json", "null", 200, "{\"got\":null}\n"},
        {"text/plain", R"({"a":1})", 415, ""},
        {"", R"({"a":1})", 415, ""},
        {"application/x-www-form-urlencoded", "a=1", 415, ""},
        {"text/json", R"({"a":1})", 415, ""},
        {"application/json", "{\"a\":", 400, ""},
        {"application/json", "", 400, ""},
        {"application/json", "{'a': 1}", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type + " | " + c.body);
        const Reply reply = client.send("POST", "/t/echo", c.body, c.content_type);
        if (c.status == 200) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, c.answer);
        } else {
            expect_error_page(reply, c.status);
        }
    }
}

// nested_arrays(3) gives "[[[]]]", so the number of levels equals the number of opening brackets.
std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// The innermost {} is a level itself, so the loop adds one less than asked: nested_objects(3)
// gives {"a":{"a":{}}}. The count must be at least 1, since levels - 1 turned into an unsigned
// size would be enormous for 0.
std::string nested_objects(int levels) {
    std::string text;
    for (int i = 1; i < levels; ++i) text += "{\"a\":";
    text += "{}";
    return text + std::string(static_cast<std::size_t>(levels - 1), '}');
}

// A body nested this deep used to be copied recursively until the thread's stack ran out.
TEST_F(FrameTest, JsonBodyNestedBeyond512LevelsIs400BeforeTheHandler) {
    struct Shape {
        std::string name;
        // The shapes under a key ask for n - 1 inner levels because the object around them is a
        // level too. At 513 that is one object holding 512 arrays, so the bound is met at the same
        // total in all four shapes.
        std::function<std::string(int)> text;  // of the given total depth
    };
    const Shape shapes[] = {
        {"arrays", nested_arrays},
        {"objects", nested_objects},
        {"arrays under a key", [](int n) { return "{\"k\":" + nested_arrays(n - 1) + "}"; }},
        {"objects under a key", [](int n) { return "{\"k\":" + nested_objects(n - 1) + "}"; }},
    };
    for (const auto& shape : shapes) {
        // One below the bound, the bound itself and one above it, so a slip by one in either
        // direction shows.
        for (int levels : {511, 512, 513}) {
            SCOPED_TRACE(shape.name + " " + std::to_string(levels));
            const std::string body = shape.text(levels);
            const Reply echo = client.send("POST", "/t/echo", body, "application/json");
            // The counter runs on through all shapes and depths of this test, so it is the change
            // that is compared, not the total.
            const int runs_before = own_errors_runs;
            const Reply own = client.send("POST", "/t/own_errors", body, "application/json");
            if (levels <= 512) {
                EXPECT_EQ(echo.status, 200);
                // The text comes back unchanged because the shapes have no blanks and one key per
                // object, so sorting and compact writing alter nothing. The "got" wrapper makes
                // the answer to a body of 512 levels 513 deep: the bound applies to what is read,
                // not to what is written.
                EXPECT_EQ(echo.body, "{\"got\":" + body + "}\n");
                EXPECT_EQ(own.status, 200);
                EXPECT_EQ(own_errors_runs, runs_before + 1);
            } else {
                expect_error_page(echo, 400);
                expect_error_page(own, 400);
                // The handler would have turned a parsing error into its own 500. The 400 page
                // together with an unchanged counter shows that the depth is checked before the
                // handler is entered.
                EXPECT_EQ(own_errors_runs, runs_before);
            }
        }
    }
    // Unbalanced and far deeper: refused as soon as the bound is passed.
    expect_error_page(
        member.send("POST", "/t/own_errors", std::string(200000, '['), "application/json"), 400);
    // Not declared as JSON: the handler reads nothing and answers its own way.
    EXPECT_EQ(client.send("POST", "/t/own_errors", nested_arrays(600), "text/plain").status, 500);
}

TEST_F(FrameTest, EscapingErrorIs500PageOnStderrAndServingGoesOn) {
    ::testing::internal::CaptureStderr();
    const Reply reply = client.get("/t/boom");
    // The capture ends as soon as the reply has been read, so the frame must write the error to
    // stderr before it sends the answer. The log has to name the method, the path and the
    // exception's text.
    const std::string err = ::testing::internal::GetCapturedStderr();
    expect_error_page(reply, 500);
    // The library's habit is to put the text of an escaped exception into this header. Neither it
    // nor the body may carry the text to the client; it belongs on stderr alone.
    EXPECT_FALSE(reply.has_header("EXCEPTION_WHAT"));
    EXPECT_EQ(reply.body.find("falha proposital"), std::string::npos) << reply.body;
    EXPECT_NE(err.find("falha proposital 42"), std::string::npos) << err;
    EXPECT_NE(err.find("/t/boom"), std::string::npos) << err;
    EXPECT_NE(err.find("GET"), std::string::npos) << err;
    // The same connection and a new one are still served.
    EXPECT_EQ(client.get("/t/items/1").status, 200);
    Client other(server.port());
    EXPECT_EQ(other.get("/t/items/2").status, 200);
}

TEST_F(FrameTest, CacheHeadersExactlyOnceOnEveryKindOfAnswer) {
    struct Case {
        std::string method, path, body, content_type;
        int status;
    };
    // One request for each way an answer comes about: handler, session check, automatic OPTIONS,
    // unknown path, wrong method, refused body, escaped exception and size limit. The last one is
    // sent without a session, so its 500001 bytes are past the 64 KiB limit for anonymous bodies
    // as well.
    const Case cases[] = {
        {"GET", "/t/json", "", "", 200},
        {"GET", "/t/secret", "", "", 401},
        {"OPTIONS", "/t/json", "", "", 200},
        {"GET", "/nada", "", "", 404},
        {"GET", "/t/only_post", "", "", 405},
        {"POST", "/t/echo", "{}", "text/plain", 415},
        {"POST", "/t/echo", "{", "application/json", 400},
        {"GET", "/t/boom", "", "", 500},
        {"POST", "/t/form", std::string(500001, 'a'), "application/x-www-form-urlencoded", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        ::testing::internal::CaptureStderr();
        // The stderr capture around the request keeps the log of the deliberate /t/boom exception
        // out of the test output. The captured text itself is not looked at here.
        const Reply reply = client.send(c.method, c.path, c.body, c.content_type);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply.status, c.status);
        expect_cache_headers_once(reply);
    }
    // The server library's own answer to a broken request line too.
    const auto broken = testing::raw_request(server.port(), "NONSENSE\r\n\r\n");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
    expect_cache_headers_once(*broken);
}

TEST_F(FrameTest, CrossOriginHeadersOnlyForTheTwoLocalOrigins) {
    struct Case {
        std::string origin;
        bool allowed;
    };
    // An origin is compared as a whole and without regard to letter case. Another port, https
    // instead of http, a final slash or the literal "null" makes it a different origin.
    const Case cases[] = {
        {"http://127.0.0.1:5000", true},   {"http://localhost:5000", true},
        {"HTTP://LOCALHOST:5000", true},   {"http://192.168.0.10:5000", false},
        {"http://localhost:5001", false},  {"https://localhost:5000", false},
        {"http://localhost:5000/", false}, {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        for (const std::string path : {"/t/json", "/t/secret", "/nada"}) {
            SCOPED_TRACE(path);
            const Reply reply = client.get(path, {{"Origin", c.origin}});
            // The Origin header of a GET changes the cross-origin headers but not the outcome. The
            // three paths repeat this for a 200, a 401 and a 404.
            EXPECT_EQ(reply.status, client.get(path).status);
            if (c.allowed) {
                EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.origin);
                EXPECT_EQ(reply.header("Access-Control-Allow-Credentials"), "true");
                EXPECT_EQ(reply.header("Vary"), "Origin");
            } else {
                EXPECT_FALSE(reply.has_header("Access-Control-Allow-Origin"));
                EXPECT_FALSE(reply.has_header("Access-Control-Allow-Credentials"));
            }
        }
    }
}

// A page of another server on this computer could post to the program with the staff's
// cookie and have it stored.
TEST_F(FrameTest, ChangesFromAForeignOriginAre403BeforeTheHandler) {
    const std::string own_host = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string method;
        // No value means the header is not sent at all, which is accepted; programs other than
        // browsers commonly leave it out. The literal "null" is a different thing, an origin that
        // matches nothing, and is refused.
        std::optional<std::string> origin;
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"POST", std::nullopt, own_host, 200},
        {"POST", "http://localhost:5000", own_host, 200},
        {"POST", "http://127.0.0.1:5000", own_host, 200},
        {"DELETE", "HTTP://LocalHost:5000", own_host, 200},
        {"POST", "http://" + own_host, own_host, 200},
        // A device of the clinic's network on a page the program served it.
        {"POST", "http://192.168.0.10:5000", "192.168.0.10:5000", 200},
        {"PUT", "http://Clinica.local:5000", "clinica.local:5000", 200},
        {"POST", "http://127.0.0.1:8080", own_host, 403},
        {"PATCH", "http://127.0.0.1:8080", own_host, 403},
        {"DELETE", "http://127.0.0.1:8080", own_host, 403},
        {"POST", "null", own_host, 403},
        {"POST", "https://" + own_host, own_host, 403},
        {"POST", "http://192.168.0.10:5000", own_host, 403},
        {"POST", "http://localhost:5000.evil", own_host, 403},
        // Reading from anywhere is unchanged.
        {"GET", "http://127.0.0.1:8080", own_host, 200},
        {"GET", "null", own_host, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " Origin " + c.origin.value_or("(none)") + " Host " + c.host);
        std::multimap<std::string, std::string> headers = {{"Host", c.host}};
        if (c.origin) headers.emplace("Origin", *c.origin);
        const int runs_before = change_runs;
        const Reply reply = client.send(c.method, "/t/change", "", "", headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            expect_error_page(reply, 403);
            expect_cache_headers_once(reply);
            // The status alone could also come from a handler that had already done its work. The
            // unchanged counter shows that the refusal came first.
            EXPECT_EQ(change_runs, runs_before);
        } else {
            EXPECT_EQ(reply.body, "{\"msg\":\"feito\"}\n");
            EXPECT_EQ(change_runs, runs_before + 1);
        }
    }
    // A foreign page's preflight and HEAD are answered as before.
    EXPECT_EQ(client.send("OPTIONS", "/t/change", "", "", {{"Origin", "null"}}).status, 200);
    EXPECT_EQ(client.send("HEAD", "/t/change", "", "", {{"Origin", "null"}}).status, 200);
}

TEST_F(FrameTest, PreflightFromLocalOriginIsAnsweredByTheFrame) {
    // What a browser sends before a cross-origin request that is not a simple one. The frame must
    // answer it without a session, since browsers send no cookie with a preflight; /t/secret below
    // covers that.
    const std::multimap<std::string, std::string> preflight = {
        {"Origin", "http://localhost:5000"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type, x-pedido"},
    };
    for (const std::string path : {"/t/echo", "/t/secret"}) {
        SCOPED_TRACE(path);
        const Reply reply = client.send("OPTIONS", path, "", "", preflight);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://localhost:5000");
        EXPECT_EQ(reply.header("Access-Control-Allow-Credentials"), "true");
        // The requested header names are echoed as they came, so a page may use a name such as
        // x-pedido without it being listed in the server.
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "content-type, x-pedido");
        const std::string methods = reply.header("Access-Control-Allow-Methods");
        // The methods are looked for one by one, so their order and the separator in the header
        // stay free.
        for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"}) {
            EXPECT_NE(methods.find(m), std::string::npos) << m << " in " << methods;
        }
        expect_cache_headers_once(reply);
    }
    EXPECT_EQ(secret_runs, 0);

    // Another origin's preflight is a plain OPTIONS answer.
    const Reply other = client.send(
        "OPTIONS", "/t/echo", "", "",
        {{"Origin", "http://192.168.0.10:5000"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.header("Allow"), "OPTIONS, POST");
    EXPECT_FALSE(other.has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(other.has_header("Access-Control-Allow-Methods"));
}

TEST_F(FrameTest, KeepAliveCarriesSeveralRequestsOnOneConnection) {
    RawConnection raw(server.port());
    // Odd numbers are GETs and even ones are POSTs with a body, all on one connection. If a body
    // were read one byte short or long, the next request would start at the wrong place and its
    // answer would not fit its number.
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        if (i % 2) {
            raw.send("GET /t/items/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        } else {
            const std::string body = "{\"n\":" + std::to_string(i) + "}";
            raw.send(
                "POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, i % 2 ? "{\"id\":" + std::to_string(i) + "}\n"
                                     : "{\"got\":{\"n\":" + std::to_string(i) + "}}\n");
        // HTTP/1.1 keeps a connection open unless told otherwise, so the header may be absent or
        // say keep-alive; just "close" is wrong here.
        EXPECT_NE(reply->header("Connection"), "close");
    }
}

// Requests sent before the previous answer arrived were dropped with the library's read
// buffer, and the connection hung until the keep-alive time-out.
TEST_F(FrameTest, PipelinedRequestsAreAnsweredInOrder) {
    const std::string get = "GET /t/items/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RawConnection raw(server.port());
    // Six requests leave in a single send. Their ends are found in different ways: no body, a
    // length of 7 for {"n":2}, a HEAD, and chunks of 3 and 4 bytes that join to {"n":4}. An
    // unknown path in the middle checks that an error page does not stop the sequence.
    raw.send(get +
             "POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Content-Length: 7\r\n\r\n{\"n\":2}"
             "HEAD /t/items/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
             "POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"n\r\n4\r\n\":4}\r\n0\r\n\r\n"
             "GET /nada HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
             "GET /t/items/6 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    struct Expected {
        int status;
        std::string body;
        // Set for the HEAD request. Its answer announces a length without sending a body, and the
        // reader would otherwise take the bytes of the following answer as that body.
        bool head = false;
    };
    const Expected expected[] = {
        {200, "{\"id\":1}\n"},
        {200, "{\"got\":{\"n\":2}}\n"},
        {200, "", true},
        {200, "{\"got\":{\"n\":4}}\n"},
        {404, ""},
        {200, "{\"id\":6}\n"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto reply = raw.read_reply(expected[i].head);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, expected[i].status);
        // The text of the 404 page is not compared here; its table entry is left empty and the
        // status is enough to keep the order of the answers in view.
        if (expected[i].status == 200) {
            EXPECT_EQ(reply->body, expected[i].body);
        }
    }

    // More than one read of the socket's worth, from a client that then closes its sending
    // side: every answer still comes, and then the end of the connection.
    RawConnection many(server.port());
    std::string batch;
    // 600 requests of 43 bytes plus their number come to about 27 KB. The number in each answer
    // shows that none was skipped, repeated or answered out of turn.
    for (int i = 0; i < 600; ++i) {
        batch += "GET /t/items/" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    many.send(batch);
    // Closes just the sending direction. The server sees the end of input while it may still have
    // requests waiting, and must answer these before it closes its own side.
    many.finish_sending();
    for (int i = 0; i < 600; ++i) {
        const auto reply = many.read_reply();
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->body, "{\"id\":" + std::to_string(i) + "}\n");
    }
    EXPECT_FALSE(many.read_reply());
}

// The library leaves some bodies in the stream (of a GET or OPTIONS, of a chunked DELETE, of
// a form without a boundary) and answers some requests before reading them whole. What it
// left was read as the next request, so a body could carry a request of its own.
TEST_F(FrameTest, ABodyLeftUnreadEndsTheConnection) {
    // The body is itself a complete request to /t/change. If the server took the unread bytes for
    // the next request, a second answer would arrive and change_runs would move, so both are
    // checked.
    const std::string smuggled = "GET /t/change HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Ends with the blank line that closes the head, as does the chunked form below. Either one
    // therefore has to be the last header of a request, directly before the body.
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n";
    char size[16];
    // Chunk sizes are written in hexadecimal: the inner request is 43 bytes long, so its chunk
    // begins with "2b".
    std::snprintf(size, sizeof size, "%zx", smuggled.size());
    const std::string chunks = "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                               smuggled + "\r\n0\r\n\r\n";
    const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    // The status is the one the request deserves by itself, so a GET with a superfluous body is
    // still a 200. What the cases share is that the body remains unread in the connection, whether
    // by method, coding, form type or an early refusal.
    const Case cases[] = {
        {"GET with a length", "GET /t/items/1" + host + length + smuggled, 200},
        {"OPTIONS with a length", "OPTIONS /t/items/1" + host + length + smuggled, 200},
        {"GET chunked", "GET /t/items/1" + host + chunks, 200},
        {"DELETE chunked", "DELETE /nada" + host + chunks, 404},
        {"form without a boundary",
         "POST /t/form" + host + "Content-Type: multipart/form-data\r\n" + length + smuggled, 200},
        {"Range the library cannot read",
         "POST /t/echo" + host + "Range: bytes=a-b\r\n" + length + smuggled, 416},
        {"path too long", "GET /" + std::string(9000, 'a') + host + length + smuggled, 414},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(server.port());
        raw.send(c.bytes);
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("Connection"), "close");
        // No second answer, just the end of the connection. Together with the Connection header
        // above, the client is told in advance and the leftover bytes are dropped.
        EXPECT_FALSE(raw.read_reply());
    }
    EXPECT_EQ(change_runs, 0);
    // Read bodies keep the connection open, chunked ones included.
    RawConnection raw(server.port());
    // Three requests in one send. The form takes the first copy of the inner request as its
    // chunked body, and DELETE /t/change takes the second by its length. The last copy stands on
    // its own and is a genuine GET.
    raw.send("POST /t/form" + host + chunks + "DELETE /t/change" + host + length + smuggled +
             smuggled);
    for (int i = 0; i < 3; ++i) {
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->status, 200) << i;
    }
    // One run for the DELETE and one for the separate GET. A count of 3 or 4 would mean that a
    // body had been run as a request too.
    EXPECT_EQ(change_runs, 2);
}

// A request without Content-Length (and without a transfer coding) has no body: bytes that
// follow the head are not read as its body. The server library used to wait for the
// connection to end and take them as the body.
TEST_F(FrameTest, PostWithoutContentLengthHasAnEmptyBody) {
    {
        RawConnection raw(server.port());
        // The seven bytes after the head look like the JSON body the client forgot to announce.
        // The handler must see an empty body, which for a JSON type is a 400, instead of waiting
        // for the client to close.
        raw.send(
            "POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n"
            "{\"a\":1}");
        auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        expect_error_page(*reply, 400);
    }
    RawConnection raw(server.port());
    // An empty form is no error, so the answer is a 200 with two empty lists. Since there was no
    // body to leave behind, the connection remains usable, unlike after an unread one.
    raw.send("POST /t/form HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto form = raw.read_reply();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->body, "{\"fields\":[],\"files\":[]}\n");
    // The connection goes on with the next request.
    raw.send("GET /t/items/5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto next = raw.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "{\"id\":5}\n");
}

// Answers of the server library itself get the frame's page with a matching length (the
// page used to follow a "Content-Length: 0" head).
TEST_F(FrameTest, BrokenRequestLineIsA400Page) {
    // A single word, a method without a target and an HTTP version that does not exist. None of
    // them gets as far as the router.
    for (const std::string line :
         {"NONSENSE\r\n\r\n", "GET\r\n\r\n", "GET /t/json HTTP/9\r\n\r\n"}) {
        SCOPED_TRACE(line);
        const auto reply = testing::raw_request(server.port(), line);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        // A length that differed from the page would make a client cut the page short or wait for
        // more.
        EXPECT_EQ(reply->header("Content-Length"), std::to_string(reply->body.size()));
        EXPECT_NE(reply->body.find("400"), std::string::npos) << reply->body;
    }
}

// Only file answers honour Range; the server library cut any answer and kept status 200.
TEST_F(FrameTest, RangeHeaderLeavesNonFileAnswersWhole) {
    // The three paths give a 200, a 404 and a 401. Honouring "bytes=2-5" would leave four bytes of
    // each body, so comparing with the plain answer shows any cut.
    for (const std::string path : {"/t/json", "/nada", "/t/secret"}) {
        SCOPED_TRACE(path);
        const Reply whole = client.get(path);
        const Reply ranged = client.get(path, {{"Range", "bytes=2-5"}});
        EXPECT_EQ(ranged.status, whole.status);
        EXPECT_EQ(ranged.body, whole.body);
        EXPECT_FALSE(ranged.has_header("Content-Range"));
    }
}

// Builds form parts without a file name, which makes them plain fields rather than files. The
// running number gives each part a name of its own.
std::vector<Client::Part> fields(int count, std::size_t size) {
    std::vector<Client::Part> parts;
    for (int i = 0; i < count; ++i) {
        parts.push_back({"campo" + std::to_string(i), std::nullopt, std::string(size, 'x')});
    }
    return parts;
}

TEST_F(FrameTest, FormLimitsOnNonFileFieldsAndPartCount) {
    struct Case {
        std::string name;
        std::vector<Client::Part> parts;
        int status;
    };
    // A file does not count towards the 500000 bytes but does count as a part. 999 fields and one
    // file of 3 MB are exactly 1000 parts and pass, while the 1000 fields and one tiny file below
    // make 1001 and are refused.
    std::vector<Client::Part> file_and_fields = fields(999, 1);
    file_and_fields.push_back({"file", "grande.bin", std::string(3000000, 'z')});
    std::vector<Client::Part> too_many_with_files = fields(1000, 1);
    too_many_with_files.push_back({"file", "a.bin", "a"});
    // The byte limit holds for a single field and not for the sum: two fields of 300000 bytes pass
    // although they hold 600000 together, while one field of 500001 is too much. The part limit is
    // 1000.
    const Case cases[] = {
        {"one field of 500000 bytes", fields(1, 500000), 200},
        {"one field of 500001 bytes", fields(1, 500001), 413},
        {"two fields of 300000 bytes", fields(2, 300000), 200},
        {"1000 parts", fields(1000, 1), 200},
        {"1001 parts", fields(1001, 1), 413},
        {"2000 parts", fields(2000, 1), 413},
        {"a 3 MB file among 1000 parts", file_and_fields, 200},
        {"1000 fields and a file", too_many_with_files, 413},
        {"three 3 MB files",
         {{"a", "a.bin", std::string(3000000, '1')},
          {"b", "b.bin", std::string(3000000, '2')},
          {"c", "c.bin", std::string(3000000, '3')}},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client fresh(server.port());
        // The session is borrowed from member because several of these bodies exceed 64 KiB, which
        // an anonymous client may not send. A new connection per case keeps a refusal from
        // affecting the next one.
        fresh.cookie() = member.cookie();
        const Reply reply = fresh.post_multipart("/t/form", c.parts);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 413) expect_error_page(reply, 413);
    }
    EXPECT_EQ(
        client.post_multipart("/t/form", {{"a", std::nullopt, "12"}, {"f", "f.txt", "345"}}).body,
        "{\"fields\":[2],\"files\":[3]}\n");
}

TEST_F(FrameTest, UrlEncodedFormLimit) {
    // Here the whole body counts, names and signs included. "a=" and 499998 characters make 500000
    // bytes and pass; one more character makes 500001 and is a 413. In a multipart form the
    // content of a field alone may reach 500000.
    EXPECT_EQ(member
                  .send("POST", "/t/form", "a=" + std::string(499998, 'x'),
                        "application/x-www-form-urlencoded")
                  .body,
              "{\"fields\":[499998],\"files\":[]}\n");
    expect_error_page(member.send("POST", "/t/form", "a=" + std::string(499999, 'x'),
                                  "application/x-www-form-urlencoded"),
                      413);
}

// A JSON string body of exactly `size` bytes.
std::string json_text_of(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST_F(FrameTest, BodiesBeyond64KiBAreReadForALoggedInUserOnly) {
    struct Case {
        std::string name;
        bool logged_in;
        std::size_t size;
        int status;
    };
    // The size includes the two quotes of the JSON string, so 65536 is exactly 64 KiB on the wire.
    // The limit itself is still accepted, and the next byte needs a session.
    const Case cases[] = {
        {"anonymous, 64 KiB", false, 65536, 200},
        {"anonymous, one byte more", false, 65537, 413},
        {"logged in, one byte past 64 KiB", true, 65537, 200},
        {"logged in, 3 MB", true, 3000000, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client fresh(server.port());
        if (c.logged_in) fresh.cookie() = member.cookie();
        const std::string body = json_text_of(c.size);
        const Reply reply = fresh.send("POST", "/t/echo", body, "application/json");
        if (c.status == 200) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.body == "{\"got\":" + body + "}\n") << reply.body.size();
        } else {
            expect_error_page(reply, 413);
            // The refused body has not been taken from the connection, so the connection cannot
            // carry a further request and has to end.
            EXPECT_EQ(reply.header("Connection"), "close");
            expect_cache_headers_once(reply);
        }
    }
    // Chunked, where no length announces it: refused once past the limit.
    const std::string head =
        "POST /t/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // 65536 bytes split into 16 chunks of 4096. The larger body needs a 17th chunk holding a
    // single byte, so the limit is passed by the running total and not by the size of any one
    // chunk.
    for (const auto& [size, status] : {std::pair{65536u, 200}, std::pair{65537u, 413}}) {
        SCOPED_TRACE("chunked " + std::to_string(size));
        const std::string body = json_text_of(size);
        std::string chunks;
        for (std::size_t at = 0; at < body.size(); at += 4096) {
            const std::string piece = body.substr(at, 4096);
            char length[16];
            std::snprintf(length, sizeof length, "%zx", piece.size());
            chunks += std::string(length) + "\r\n" + piece + "\r\n";
        }
        RawConnection raw(server.port());
        raw.send(head + chunks + "0\r\n\r\n");
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        if (status == 413) {
            expect_error_page(*reply, 413);
            // An empty result stands for the end of the connection: after the 413 page nothing
            // more is served on it.
            EXPECT_FALSE(raw.read_reply());
        }
    }
}

// The server library's default socket options let a second server listen on the same port
// and share the requests with the first.
TEST_F(FrameTest, PortInUseCannotBeBoundTwice) {
    {
        // The user lookup handed in here always answers that there is no user, which is enough
        // because this server is not meant to get as far as serving. The inner scope destroys it
        // before the first server is asked whether it still works.
        HttpServer second(sandbox.app(), router, [](const AppContext&, const std::string&) {
            return std::optional<User>();
        });
        EXPECT_FALSE(second.bind("127.0.0.1", server.port()));
    }
    EXPECT_EQ(client.get("/t/items/1").status, 200);
}

// The same rules on the system's own routes.
TEST(FrameOnRealRoutes, MethodsAllowAndSessionRefusal) {
    testing::ServerFixture f;
    struct Case {
        std::string method, path;
        int status;
        std::string allow;
    };
    // The automatic OPTIONS needs no session: /api/usuario_atual answers it with 200, while a GET
    // without a session is a 401. An empty allow means that the header is expected to be absent or
    // empty, as on the 401 and the 404.
    const Case cases[] = {
        {"GET", "/api/login", 405, "OPTIONS, POST"},
        {"GET", "/api/logout", 405, "OPTIONS, POST"},
        {"DELETE", "/api/check_auth", 405, "GET, HEAD, OPTIONS"},
        {"OPTIONS", "/api/usuario_atual", 200, "GET, HEAD, OPTIONS"},
        {"OPTIONS", "/api/upload", 200, "OPTIONS, POST"},
        {"GET", "/api/usuario_atual", 401, ""},
        {"GET", "/api/usuario_atual/", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply reply = f.client.send(c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Allow"), c.allow);
        expect_cache_headers_once(reply);
    }
    EXPECT_EQ(f.client.get("/api/usuario_atual").body, "{\"erro\":\"Acesso negado\"}\n");
}

// The staff's session cookie travels with a foreign page's form as well; it must not log
// the user out or change anything.
TEST(FrameOnRealRoutes, ForeignPageCannotUseTheSession) {
    testing::ServerFixture f;
    f.login_as("recepcao", "user");
    // The request carries the valid session cookie, so the Origin header is the reason for the
    // 403. The call after it finds the session still alive, and the same logout from a permitted
    // origin then succeeds, which shows that nothing else stood in the way.
    expect_error_page(
        f.client.send("POST", "/api/logout", "", "", {{"Origin", "http://127.0.0.1:8000"}}), 403);
    EXPECT_EQ(f.client.get("/api/check_auth").status, 200);
    EXPECT_EQ(
        f.client.send("POST", "/api/logout", "", "", {{"Origin", "http://localhost:5000"}}).body,
        "{\"msg\":\"Saiu\"}\n");
}

// A login body of 176 KB nested 88,000 deep, sent without a session, used to end the
// process; one nested 32,000 deep still fits the 64 KiB a login may send.
TEST(FrameOnRealRoutes, DeeplyNestedLoginBodyIsRefusedAndServingGoesOn) {
    testing::ServerFixture f;
    // The object around the arrays adds 13 bytes. 32000 levels make 64013 bytes, which fit into 64
    // KiB and fail on depth with a 400. 88000 levels make 176013 bytes and are refused for their
    // size with a 413, before the depth matters.
    for (const auto& [levels, status] : {std::pair{32000, 400}, std::pair{88000, 413}}) {
        SCOPED_TRACE(levels);
        const std::string body = "{\"username\":" + nested_arrays(levels) + "}";
        expect_error_page(f.client.send("POST", "/api/login", body, "application/json"), status);
        // Asked after each refusal, because a crash while handling the nesting would show here at
        // the latest. The answer "Nao logado" also confirms that no login took place.
        EXPECT_EQ(f.client.get("/api/check_auth").body, "{\"erro\":\"Nao logado\"}\n");
    }
}

// An anonymous upload announcing 1 GB used to be read whole and held in memory before its
// 401. Every answer that needs no body now comes after the headers alone (a server waiting
// for the body would give up on it and answer 400), and the connection ends with it.
TEST(FrameOnRealRoutes, AnswersThatNeedNoBodyComeBeforeAnyOfIt) {
    testing::ServerFixture f;
    f.login_as("recepcao", "user");
    // The raw connection keeps no cookies, so the session that login_as gave the fixture's client
    // is written out as a header.
    const std::string cookie = "Cookie: tavolin_session=" + *f.client.cookie() + "\r\n";
    // Announced and not sent. A server that waited for the body first could not produce the
    // expected status, as no byte of it arrives.
    const std::string gigabyte = "Content-Length: 1000000000\r\n";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=limite\r\n";
    struct Case {
        std::string name;
        std::string request_line;
        std::string headers;
        int status;
    };
    // The cases also fix the order of the checks. Without a session, an unknown path is a 404, a
    // wrong method a 405 and a foreign origin a 403, so these come before the 401. A login needs
    // no session, and there the announced length alone leads to the 413.
    const Case cases[] = {
        {"session route without a session", "POST /api/upload", multipart + gigabyte, 401},
        {"the same, chunked", "POST /api/upload", multipart + "Transfer-Encoding: chunked\r\n",
         401},
        {"session route, DELETE", "DELETE /api/usuarios/deletar/5", gigabyte, 401},
        {"unknown path", "POST /api/nada", multipart + gigabyte, 404},
        {"unknown path with a session", "POST /api/nada", cookie + gigabyte, 404},
        {"wrong method", "PUT /api/upload", multipart + gigabyte, 405},
        {"foreign page", "POST /api/upload",
         "Origin: http://127.0.0.1:8080\r\n" + multipart + gigabyte, 403},
        {"foreign page with a session", "POST /api/upload",
         "Origin: http://127.0.0.1:8080\r\n" + cookie + multipart + gigabyte, 403},
        {"login", "POST /api/login", "Content-Type: application/json\r\n" + gigabyte, 413},
        {"login, one byte past 64 KiB", "POST /api/login",
         "Content-Type: application/json\r\nContent-Length: 65537\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(f.server.port());
        // The last line break closes the head, and nothing is sent after it.
        raw.send(c.request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n");
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // The missing session is reported in JSON, which pages of the program can read, while the
        // other refusals are HTML pages.
        if (c.status == 401) {
            EXPECT_EQ(reply->body, "{\"erro\":\"Acesso negado\"}\n");
        } else {
            expect_error_page(*reply, c.status);
        }
        expect_cache_headers_once(*reply);
        // The announced body may still be on its way, so the connection cannot be reused; the
        // client is told so and then sees it end.
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_FALSE(raw.read_reply());
    }
    // The session and the server are as before.
    EXPECT_EQ(f.client.get("/api/check_auth").status, 200);
}

// The server library keeps every header line it reads: an anonymous request of endless
// headers filled the memory before any check ran.
TEST(FrameOnRealRoutes, ARequestHeadPast64KiBEndsTheConnection) {
    testing::ServerFixture f;
    f.login_as("recepcao", "user");
    const std::string line = "X-Preenche: " + std::string(88, 'a') + "\r\n";  // 100 bytes
    // 600 lines are about 60 KB and stay below the limit, so the request gets its ordinary 401.
    // 2000 lines are about 200 KB, and the answer is a 400 about the head itself, without reaching
    // the session check.
    for (const auto& [lines, status] : {std::pair{600, 401}, std::pair{2000, 400}}) {
        SCOPED_TRACE(lines);
        std::string head =
            "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: 1000000000\r\n";
        for (int i = 0; i < lines; ++i) head += line;
        RawConnection raw(f.server.port());
        // The closing blank line is sent in both cases, so the larger head is complete too. It is
        // refused for its size and not for being unfinished.
        raw.send(head + "\r\n");
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_FALSE(raw.read_reply());
    }
    EXPECT_EQ(f.client.get("/api/check_auth").status, 200);
}

// A client that asks before sending its body was invited to send it ("100 Continue") even
// when the answer needed none; a logged-in one is still invited.
TEST(FrameOnRealRoutes, AnEarlyAnswerComesInPlaceOfTheInvitationToSendTheBody) {
    testing::ServerFixture f;
    const std::string ask =
        "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Expect: 100-continue\r\nContent-Type: application/octet-stream\r\n";
    {
        RawConnection raw(f.server.port());
        raw.send(ask + "Content-Length: 1000000000\r\n\r\n");
        // The first answer on the connection is what counts. An invitation would arrive as a reply
        // with status 100 ahead of the 401 and fail the check below.
        const auto reply = raw.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(reply->body, "{\"erro\":\"Acesso negado\"}\n");
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_FALSE(raw.read_reply());
    }
    f.login_as("recepcao", "user");
    RawConnection raw(f.server.port());
    // With a session the exchange has two steps: the head alone brings the 100, and after the two
    // announced bytes are sent the real answer follows. A GET is used because /api/check_auth
    // answers 200 whatever the body says.
    raw.send(
        "GET /api/check_auth HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
        "Cookie: tavolin_session=" +
        *f.client.cookie() + "\r\nContent-Length: 2\r\n\r\n");
    const auto invited = raw.read_reply();
    ASSERT_TRUE(invited);
    EXPECT_EQ(invited->status, 100);
    raw.send("{}");
    const auto reply = raw.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// A login may send 64 KiB; the frame refuses more before the handler runs.
TEST(FrameOnRealRoutes, LoginTakesABodyOfAtMost64KiB) {
    testing::ServerFixture f;
    add_user(f.sandbox.db(), "ana", "user", "pw-ana");
    const std::string fields = R"({"username":"ana","password":"pw-ana","extra":")";
    for (const auto& [size, status] : {std::pair{65536u, 200}, std::pair{65537u, 413}}) {
        SCOPED_TRACE(size);
        Client fresh(f.server.port());
        // The filler makes up the exact size. The opening text has 47 bytes and the closing quote
        // and brace 2, so a body of 65536 bytes needs 65487 filling characters.
        const std::string body = fields + std::string(size - fields.size() - 2, 'x') + "\"}";
        ASSERT_EQ(body.size(), size);
        const Reply reply = fresh.send("POST", "/api/login", body, "application/json");
        if (status == 200) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.json()["msg"], "Logado");
            EXPECT_EQ(fresh.get("/api/check_auth").status, 200);
        } else {
            expect_error_page(reply, 413);
            // Name and password are right in both cases, so the missing cookie shows that the
            // login handler did not run for the larger body.
            EXPECT_FALSE(fresh.cookie());
        }
    }
}

// With a live session the size of a whole request stays unlimited.
TEST(FrameOnRealRoutes, LoggedInUploadFarPast64KiBIsReadWhole) {
    testing::ServerFixture f;
    f.login_as("recepcao", "user");
    std::string content(20000000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, so the file contains
    // zero bytes, line breaks and bytes above 127. Any handling of the upload as text, or a cut at
    // a zero byte, would change the stored copy.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const Reply reply = f.client.post_multipart("/api/upload", {{"file", "grande.bin", content}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The server chooses the name of the stored file and returns it under "arquivo", so the test
    // has to take it from the answer to find the file.
    const std::string stored = reply.json()["arquivo"];
    EXPECT_TRUE(testing::read_file(f.sandbox.app().folders.upload_folder / stored) == content);
}

// The session's user is looked up before the body is read; an error there is the frame's
// 500 page like any other, never the server library's answer naming it.
TEST(FrameErrors, AnErrorWhileCheckingTheSessionIsThePlain500Page) {
    Sandbox sandbox;
    Router router;
    router.add("GET", "/t/secret", named("secret"), Access::Session);
    router.add("POST", "/t/echo", [](Request& req) { return json_reply(req.json()); });
    router.add("GET", "/t/who", [](Request& req) {
        return json_reply(Json{{"logged_in", req.current_user().has_value()}});
    });
    // The third argument replaces the lookup of the session's user by one that throws. The three
    // routes then reach that lookup from three places: the session check, the size limit for
    // bodies and the handler.
    TestServer server(sandbox.app(), &router,
                      [](const AppContext&, const std::string&) -> std::optional<User> {
                          throw std::runtime_error("leitura do usuario falhou");
                      });
    const SessionSigner signer(sandbox.app().settings.session_key);
    Client client(server.port());
    // Signed with the sandbox's own key and the present time, so the cookie is accepted and the
    // user lookup is reached. With a bad signature the request would count as anonymous and the
    // exception would not arise.
    client.cookie() = signer.sign(Json{{"_user_id", "7"}, {"_session_id", "s7"}},
                                  std::chrono::system_clock::now());
    struct Case {
        std::string method, path, body;
    };
    const Case cases[] = {
        {"GET", "/t/secret", ""},          // session route: checked before any body
        {"POST", "/t/echo", "{\"a\":1}"},  // a body without a known user is limited
        {"GET", "/t/who", ""},             // the handler asks for the user itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        ::testing::internal::CaptureStderr();
        const Reply reply = client.send(c.method, c.path, c.body, "application/json");
        const std::string err = ::testing::internal::GetCapturedStderr();
        expect_error_page(reply, 500);
        expect_cache_headers_once(reply);
        // Header and body are both searched, since the exception's text must not reach the client
        // by either way. The checks below require the text and the path on stderr instead.
        EXPECT_FALSE(reply.has_header("EXCEPTION_WHAT"));
        EXPECT_EQ(reply.body.find("leitura"), std::string::npos) << reply.body;
        EXPECT_NE(err.find("leitura do usuario falhou"), std::string::npos) << err;
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
    }
    // Without a session the loader is never asked.
    Client anonymous(server.port());
    // The lookup of this server throws whenever it is called, so a plain "false" and a 401 instead
    // of a 500 are the proof that it was not called.
    EXPECT_EQ(anonymous.get("/t/who").body, "{\"logged_in\":false}\n");
    EXPECT_EQ(anonymous.get("/t/secret").status, 401);
}

// A stored end of a session without its key cannot be read: the ended-session lookup raised
// an error that left the frame, and the server library named it in an EXCEPTION_WHAT header.
TEST(FrameErrors, AnErrorOfTheEndedSessionLookupNeverLeavesTheFrame) {
    Sandbox sandbox;
    {
        // The row is committed and the connection closed by the end of this block, before the
        // server starts, so the first request already meets it.
        Connection conn = sandbox.db().conectar(false);
        conn.execute("INSERT INTO sessoes_encerradas (sessao, esquecer_apos) VALUES (NULL, ?)",
                     {std::int64_t{99999999999}});
        conn.commit();
    }
    Router router;
    router.add("GET", "/t/who", [](Request& req) {
        return json_reply(Json{{"logged_in", req.current_user().has_value()}});
    });
    TestServer server(sandbox.app(), &router);
    Client client(server.port());
    client.cookie() =
        SessionSigner(sandbox.app().settings.session_key)
            .sign(Json{{"_user_id", "1"}, {"_session_id", "s1"}}, std::chrono::system_clock::now());
    // Asked twice because the first failure must not leave a state behind in which the second
    // request slips past the frame's error handling.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ::testing::internal::CaptureStderr();
        const Reply reply = client.get("/t/who");
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(reply.has_header("EXCEPTION_WHAT"));
        // A lookup that skips such a row finds the session live.
        if (reply.status == 500) {
            expect_error_page(reply, 500);
            expect_cache_headers_once(reply);
        } else {
            EXPECT_EQ(reply.body, "{\"logged_in\":true}\n");
        }
    }
    // A new client has no cookie and so no session to look up; it gets its ordinary answer
    // whatever the row does to the others.
    EXPECT_EQ(Client(server.port()).get("/t/who").body, "{\"logged_in\":false}\n");
}

}  // namespace
}  // namespace tavolin
