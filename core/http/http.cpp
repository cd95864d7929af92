/*
 * Gives handlers one view of a request and builds the answers they return. A Request wraps the
 * library's request and owns the body text; JSON and form data are parsed from that body on demand
 * or taken from what the frame parsed earlier. The session is a JSON object changed through
 * Session's methods, and SessionUser resolves its user id at first use. The reply functions fill a
 * Response, most of them by way of json_reply or html_reply.
 */
#include "core/http/http.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "core/system/password.h"
#include "core/text/text.h"

namespace tavolin {

namespace {

// The media type of a Content-Type header, lower-case, without parameters or blanks.
std::string media_type(std::string_view content_type) {
    // Without a ';' find returns npos and substr keeps the whole text. "Application/JSON;
    // charset=utf-8" becomes "application/json".
    std::string type = ascii_lower(content_type.substr(0, content_type.find(';')));
    type.erase(
        std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
        type.end());
    return type;
}

bool is_json_type(std::string_view content_type) {
    const std::string type = media_type(content_type);
    // The suffix form admits types such as "application/problem+json"; "text/json" is refused.
    return type == "application/json" ||
           (type.starts_with("application/") && type.ends_with("+json"));
}

std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An incomplete or non-hex escape is kept as it stands: "a%20b+c%zz" gives "a b c%zz".
        // Both digits are checked before std::stoi, which would throw on text that is not a
        // number.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Form parse_urlencoded(std::string_view body) {
    // The limit applies to the whole encoded body, names and separators included, and is checked
    // before anything is copied.
    if (body.size() > kMaxFormFieldBytes) throw HttpError(413, "Request Entity Too Large");
    Form form;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        // Empty pairs are skipped and a name without '=' gets empty content: "a=1&&b" yields a="1"
        // and b="". The first '=' splits, so "k=a=b" has the content "a=b".
        if (!pair.empty()) {
            auto eq = pair.find('=');
            FormPart part;
            part.name = url_decode(pair.substr(0, eq));
            if (eq != std::string_view::npos) part.content = url_decode(pair.substr(eq + 1));
            form.fields.push_back(std::move(part));
        }
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    if (form.fields.size() > kMaxFormParts) throw HttpError(413, "Request Entity Too Large");
    return form;
}

// Statuses not listed get the title of a 500, so a new status given to error_page needs its own
// case here.
const char* status_title(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Internal Server Error";
    }
}

}  // namespace

bool Session::permanent() const {
    auto it = data.find("_permanent");
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

void Session::set_permanent(bool on) {
    if (on) {
        data["_permanent"] = true;
    } else {
        data.erase("_permanent");
    }
    modified = true;
}

// A missing id and one that is not a string both count as no user.
std::optional<std::string> Session::user_id() const {
    auto it = data.find("_user_id");
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void Session::set_user_id(const std::string& id) {
    data["_user_id"] = id;
    data["_fresh"] = true;
    // A fresh id for each login lets a logout end this session while the same user's other
    // sessions go on.
    data["_session_id"] = random_token(32);
    modified = true;
}

// "_permanent" is left in place; just the values written by set_user_id() go.
void Session::clear_user() {
    data.erase("_user_id");
    data.erase("_fresh");
    data.erase("_session_id");
    modified = true;
}

// A session with its own id yields that id; one with user "7" and no id yields "usuario:7".
std::optional<std::string> Session::end_key() const {
    const auto user = user_id();
    if (!user) return std::nullopt;
    auto it = data.find("_session_id");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
    return "usuario:" + *user;
}

const std::optional<User>& SessionUser::get() const {
    if (!loaded_) {
        // Set before the loader runs, so a result of no user is remembered too and not looked up
        // again. A login or logout later in the same request does not change a user already
        // loaded.
        loaded_ = true;
        if (auto id = session_.user_id()) user_ = loader_(app_, *id);
    }
    return user_;
}

// Everything but the body is held by reference and must outlive the Request.
Request::Request(const httplib::Request& raw, std::string body, AppContext& app, Session& session,
                 const SessionUser& user)
    : raw_(raw), body_(std::move(body)), app_(app), session_(session), user_(user) {}

const std::string& Request::method() const { return raw_.method; }
const std::string& Request::path() const { return raw_.path; }

const std::string& Request::remote_addr() const { return raw_.remote_addr; }

std::string Request::header(std::string_view name) const {
    return raw_.get_header_value(std::string(name).c_str());
}

bool Request::has_arg(std::string_view name) const {
    return raw_.has_param(std::string(name).c_str());
}

std::string Request::arg(std::string_view name, std::string_view fallback) const {
    const std::string key(name);
    // A parameter that is present but empty returns "", not the fallback.
    if (!raw_.has_param(key.c_str())) return std::string(fallback);
    return raw_.get_param_value(key.c_str());
}

Json Request::json() const {
    require_json_type();
    // This hands out a copy of the value from read_json_body(). If that parse failed, the body is
    // parsed again here and the error reaches the handler, which may catch it, as login does.
    if (json_body_) return *json_body_;
    try {
        return parse_json(body_);
    } catch (const std::exception&) {
        throw HttpError(400, "400 Bad Request: Failed to decode JSON object");
    }
}

Json Request::json_keeping_digits() const {
    require_json_type();
    try {
        // The value kept by read_json_body() cannot serve here, since it was read without keeping
        // the digits of very large numbers; the body is parsed anew.
        return parse_json_keeping_digits(body_);
    } catch (const std::exception&) {
        throw HttpError(400, "400 Bad Request: Failed to decode JSON object");
    }
}

void Request::require_json_type() const {
    if (!is_json_type(header("Content-Type"))) {
        throw HttpError(415,
                        "415 Unsupported Media Type: Did not attempt to load JSON data because "
                        "the request Content-Type was not 'application/json'.");
    }
}

bool Request::has_json_body() const {
    return !body_.empty() && is_json_type(header("Content-Type"));
}

void Request::read_json_body() {
    if (!has_json_body()) return;
    try {
        json_body_ = parse_json(body_);
    } catch (const JsonTooDeep&) {
        throw HttpError(400, "400 Bad Request: JSON nested too deep");
    } catch (const std::exception&) {
        // Answered when the handler reads the body, as it may answer it its own way.
    }
}

const Form& Request::form() const {
    // An error stored by the frame is thrown on every call. Otherwise a form the frame has already
    // parsed is used as it is, a URL-encoded body is parsed once and kept, and any other type
    // gives an empty form.
    if (form_error) throw *form_error;
    if (!parsed_form) {
        if (media_type(header("Content-Type")) == "application/x-www-form-urlencoded") {
            parsed_form = parse_urlencoded(body_);
        } else {
            parsed_form = Form{};
        }
    }
    return *parsed_form;
}

// The pointer leads into the kept form, so it must not be used after the Request is gone.
const FormPart* Request::file(std::string_view name) const {
    for (const FormPart& part : form().files) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

// at() throws std::out_of_range for a name the router did not set, here and in text_param().
std::int64_t Request::int_param(const std::string& name) const { return int_params.at(name); }

const std::string& Request::text_param(const std::string& name) const {
    return text_params.at(name);
}

const std::optional<User>& Request::current_user() const { return user_.get(); }

const User& Request::user() const {
    const auto& user = current_user();
    if (!user) throw std::logic_error("no session user on this request");
    return *user;
}

void Response::set_header(std::string name, std::string value) {
    // Earlier headers of that name go first, whatever their case, so one value remains. The
    // comparison uses name, so it has to finish before name is moved from.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return ascii_iequals(h.first, name); }),
                  headers.end());
    headers.emplace_back(std::move(name), std::move(value));
}

std::string http_date(std::time_t t) {
    // Most answers of a thread fall in the same second as its previous one.
    thread_local std::time_t last = -1;
    thread_local std::string last_text;
    if (t != last) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        // The day and month names follow the process's LC_TIME locale and are English in the
        // default "C" locale.
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = t;
        last_text = buf;
    }
    return last_text;
}

Response json_reply(const Json& value, int status) {
    Response res;
    res.status = status;
    res.body = answer_json(value);
    res.content_type = "application/json";
    return res;
}

Response msg_reply(std::string_view msg) { return json_reply(Json{{"msg", std::string(msg)}}); }

Response erro_reply(std::string_view erro, int status) {
    return json_reply(Json{{"erro", std::string(erro)}}, status);
}

Response rows_reply(const std::vector<Json>& rows) {
    // Starting from an explicit array makes an empty result "[]"; a default Json would be null.
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return json_reply(list);
}

Response html_reply(std::string html, int status) {
    Response res;
    res.status = status;
    res.body = std::move(html);
    return res;
}

Response text_reply(std::string text, std::string content_type, int status) {
    Response res;
    res.status = status;
    res.body = std::move(text);
    res.content_type = std::move(content_type);
    return res;
}

// Call this again for each item instead of keeping the reference: a new piece may move the strings
// in the vector, and the size is checked only here. A piece of 1,048,575 bytes still takes the
// next item whole, and its reserve of 1,310,720 leaves room for one of 262,144 bytes.
std::string& PiecedBody::tail() {
    constexpr std::size_t kPieceBytes = 1 << 20;
    if (pieces_.empty() || pieces_.back().size() >= kPieceBytes) {
        // Room for the last item that crosses the mark, so the piece never grows by doubling.
        pieces_.emplace_back().reserve(kPieceBytes + kPieceBytes / 4);
    }
    return pieces_.back();
}

Response pieced_reply(PiecedBody body, std::string content_type) {
    Response res;
    res.body_pieces = std::move(body).take();
    res.content_type = std::move(content_type);
    return res;
}

Response error_page(int status) {
    const char* title = status_title(status);
    // Used as both title and heading, such as "404 Not Found". It consists of a number and a fixed
    // text, so it needs no HTML escaping.
    std::string heading = std::to_string(status) + " " + title;
    return html_reply("<!doctype html>\n<html lang=\"pt-BR\">\n<title>" + heading +
                          "</title>\n<h1>" + heading + "</h1>\n</html>\n",
                      status);
}

// An empty result means the handler may go on; otherwise it returns the reply it got. Anonymous
// requests get the same 403 as ordinary users.
std::optional<Response> refuse_non_admin(const Request& req) {
    const auto& user = req.current_user();
    if (user && user->is_admin()) return std::nullopt;
    return erro_reply("Acesso negado", 403);
}

}  // namespace tavolin
