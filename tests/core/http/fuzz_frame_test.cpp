// Random and hostile requests against the frame with the routes of the core and the
// registries: every request must get an answer (or, when it was cut short, at least a
// closed connection) and the server must go on answering afterwards. The seed is fixed, so
// a failure names the case that caused it and repeats.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/admin/routes.h"
#include "registries/routes.h"
#include "tests/support/raw_http.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

using testing::RawConnection;
using testing::Reply;

class Fuzzer {
  public:
    explicit Fuzzer(std::uint32_t seed) : rng_(seed) {}

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(number(0, static_cast<int>(items.size()) - 1))];
    }

    std::string bytes(int length, bool printable) {
        std::string out;
        for (int i = 0; i < length; ++i) {
            out += static_cast<char>(printable ? number(0x20, 0x7e) : number(0, 255));
        }
        return out;
    }

    std::string json(int depth) {
        const int kind = depth <= 0 ? number(0, 5) : number(0, 7);
        switch (kind) {
            case 0:
                return "null";
            case 1:
                return chance(0.5) ? "true" : "false";
            case 2:
                return pick<std::string>({"0", "-1", "7", "9223372036854775807",
                                          "18446744073709551616", "-9223372036854775809", "1e400",
                                          "-0.0", "1.5", "1e308",
                                          "123456789012345678901234567890"});
            case 3:
                return "\"" +
                       pick<std::string>({"", "admin", "2026-12-26", "abc", "\\u0000", "\\ud800",
                                          "\xC3\xA7", "12,50", "../x"}) +
                       "\"";
            case 4:
                return "\"" + bytes(number(0, 40), true) + "\"";
            case 5:
                return std::to_string(number(-100000, 100000));
            case 6: {
                std::string out = "[";
                for (int i = number(0, 4); i > 0; --i) out += json(depth - 1) + (i > 1 ? "," : "");
                return out + "]";
            }
            default: {
                std::string out = "{";
                for (int i = number(0, 5); i > 0; --i) {
                    out += "\"" + pick(keys_) + "\":" + json(depth - 1) + (i > 1 ? "," : "");
                }
                return out + "}";
            }
        }
    }

    std::string json_body() {
        switch (number(0, 6)) {
            case 0:  // deep, around the bound and far beyond it
            case 1: {
                const int levels = chance(0.5) ? number(505, 520) : number(90000, 120000);
                // Arrays, objects, or the two in turn.
                const int mix = number(0, 2);
                std::string text;
                std::string closing;
                for (int i = 0; i < levels; ++i) {
                    const bool object = mix == 1 || (mix == 2 && i % 2 == 0);
                    text += object ? "{\"a\":" : "[";
                    closing += object ? '}' : ']';
                }
                // Mostly well-formed: a value that parses is the one that gets copied.
                if (chance(0.8)) text += "1" + std::string(closing.rbegin(), closing.rend());
                return text;
            }
            case 2:  // cut anywhere
            {
                const std::string whole = json(4);
                return whole.substr(
                    0, static_cast<std::size_t>(number(0, static_cast<int>(whole.size()))));
            }
            case 3:
                return bytes(number(0, 200), false);
            default:
                return json(number(1, 5));
        }
    }

    struct Target {
        std::string method;
        std::string path;
    };

    // Mostly a route as registered, so that bodies reach the handlers; sometimes another
    // method and a path bent out of shape.
    Target target() {
        static const std::vector<Target> routes = {
            {"GET", "/"},
            {"POST", "/api/login"},
            {"POST", "/api/logout"},
            {"GET", "/api/check_auth"},
            {"GET", "/api/usuario_atual"},
            {"GET", "/api/usuarios"},
            {"POST", "/api/usuarios/salvar"},
            {"DELETE", "/api/usuarios/deletar/999"},
            {"POST", "/api/mudar_senha"},
            {"POST", "/api/upload"},
            {"GET", "/uploads/x.txt"},
            {"GET", "/static/app.js"},
            {"GET", "/api/exportar/pacientes"},
            {"GET", "/api/exportar/caixa"},
            {"GET", "/api/config"},
            {"GET", "/api/config/publico"},
            {"POST", "/api/config/salvar"},
            {"GET", "/api/profissionais"},
            {"POST", "/api/profissionais/salvar"},
            {"GET", "/api/profissionais/publico"},
            {"DELETE", "/api/profissionais/deletar/1"},
            {"POST", "/api/convenios/salvar"},
            {"POST", "/api/auxiliares/salas/salvar"},
            {"GET", "/api/auxiliares/especialidades"},
            {"DELETE", "/api/auxiliares/convenios/deletar/1"},
            {"POST", "/api/procedimentos/salvar_completo"},
            {"GET", "/api/procedimentos/detalhes/1"},
            {"POST", "/api/matriz_precos/salvar"},
            {"POST", "/api/modelos/salvar"},
            {"GET", "/api/debug/paciente/1"},
        };
        Target out = pick(routes);
        if (chance(0.3)) out.method = method();
        switch (number(0, 9)) {
            case 0:
                out.path += "/" + bytes(number(0, 10), true);
                break;
            case 1:
                out.path += pick<std::string>({"%00", "%ZZ", "%", "%2e%2e%2f", "/..%2f..", "%C3%28",
                                               "?a=1&a=2&=&&b", "?" + std::string(3000, 'q'), "#x",
                                               "//", "/./"});
                break;
            case 2:
                out.path = "/" + std::string(static_cast<std::size_t>(number(8000, 9000)), 'a');
                break;
            case 3:
                out.path = pick<std::string>({"*", "http://127.0.0.1/api/check_auth", "api", "",
                                              "/\xff\xfe", "/uploads/..\\..\\x", "/static/%2e%2e"});
                break;
            default:
                break;
        }
        return out;
    }

    std::string method() {
        if (chance(0.1)) {
            return pick<std::string>({"get", "BREW", "", "G\tET", "POST ", "CONNECT", "TRACE",
                                      bytes(number(1, 12), true)});
        }
        return pick<std::string>(
            {"GET", "POST", "POST", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"});
    }

    std::string cookie(const std::string& real) {
        switch (number(0, 9)) {
            case 0:
            case 8:
            case 9:
                return real;
            case 1:  // the real value with one character changed
            {
                std::string forged = real;
                forged[static_cast<std::size_t>(number(0, static_cast<int>(forged.size()) - 1))] ^=
                    1;
                return forged;
            }
            case 2:
                return real.substr(0, real.rfind('.') + 1) + bytes(43, true);
            case 3:
                return "\"" + real + "\"";
            case 4:
                return std::string(static_cast<std::size_t>(number(0, 20000)), '.');
            case 5:
                return "eyJfdXNlcl9pZCI6IjEifQ." + bytes(number(0, 30), true) + "." +
                       bytes(number(0, 60), true);
            default:
                return bytes(number(0, 300), true);
        }
    }

    std::string multipart(std::string& content_type) {
        const std::string boundary =
            pick<std::string>({"limite", "", std::string(200, 'b'), "a b", "--", "\"quoted\"",
                               "x;y=z", "é", bytes(number(1, 70), true)});
        content_type =
            chance(0.2) ? "multipart/form-data" : "multipart/form-data; boundary=" + boundary;
        const std::string used = chance(0.8) ? boundary : bytes(8, true);
        std::string body;
        const int parts = chance(0.05) ? number(1000, 1100) : number(0, 6);
        for (int i = 0; i < parts; ++i) {
            body += "--" + used + "\r\nContent-Disposition: form-data; name=\"" +
                    pick<std::string>({"file", "campo", "", "\"", "a\r\nb"}) + "\"";
            if (chance(0.6)) {
                body += "; filename=\"" +
                        pick<std::string>(
                            {"a.txt", "../../x.txt", "..\\x.txt", std::string("nul\0x.txt", 9), "",
                             ".", "..", "/etc/passwd", "ção.pdf", std::string(5000, 'n') + ".txt",
                             "a\"b.txt", bytes(number(0, 30), false)}) +
                        "\"";
            }
            body += "\r\n";
            if (chance(0.5)) body += "Content-Type: " + bytes(number(0, 30), true) + "\r\n";
            body += "\r\n" + bytes(number(0, 300), false) + "\r\n";
        }
        if (chance(0.8)) body += "--" + used + "--\r\n";
        return body;
    }

    enum class Framing {
        exact,      // the body ends where its length or last chunk says
        loose,      // no length, or two: what follows may be read as another request
        cut_short,  // the body announced never arrives whole
    };

    // Adds a body and its framing headers to `head`.
    Framing add_body(std::string& head, std::string body) {
        switch (number(0, 9)) {
            case 0:  // declared longer than sent
                head += "Content-Length: " +
                        std::to_string(body.size() + static_cast<std::size_t>(number(1, 100000))) +
                        "\r\n\r\n" + body;
                return Framing::cut_short;
            case 1:  // unreadable lengths
                head += "Content-Length: " +
                        pick<std::string>(
                            {"-1", "abc", "", "99999999999999999999999", "1 2", "0x10", "+5"}) +
                        "\r\n\r\n" + body;
                return Framing::cut_short;
            case 2:  // two lengths
                head += "Content-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Length: 3\r\n\r\n" + body;
                return Framing::loose;
            case 3:
            case 4: {  // chunked, well-formed or not
                head += "Transfer-Encoding: chunked\r\n\r\n";
                std::size_t at = 0;
                while (at < body.size()) {
                    const std::size_t size = std::min<std::size_t>(
                        body.size() - at, static_cast<std::size_t>(number(1, 64)));
                    char hex[32];
                    std::snprintf(hex, sizeof hex, "%zx", size);
                    head += std::string(hex) + (chance(0.1) ? ";ext=1" : "") + "\r\n" +
                            body.substr(at, size) + "\r\n";
                    at += size;
                }
                const bool broken = chance(0.3);
                if (broken) {
                    head += pick<std::string>(
                        {"zz\r\n", "ffffffffffffffffff\r\n", "-1\r\n", "5\r\nab", "", "0\r\n"});
                } else {
                    head += chance(0.2) ? "0\r\nX-Trailer: 1\r\n\r\n" : "0\r\n\r\n";
                }
                return broken ? Framing::cut_short : Framing::exact;
            }
            case 5:  // no framing at all
                head += "\r\n" + body;
                return Framing::loose;
            default:
                head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                return Framing::exact;
        }
    }

    struct Case {
        std::string bytes;
        bool complete = true;  // an answer must come
        bool framed = false;   // a request sent right after it must be answered too
        bool head = false;
    };

    Case request(const std::string& real_cookie) {
        Case c;
        const Target t = target();
        c.head = t.method == "HEAD";
        // HTTP/1.0 closes after the answer.
        const std::string version =
            chance(0.05) ? pick<std::string>({"HTTP/1.0", "HTTP/2", "HTTP/1.1x", ""}) : "HTTP/1.1";
        std::string head = t.method + " " + t.path + " " + version +
                           "\r\nHost: " + (chance(0.9) ? "127.0.0.1" : bytes(number(0, 40), true)) +
                           "\r\n";
        if (chance(0.7)) head += "Cookie: tavolin_session=" + cookie(real_cookie) + "\r\n";
        if (chance(0.1)) head += "Cookie: a=1; tavolin_session=; ;;=;" + bytes(20, true) + "\r\n";
        if (chance(0.2)) {
            head +=
                "Origin: " +
                pick<std::string>({"http://127.0.0.1:5000", "null", "http://127.0.0.1:8080", ""}) +
                "\r\n";
        }
        if (chance(0.05)) {  // header flood
            const int count = number(500, 3000);
            for (int i = 0; i < count; ++i)
                head += "X-F" + std::to_string(i) + ": " + bytes(40, true) + "\r\n";
        }
        if (chance(0.05))
            head += "X-Long: " + std::string(static_cast<std::size_t>(number(9000, 70000)), 'l') +
                    "\r\n";
        if (chance(0.05)) head += bytes(number(1, 50), false) + "\r\n";
        if (chance(0.1))
            head += "Range: " +
                    pick<std::string>({"bytes=0-", "bytes=-0", "bytes=9-1", "bytes=a-b",
                                       "bytes=0-1,2-3", "bytes=99999999999999999999-"}) +
                    "\r\n";
        const bool expect_continue = chance(0.05);
        if (expect_continue) head += "Expect: 100-continue\r\n";
        if (chance(0.1)) head += "Accept-Encoding: gzip, br\r\n";

        std::string content_type;
        std::string body;
        switch (number(0, 5)) {
            case 0:
                body = multipart(content_type);
                break;
            case 1:
                content_type = "application/x-www-form-urlencoded";
                body = chance(0.1) ? std::string(600000, 'a') : "a=1&%ZZ=%&b=" + bytes(20, true);
                break;
            case 2:
                content_type = pick<std::string>({"text/plain", "", "application/json;;;",
                                                  "application/+json", bytes(20, true)});
                body = json_body();
                break;
            default:
                content_type =
                    pick<std::string>({"application/json", "application/json; charset=utf-8",
                                       "application/vnd.x+json"});
                body = json_body();
                break;
        }
        if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
        const Framing framing = add_body(head, std::move(body));
        c.complete = framing != Framing::cut_short;
        c.framed = framing == Framing::exact && !expect_continue && version == "HTTP/1.1";
        c.bytes = std::move(head);
        return c;
    }

  private:
    std::mt19937 rng_;
    const std::vector<std::string> keys_ = {"username",
                                            "password",
                                            "nome",
                                            "id",
                                            "role",
                                            "permissoes",
                                            "antiga",
                                            "nova",
                                            "valor",
                                            "cpf",
                                            "tipo",
                                            "crm",
                                            "comissao",
                                            "endereco",
                                            "dados_bancarios",
                                            "disponibilidade",
                                            "procedimento",
                                            "precos",
                                            "titulo",
                                            "conteudo",
                                            "",
                                            "\u00e7"};
};

constexpr const char* kProbe = "GET /api/check_auth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

bool server_answers(int port) {
    RawConnection probe(port);
    probe.send(kProbe);
    const auto reply = probe.read_reply();
    return reply && reply->status == 401;
}

TEST(FrameFuzz, EveryRequestIsAnsweredAndTheServerStaysUp) {
    testing::Sandbox sandbox;
    Router router;
    core::register_routes(router);
    registries::register_routes(router);
    testing::TestServer server(sandbox.app(), &router);
    testing::add_user(sandbox.db(), "recepcao", "user", "senha-fuzz");
    testing::Client login(server.port());
    login.login("recepcao", "senha-fuzz");
    const std::string cookie = login.cookie().value();

    Fuzzer fuzz(20261226);
    constexpr int kRequests = 1500;
    for (int i = 0; i < kRequests; ++i) {
        const Fuzzer::Case c = fuzz.request(cookie);
        SCOPED_TRACE("request " + std::to_string(i) + ": " + c.bytes.substr(0, 300));
        RawConnection connection(server.port());
        try {
            // A probe pipelined behind the request checks that the server found where the
            // request ends.
            connection.send(c.bytes + (c.framed ? kProbe : ""));
            // Nothing more comes: a request cut short ends here instead of at a time-out.
            connection.finish_sending();
        } catch (const std::runtime_error&) {
            // The server answered and closed before reading everything.
        }
        const std::optional<Reply> reply = connection.read_reply(c.head);
        if (c.complete) {
            ASSERT_TRUE(reply) << "no answer";
        }
        if (reply) {
            EXPECT_GE(reply->status, 100);
            EXPECT_LT(reply->status, 600);
            if (c.framed && reply->header("Connection") != "close") {
                const auto probe = connection.read_reply();
                ASSERT_TRUE(probe) << "no answer to the request that followed";
                EXPECT_EQ(probe->status, 401) << "after an answer " << reply->status;
            }
        }
        ASSERT_TRUE(server_answers(server.port())) << "the server stopped answering";
    }
}

}  // namespace
}  // namespace tavolin
