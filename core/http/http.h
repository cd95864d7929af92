#pragma once
// Requests and answers of the HTTP frame, as handlers see them.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_context.h"
#include "core/http/user.h"
#include "core/text/json.h"

namespace httplib {
struct Request;
}

namespace tavolin {

// Limits of form bodies: bytes of one non-file field, and parts of a multipart body.
inline constexpr std::size_t kMaxFormFieldBytes = 500000;
inline constexpr std::size_t kMaxFormParts = 1000;

// `t` as an HTTP date: "Mon, 21 Dec 2026 10:00:00 GMT".
std::string http_date(std::time_t t);

// Raised by the frame's own checks (a body that is not JSON, an oversized form); answered
// with the plain error page of `status` unless a handler catches it first.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    [[nodiscard]] int status() const { return status_; }

  private:
    int status_;
};

// The session that travels in the signed cookie.
struct Session {
    Json data = Json::object();
    bool modified = false;

    [[nodiscard]] bool permanent() const;
    void set_permanent(bool on);
    [[nodiscard]] std::optional<std::string> user_id() const;
    // Names the user and gives the session a new random id of its own.
    void set_user_id(const std::string& id);
    // Removes the user and the session's id.
    void clear_user();
    // What a logout records to end this session: its own id, or, for a session signed
    // without one, "usuario:" and its user's id (such sessions of that user end together).
    // Nothing when no user is named.
    [[nodiscard]] std::optional<std::string> end_key() const;
};

// Turns the user id kept in a session into its user, or nothing.
using UserLoader = std::function<std::optional<User>(const AppContext&, const std::string&)>;

// The user of one request's session, loaded on first use and then kept for the request.
class SessionUser {
  public:
    SessionUser(const AppContext& app, const Session& session, const UserLoader& loader)
        : app_(app), session_(session), loader_(loader) {}

    [[nodiscard]] const std::optional<User>& get() const;

  private:
    const AppContext& app_;
    const Session& session_;
    const UserLoader& loader_;
    mutable bool loaded_ = false;
    mutable std::optional<User> user_;
};

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // present for file parts
    std::string content_type;
    std::string content;
};

struct Form {
    std::vector<FormPart> fields;  // non-file fields, URL-encoded or multipart
    std::vector<FormPart> files;   // file parts of a multipart body
};

class Request {
  public:
    using UserLoader = tavolin::UserLoader;

    Request(const httplib::Request& raw, std::string body, AppContext& app, Session& session,
            const SessionUser& user);

    [[nodiscard]] const std::string& method() const;
    [[nodiscard]] const std::string& path() const;
    [[nodiscard]] std::string header(std::string_view name) const;
    // The client's IP address as the connection shows it.
    [[nodiscard]] const std::string& remote_addr() const;
    [[nodiscard]] bool has_arg(std::string_view name) const;
    // The query-string value, or `fallback` when absent.
    [[nodiscard]] std::string arg(std::string_view name, std::string_view fallback = "") const;
    [[nodiscard]] const std::string& body() const { return body_; }

    // Whether the request carries a body declared as JSON.
    [[nodiscard]] bool has_json_body() const;
    // The body as JSON. Throws HttpError 415 when the content type is not JSON and 400 when
    // it does not parse. The JSON value null comes back as null.
    [[nodiscard]] Json json() const;
    // The body as json() reads it, whole numbers beyond 64 bits with the digits sent (see
    // parse_json_keeping_digits): for values written back as JSON text. Throws as json().
    [[nodiscard]] Json json_keeping_digits() const;
    // Run by the frame before the handler: parses a body declared as JSON, so json() hands
    // out the value read here. Throws HttpError 400 for a body nested deeper than
    // kMaxJsonDepth; any other fault of the body waits for json().
    void read_json_body();

    // The form fields and file parts. Throws HttpError 413 beyond 500,000 bytes of non-file
    // fields or 1,000 parts.
    [[nodiscard]] const Form& form() const;
    // The first file part named `name`, or nothing.
    [[nodiscard]] const FormPart* file(std::string_view name) const;

    // Path parameters: <int:name> and text segments.
    [[nodiscard]] std::int64_t int_param(const std::string& name) const;
    [[nodiscard]] const std::string& text_param(const std::string& name) const;

    // The session user; nothing when anonymous.
    [[nodiscard]] const std::optional<User>& current_user() const;
    // The session user of a session-required route.
    [[nodiscard]] const User& user() const;

    Session& session() { return session_; }
    AppContext& app() const { return app_; }
    const Database& db() const { return app_.db; }

    // Set by the router.
    std::map<std::string, std::int64_t> int_params;
    std::map<std::string, std::string> text_params;
    // Set by the frame when the form is parsed while the body is read.
    mutable std::optional<Form> parsed_form;
    mutable std::optional<HttpError> form_error;

  private:
    void require_json_type() const;  // throws HttpError 415

    const httplib::Request& raw_;
    std::string body_;
    AppContext& app_;
    Session& session_;
    const SessionUser& user_;
    std::optional<Json> json_body_;
};

// A long answer body kept in pieces of about 1 MB: it grows without ever being moved or
// copied whole, and the frame sends the pieces in order.
class PiecedBody {
  public:
    // The piece to append to: the last one, or a new one, with its room reserved, once the
    // last holds 1 MB.
    std::string& tail();
    [[nodiscard]] std::vector<std::string> take() && { return std::move(pieces_); }

  private:
    std::vector<std::string> pieces_;
};

struct Response {
    int status = 200;
    std::string body;
    // When not empty: the body, these pieces in order (`body` then stays empty).
    std::vector<std::string> body_pieces;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;

    void set_header(std::string name, std::string value);
};

// {"msg": text}, 200.
Response msg_reply(std::string_view msg);
// {"erro": text} with `status`.
Response erro_reply(std::string_view erro, int status);
// Any JSON value as the answer JSON text.
Response json_reply(const Json& value, int status = 200);
// A bare array of row objects.
Response rows_reply(const std::vector<Json>& rows);
Response html_reply(std::string html, int status = 200);
Response text_reply(std::string text, std::string content_type, int status = 200);
// 200 with a body given in pieces.
Response pieced_reply(PiecedBody body, std::string content_type);
// The short plain HTML page of an error status.
Response error_page(int status);
// The 403 {"erro": "Acesso negado"} for a user who is not an administrator, or nothing.
std::optional<Response> refuse_non_admin(const Request& req);

}  // namespace tavolin
