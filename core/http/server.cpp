#include "core/http/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <thread>
#include <utility>

#include "core/http/keep_alive_server.h"
#include "core/http/multipart.h"
#include "core/system/console.h"
#include "core/system/threads.h"
#include "core/text/text.h"

namespace tavolin {

namespace {

constexpr const char* kCookieName = "tavolin_session";
constexpr std::chrono::seconds kSessionLifetime{365LL * 24 * 3600};
// The most body bytes read from a request without a logged-in user.
constexpr std::size_t kBodyLimitWithoutUser = 64 * 1024;

// A thread for every connection; shutdown waits for the running ones to end.
class ThreadPerConnection : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override {
        connections_.start("conexão HTTP", std::move(fn));
    }
    void shutdown() override { connections_.wait(); }

  private:
    ThreadGroup connections_;
};
std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
    for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
        std::string_view rest = it->second;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view item = rest.substr(0, semi);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            auto eq = item.find('=');
            if (eq != std::string_view::npos && item.substr(0, eq) == name) {
                std::string_view value = item.substr(eq + 1);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                return std::string(value);
            }
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    return std::nullopt;
}

// A request has a body only with Content-Length or a transfer coding (RFC 9112, 6.3).
bool has_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

std::string join(const std::set<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

struct ByteRange {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};

std::optional<std::size_t> digits_value(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// The one range of a "bytes=" Range header. Nothing when the header is absent, unreadable or
// asks for several ranges (the whole body is sent then); `unsatisfiable` when the range lies
// beyond a body of `size` bytes.
std::optional<ByteRange> requested_range(std::string_view header, std::size_t size,
                                         bool& unsatisfiable) {
    unsatisfiable = false;
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix)) return std::nullopt;
    header.remove_prefix(prefix.size());
    const auto dash = header.find('-');
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view from = header.substr(0, dash);
    const std::string_view to = header.substr(dash + 1);
    if (from.empty()) {  // the last n bytes
        auto count = digits_value(to);
        if (!count) return std::nullopt;
        if (*count == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        return ByteRange{size > *count ? size - *count : 0, size - 1};
    }
    auto first = digits_value(from);
    auto last = to.empty() ? std::optional<std::size_t>(size - 1) : digits_value(to);
    if (!first || !last || (!to.empty() && *last < *first)) return std::nullopt;
    if (*first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{*first, std::min(*last, size - 1)};
}

// Whether the announced Content-Length passes `limit` (an unreadable one does).
bool announces_more_than(const httplib::Request& req, std::size_t limit) {
    if (!req.has_header("Content-Length")) return false;
    const auto length = digits_value(req.get_header_value("Content-Length"));
    return !length || *length > limit;
}

std::string header_value(const Response& res, std::string_view name) {
    for (const auto& [key, value] : res.headers) {
        if (ascii_iequals(key, name)) return value;
    }
    return "";
}

// Cuts a file answer (the one that offers Accept-Ranges) to the one byte range the request
// asks for: 206 with the slice, or 416 when the range lies beyond the end. Several ranges, an
// unreadable header or an If-Range that no longer names the ETag get the whole file.
void apply_byte_range(const httplib::Request& hreq, Response& res) {
    const std::string header = hreq.get_header_value("Range");
    if (header.empty() || res.status != 200 || header_value(res, "Accept-Ranges") != "bytes") {
        return;
    }
    const std::string if_range = hreq.get_header_value("If-Range");
    if (!if_range.empty() && if_range != header_value(res, "ETag")) return;
    const std::size_t size = res.body.size();
    bool unsatisfiable = false;
    const auto range = requested_range(header, size, unsatisfiable);
    if (unsatisfiable) {
        res = error_page(416);
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
    } else if (range) {
        res.body = res.body.substr(range->first, range->last - range->first + 1);
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->last) + "/" +
                                            std::to_string(size));
    }
}

// Reads a multipart body as plain bytes: the library parses a body it sees as multipart
// itself, but its parts do not tell a missing filename from an empty one. The request is
// the library's own non-const object, handed to us as const.
bool read_raw_body(const httplib::Request& req, const httplib::ContentReader& reader,
                   const httplib::ContentReceiver& receiver) {
    struct TypeSwap {
        std::string& type;
        std::string multipart_type;
        ~TypeSwap() { type = std::move(multipart_type); }
    };
    std::string& type = const_cast<httplib::Request&>(req).headers.find("Content-Type")->second;
    TypeSwap swap{type, std::exchange(type, "application/octet-stream")};
    return reader(receiver);
}

// Ends the connection after `res`: what follows in the stream may be the rest of a body the
// library did not read (it reads none for GET, HEAD and OPTIONS), never a request.
void end_connection(httplib::Response& res) { res.set_header("Connection", "close"); }

bool is_allowed_origin(std::string_view origin_key) {
    return origin_key == "http://localhost:5000" || origin_key == "http://127.0.0.1:5000";
}

// A page of another web server on this computer or the network must not change anything
// with the staff's cookie. Clients that send no Origin (the desktop window, other programs)
// and the program's own pages, also reached by the clinic's network address, go on.
bool is_foreign_change(const httplib::Request& req) {
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return false;
    if (!req.has_header("Origin")) return false;
    const std::string origin_key = ascii_lower(req.get_header_value("Origin"));
    return !is_allowed_origin(origin_key) &&
           origin_key != ascii_lower("http://" + req.get_header_value("Host"));
}

// Sends a body of pieces one piece at a time.
class PiecesProvider {
  public:
    explicit PiecesProvider(std::vector<std::string> pieces)
        : pieces_(std::make_shared<std::vector<std::string>>(std::move(pieces))) {}

    bool operator()(std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The library asks from where the last write ended.
        while (offset >= start_ + (*pieces_)[index_].size()) {
            start_ += (*pieces_)[index_].size();
            ++index_;
        }
        const std::string& piece = (*pieces_)[index_];
        return sink.write(piece.data() + (offset - start_), piece.size() - (offset - start_));
    }

  private:
    std::shared_ptr<std::vector<std::string>> pieces_;
    std::size_t index_ = 0;
    std::size_t start_ = 0;  // offset of the first byte of pieces_[index_]
};

// Moves the body into the library's answer: a body in pieces goes out piece by piece, any
// other is handed over without a copy.
void hand_over_body(Response&& res, httplib::Response& out) {
    out.headers.erase("Content-Type");
    std::size_t length = 0;
    for (const std::string& piece : res.body_pieces) length += piece.size();
    if (length > 0) {
        out.set_content_provider(length, res.content_type,
                                 PiecesProvider(std::move(res.body_pieces)));
    } else {
        out.body = std::move(res.body);
        out.set_header("Content-Type", res.content_type);
    }
}

void report_error(const httplib::Request& req, const std::exception_ptr& error) {
    std::cerr << "Exception on " + req.path + " [" + req.method + "]\n" << std::flush;
    print_error_trace(error);
}

// Runs `make` for the answer; an error it raises becomes the plain page of its status (500
// when it is not the frame's own), written to standard error in that case.
template <typename Make>
auto answer_guarded(const httplib::Request& req, Make&& make) -> decltype(make()) {
    try {
        return make();
    } catch (const HttpError& error) {
        return error_page(error.status());
    } catch (...) {
        report_error(req, std::current_exception());
        return error_page(500);
    }
}

}  // namespace

// What the frame settles from the request line and headers, before any byte of the body.
struct Settled {
    Settled(const httplib::Request& request, const AppContext& app, const UserLoader& loader)
        : req(request), user(app, session, loader) {}

    const httplib::Request& req;
    bool has_cookie = false;
    Session session;
    SessionUser user;
    RouteMatch match;
    // The most body bytes to read; none for a logged-in user.
    std::optional<std::size_t> body_limit;
};

namespace {

// The request of this connection's thread that the frame is serving: settled before its
// body is read, answered after.
thread_local std::optional<Settled> settled_here;

Settled& settled_for(const httplib::Request& req) {
    if (!settled_here || &settled_here->req != &req) {
        throw std::logic_error("request reached its handler unsettled");
    }
    return *settled_here;
}

}  // namespace

struct RawExchange {
    Settled& settled;
    httplib::Response& res;
    std::string body;
    std::optional<Form> form;
    std::optional<HttpError> form_error;
};

void add_header(Response& res) {
    res.set_header("Cache-Control", "public, max-age=0");
    res.set_header("Pragma", "no-cache");
    res.set_header("Expires", "0");
}

Response login_error() { return erro_reply("Acesso negado", 401); }

HttpServer::HttpServer(AppContext& app, const Router& router, Request::UserLoader loader)
    : app_(app),
      router_(router),
      loader_(std::move(loader)),
      signer_(app.settings.session_key),
      server_(std::make_unique<KeepAliveServer>()) {
    server_->new_task_queue = [] { return new ThreadPerConnection(); };
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(5);
    server_->set_address_family(AF_INET);
    // Address reuse only: with the library's default SO_REUSEPORT a second copy of the
    // program would listen on the same port too and take part of the requests.
    server_->set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_fd_ = sock;
    });

    // Route, method, origin and session are settled before the body is read: an answer that
    // needs no body goes out at once, and the body announced is left unread.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!settle_before_body(req, res)) return httplib::Server::HandlerResponse::Unhandled;
        if (has_body(req)) end_connection(res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // A client that asks before sending its body gets the early answer instead of the
    // invitation to send it.
    server_->set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            if (!settle_before_body(req, res)) return 100;
            end_connection(res);
            // The library writes no length of its own on this path.
            res.set_header("Content-Length", std::to_string(res.body.size()));
            return res.status;
        });
    auto plain = [this](const httplib::Request& req, httplib::Response& res) {
        handle(RawExchange{settled_for(req), res, req.body, std::nullopt, std::nullopt});
        if (has_body(req)) end_connection(res);
    };
    auto with_reader = [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        RawExchange exchange{settled_for(req), res, {}, std::nullopt, std::nullopt};
        std::size_t received = 0;
        bool too_large = false;
        const auto within_limit = [&](std::size_t n) {
            received += n;
            too_large = exchange.settled.body_limit && received > *exchange.settled.body_limit;
            return !too_large;
        };
        bool complete = true;
        // The library gives a DELETE its body only with a Content-Length.
        bool left_unread = req.method == "DELETE" && !req.has_header("Content-Length") &&
                           req.has_header("Transfer-Encoding");
        if (!has_body(req)) {
            // Nothing to read; the library would wait for the connection to end instead.
        } else if (req.is_multipart_form_data()) {
            const auto boundary = multipart_boundary(req.get_header_value("Content-Type"));
            if (boundary) {
                MultipartReader multipart(*boundary);
                complete = read_raw_body(req, reader, [&](const char* data, std::size_t n) {
                    return within_limit(n) && multipart.feed(std::string_view(data, n));
                });
                // A form with no part at all is just empty; one cut after a part began is
                // broken.
                if (!multipart.finished() && multipart.parts() > 0) complete = false;
                if (!complete && multipart.parts() == 0) complete = left_unread = true;
                exchange.form_error = multipart.error();
                exchange.form = std::move(multipart).take_form();
            } else {
                exchange.form = Form{};
                left_unread = true;
            }
        } else {
            complete = reader([&](const char* data, std::size_t n) {
                if (!within_limit(n)) return false;
                exchange.body.append(data, n);
                return true;
            });
        }
        // A body cut short (the client went away, a broken form) or past its limit never
        // reaches a handler.
        if (too_large || !complete) {
            res.status = too_large ? 413 : 400;
            end_connection(res);
            return;
        }
        handle(std::move(exchange));
        if (left_unread) end_connection(res);
    };
    server_->Get(".*", plain);
    server_->Options(".*", plain);
    server_->Post(".*", with_reader);
    server_->Put(".*", with_reader);
    server_->Patch(".*", with_reader);
    server_->Delete(".*", with_reader);
    // Answers the server library makes on its own (400, 404, 413, 414, 416) get the cache
    // headers and a plain error page too. They may come before the whole request was read,
    // so the connection ends with them.
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.has_header("X-Tavolin-Frame")) {
            res.headers.erase("X-Tavolin-Frame");
            return;
        }
        Response page = error_page(res.status);
        add_header(page);
        page.set_header("Connection", "close");
        if (res.body.empty()) {
            res.set_content(page.body, page.content_type.c_str());
            // The library has already written its length for the empty body.
            page.set_header("Content-Length", std::to_string(page.body.size()));
        }
        for (const auto& [name, value] : page.headers) {
            res.headers.erase(name);
            res.headers.emplace(name, value);
        }
    });
    // The backstop for an error that escapes the frame itself: the plain 500 page (made by
    // the hook above), the error on standard error and nothing of it in the answer.
    server_->set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            report_error(req, error);
            res = httplib::Response();
            res.status = 500;
            // The request is the library's own non-const object, handed to us as const.
            const_cast<httplib::Request&>(req).ranges.clear();
        });
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string& host, int port) {
    if (!server_->bind_to_port(host.c_str(), port)) return false;
    widen_backlog();
    return true;
}

int HttpServer::bind_to_any_port(const std::string& host) {
    const int port = server_->bind_to_any_port(host.c_str());
    if (port > 0) widen_backlog();
    return port;
}

// The library listens with a backlog of 5, so a burst of new connections (a panel and
// several pages reconnecting at once) would wait for TCP retries; listening again on the
// bound socket raises it.
void HttpServer::widen_backlog() {
    if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
}

bool HttpServer::listen_after_bind() { return server_->listen_after_bind(); }

void HttpServer::stop() {
    if (server_) server_->stop();
}

void HttpServer::read_session(Settled& settled) const {
    const auto cookie = cookie_value(settled.req, kCookieName);
    settled.has_cookie = cookie.has_value();
    if (!cookie) return;
    Session session;
    if (auto data = signer_.verify(*cookie, std::chrono::system_clock::now(), kSessionLifetime)) {
        session.data = std::move(*data);
    }
    // A session that a logout ended counts as none on every answer, so none renews it.
    if (const auto key = session.end_key(); key && app_.ended_sessions->has_ended(app_.db, *key)) {
        return;
    }
    settled.session = std::move(session);
}

std::optional<Response> HttpServer::answer_before_body(Settled& settled) const {
    const httplib::Request& hreq = settled.req;
    read_session(settled);
    settled.match = router_.match(hreq.method, hreq.path);
    const RouteMatch& match = settled.match;
    if (match.kind == RouteMatch::Kind::NotFound) return error_page(404);
    if (match.kind == RouteMatch::Kind::MethodNotAllowed) {
        Response res = error_page(405);
        res.set_header("Allow", join(match.allowed));
        return res;
    }
    if (hreq.method == "OPTIONS") {
        Response res = text_reply("", "text/html; charset=utf-8");
        res.set_header("Allow", join(match.allowed));
        return res;
    }
    if (is_foreign_change(hreq)) return error_page(403);
    // The library reads no body of a GET or HEAD.
    const bool body_is_read = has_body(hreq) && hreq.method != "GET" && hreq.method != "HEAD";
    const bool needs_user = match.route->access == Access::Session || body_is_read;
    const bool logged_in = needs_user && settled.user.get().has_value();
    if (match.route->access == Access::Session && !logged_in) return login_error();
    if (body_is_read && !logged_in) {
        settled.body_limit = kBodyLimitWithoutUser;
        if (announces_more_than(hreq, kBodyLimitWithoutUser)) return error_page(413);
    }
    return std::nullopt;
}

bool HttpServer::settle_before_body(const httplib::Request& req, httplib::Response& out) const {
    KeepAliveServer::head_read();
    Settled& settled = settled_here.emplace(req, app_, loader_);
    std::optional<Response> early =
        answer_guarded(req, [&] { return answer_before_body(settled); });
    if (!early) return false;
    // Whole, not in pieces: the library sends an answer in place of "100 Continue" only so.
    for (const std::string& piece : early->body_pieces) early->body += piece;
    early->body_pieces.clear();
    finish(settled, std::move(*early), out);
    return true;
}

void HttpServer::handle(RawExchange&& exchange) {
    Settled& settled = exchange.settled;
    Response res = answer_guarded(settled.req, [&] {
        Request req(settled.req, std::move(exchange.body), app_, settled.session, settled.user);
        req.int_params = settled.match.int_params;
        req.text_params = settled.match.text_params;
        // Uploaded bytes are moved, never copied.
        req.parsed_form = std::move(exchange.form);
        req.form_error = exchange.form_error;
        req.read_json_body();
        return settled.match.route->handler(req);
    });
    finish(settled, std::move(res), exchange.res);
    if (exchange.form_error) end_connection(exchange.res);
}

void HttpServer::finish(Settled& settled, Response&& res, httplib::Response& out) const {
    const httplib::Request& hreq = settled.req;
    const auto now = std::chrono::system_clock::now();
    apply_byte_range(hreq, res);
    add_header(res);

    const std::string origin = hreq.get_header_value("Origin");
    if (is_allowed_origin(ascii_lower(origin))) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Credentials", "true");
        res.set_header("Vary", "Origin");
        if (hreq.method == "OPTIONS" && hreq.has_header("Access-Control-Request-Method") &&
            settled.match.kind != RouteMatch::Kind::NotFound) {
            res.status = 200;
            res.body.clear();
            res.body_pieces.clear();
            res.set_header("Access-Control-Allow-Methods",
                           "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
            if (hreq.has_header("Access-Control-Request-Headers")) {
                res.set_header("Access-Control-Allow-Headers",
                               hreq.get_header_value("Access-Control-Request-Headers"));
            }
        }
    }

    const Session& session = settled.session;
    if (session.modified || session.permanent()) {
        if (session.data.empty()) {
            if (settled.has_cookie) {
                res.headers.emplace_back("Set-Cookie",
                                         std::string(kCookieName) +
                                             "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; "
                                             "HttpOnly; Path=/; SameSite=Lax");
            }
        } else {
            std::string line = std::string(kCookieName) + "=" + signer_.sign(session.data, now);
            if (session.permanent())
                line += "; Expires=" +
                        http_date(std::chrono::system_clock::to_time_t(now + kSessionLifetime));
            line += "; HttpOnly; Path=/; SameSite=Lax";
            res.headers.emplace_back("Set-Cookie", std::move(line));
        }
    }

    // The answer is final: the library would cut any answer to the request's byte ranges
    // again, keeping status 200. The request is the library's own non-const object, handed
    // to us as const.
    const_cast<httplib::Request&>(hreq).ranges.clear();
    out.status = res.status;
    for (auto& [name, value] : res.headers) out.headers.emplace(name, value);
    out.set_header("X-Tavolin-Frame", "1");
    hand_over_body(std::move(res), out);
}

}  // namespace tavolin
