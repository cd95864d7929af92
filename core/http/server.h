#pragma once
// The HTTP server that carries the frame: one worker thread per connection, the signed
// session cookie, cross-origin rules, cache headers and the plain error pages.

#include <memory>
#include <optional>
#include <string>

#include "core/http/http.h"
#include "core/http/router.h"
#include "core/sessions/session_cookie.h"

namespace httplib {
class Server;
struct Response;
}

namespace tavolin {

// Sets the three cache headers on every answer, replacing earlier values.
void add_header(Response& res);

// 401 {"erro": "Acesso negado"}: the answer to a session-required route without a user.
Response login_error();

class HttpServer {
  public:
    HttpServer(AppContext& app, const Router& router, Request::UserLoader loader);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `host`:`port`; false when the port cannot be taken.
    bool bind(const std::string& host, int port);
    // Binds an ephemeral port and returns it (tests), or -1.
    int bind_to_any_port(const std::string& host);
    // Serves until stop(); returns false when it could not listen.
    bool listen_after_bind();
    void stop();

  private:
    // Reads the request's session from its cookie, an ended one counting as none.
    void read_session(struct Settled& settled) const;
    // The answer that needs no body (an unknown path or method, OPTIONS, a foreign page's
    // change, no user where one is needed, a body too long), or nothing.
    std::optional<Response> answer_before_body(Settled& settled) const;
    // Settles the request from its line and headers; true, with the answer made in `out`,
    // when it needs no body.
    bool settle_before_body(const httplib::Request& req, httplib::Response& out) const;
    void handle(struct RawExchange&& exchange);
    // Adds the frame's headers and the session cookie to `res` and hands it to the library.
    void finish(Settled& settled, Response&& res, httplib::Response& out) const;
    void widen_backlog();

    AppContext& app_;
    const Router& router_;
    Request::UserLoader loader_;
    SessionSigner signer_;
    std::unique_ptr<httplib::Server> server_;
    int listen_fd_ = -1;
};

}  // namespace tavolin
