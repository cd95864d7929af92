/*
 * Gives each test its own temporary folder tree with a copied database, runs the HTTP server over
 * it on a background thread and talks to it through a client that carries the session cookie.
 * Sandbox owns the AppContext that TestServer works on, so ServerFixture declares it first and
 * destroys it last. TestServer binds before its thread starts, so the port is known when Client is
 * built. Test accounts go straight into the database with a cheap hash, then log in through the
 * real login route.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/routes.h"
#include "core/http/auth.h"
#include "core/system/password.h"

namespace tavolin::testing {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace fs = std::filesystem;

namespace {

// One seeded database per test process (its admin hash costs ~0.4 s), copied per test and
// removed when the process ends.
struct TemplateDatabase {
    fs::path folder;
    fs::path path;

    TemplateDatabase() {
        char pattern[] = "/tmp/tavolin-template-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        folder = mkdtemp(pattern);
        path = folder / "clinica.db";
        // This object is gone when the constructor ends, before template_database hands out the
        // path for copying.
        Database db(path, [] { return std::string(kAdminPassword); });
    }
    ~TemplateDatabase() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const fs::path& template_database() {
    // Built on the first call and destroyed at normal process exit, which removes the folder.
    static const TemplateDatabase database;
    return database.path;
}

}  // namespace

Sandbox::Sandbox() {
    char pattern[] = "/tmp/tavolin-test-XXXXXX";
    root_ = mkdtemp(pattern);
    Folders folders = make_folders((root_ / "appdata").string(), root_ / "home", root_ / "base");
    fs::create_directories(folders.base_dir);
    create_folders(folders);
    // The copy has to be in place before the AppContext below opens a Database on the same path.
    fs::copy_file(template_database(), folders.data_dir / "clinica.db");
    InstallSettings settings;
    settings.session_key = "test-session-key-0123456789";
    settings.admin_password = kAdminPassword;
    // Taken before folders is moved into the AppContext, since the moved-from paths can no longer
    // be relied on.
    const fs::path db_path = folders.data_dir / "clinica.db";
    app_.reset(new AppContext{std::move(folders), settings,
                              Database(db_path, [] { return std::string(kAdminPassword); })});
    // No test looks at the real network: the address is fixed.
    app_->network = NetworkProbe{
        [](const std::string&, int) -> std::optional<std::string> { return "192.168.0.10"; },
        []() -> std::optional<std::string> { return std::nullopt; }};
    app_->rebuild_waiting_room = [this] { scheduling::atualizar_cache_tv(app_->db); };
    // The merged rebuild is built from the hook set just above, so that assignment must come
    // first.
    later_rebuild_ = std::make_unique<scheduling::MergedRebuild>(app_->rebuild_waiting_room);
    app_->rebuild_waiting_room_later = [this] { later_rebuild_->request(); };
}

Sandbox::~Sandbox() {
    // Goes before app_, because a rebuild still running uses app_->db.
    later_rebuild_.reset();
    app_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void Sandbox::write_base_file(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before returning. An existing file is replaced.
    std::ofstream(app_->folders.base_dir / name, std::ios::binary) << content;
}

std::string quick_hash(const std::string& password, int iterations) {
    const std::string salt = "testsalt12345678";
    unsigned char raw[32];
    // The salt enters as its literal characters, the same text that is placed in the result. The
    // 32 output bytes become 64 hex digits.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof raw, raw);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : raw) {
        // High half first: byte 0xAF gives "a" and then "f".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // With the default count the result starts "pbkdf2:sha256:1000$testsalt12345678$", followed by
    // the hex digits.
    return "pbkdf2:sha256:" + std::to_string(iterations) + "$" + salt + "$" + hex;
}

std::int64_t add_user(const Database& db, const std::string& username, const std::string& role,
                      const std::string& password, const Json& permissoes) {
    Connection conn = db.conectar(false);
    conn.execute(
        "INSERT INTO usuarios (username, password_hash, role, permissoes) VALUES (?, ?, ?, ?)",
        {username, quick_hash(password), role, permissoes});
    conn.commit();
    // Read from the connection that did the insert, as the last row id belongs to a connection.
    return conn.last_insert_rowid();
}

std::string Reply::header(const std::string& name) const {
    // Names must match in exact case. When a header is repeated, find may return any one of them,
    // so header_count is the way to check for duplicates.
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

bool Reply::has_header(const std::string& name) const { return headers.count(name) > 0; }

std::size_t Reply::header_count(const std::string& name) const { return headers.count(name); }

TestServer::TestServer(AppContext& app, const Router* router, UserLoader loader) {
    if (!router) {
        // own_router_ is a member declared before server_, so it is destroyed after the server
        // that was given it.
        register_all_routes(own_router_);
        router = &own_router_;
    }
    server_ = std::make_unique<HttpServer>(app, *router, loader ? std::move(loader) : load_user);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TestServer::~TestServer() {
    // listen_after_bind keeps the thread busy until the server stops, so joining first would hang.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

struct Client::Impl {
    explicit Impl(int port) : http("127.0.0.1", port) {
        // Bodies stay as they were sent, so a test can look at the compressed bytes.
        http.set_decompress(false);
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
        http.set_read_timeout(120, 0);
    }
    httplib::Client http;
};

Client::Client(int port) : impl_(std::make_unique<Impl>(port)) {}
Client::~Client() = default;

Reply Client::send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& content_type,
                   const std::multimap<std::string, std::string>& headers) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    for (const auto& [name, value] : headers) req.headers.emplace(name, value);
    // A Cookie header passed by the caller wins over the stored session.
    if (cookie_ && !req.has_header("Cookie")) {
        req.headers.emplace("Cookie", "tavolin_session=" + *cookie_);
    }
    if (!content_type.empty()) req.headers.emplace("Content-Type", content_type);
    if (method != "GET" && method != "HEAD" && method != "OPTIONS") {
        req.body = body;
        // Body methods state a length even for an empty body, as "0"; a caller can pass its own
        // Content-Length instead. For GET, HEAD and OPTIONS the body argument is ignored.
        if (!req.has_header("Content-Length")) {
            req.headers.emplace("Content-Length", std::to_string(body.size()));
        }
    }
    auto result = impl_->http.send(req);
    // Only transport failures throw; an error status such as 404 is returned as a normal reply.
    if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
    Reply reply;
    reply.status = result->status;
    reply.body = result->body;
    for (const auto& [name, value] : result->headers) reply.headers.emplace(name, value);
    for (auto [it, end] = result->headers.equal_range("Set-Cookie"); it != end; ++it) {
        const std::string& line = it->second;
        const std::string prefix = "tavolin_session=";
        if (!line.starts_with(prefix)) continue;
        // In "tavolin_session=abc; Path=/" the prefix is 16 long and the semicolon is at 19,
        // leaving the 3 characters "abc". Without a semicolon the value runs to the end of the
        // line.
        std::string value = line.substr(prefix.size(), line.find(';') - prefix.size());
        // An empty value clears the session, so later requests go out without the cookie.
        if (value.empty()) {
            cookie_.reset();
        } else {
            cookie_ = value;
        }
    }
    return reply;
}

Reply Client::get(const std::string& path, const std::multimap<std::string, std::string>& headers) {
    return send("GET", path, "", "", headers);
}

Reply Client::post_json(const std::string& path, const Json& body) {
    return send("POST", path, body.dump(), "application/json");
}

Reply Client::del(const std::string& path) { return send("DELETE", path); }

Reply Client::post_multipart(const std::string& path, const std::vector<Part>& parts) {
    // Part contents must not contain this boundary, and names and filenames are inserted without
    // escaping.
    const std::string boundary = "----tavolinboundary7MA4YWxkTrZu0gW";
    std::string body;
    for (const Part& part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        // A filename that is present but empty still makes a file part; nullopt makes a plain
        // field.
        if (part.filename) body += "; filename=\"" + *part.filename + "\"";
        body += "\r\n";
        if (part.filename) body += "Content-Type: application/octet-stream\r\n";
        body += "\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return send("POST", path, body, "multipart/form-data; boundary=" + boundary);
}

void Client::login(const std::string& username, const std::string& password) {
    // send stores the session cookie from the answer, so nothing more is needed here on success.
    Reply reply = post_json("/api/login", Json{{"username", username}, {"password", password}});
    if (reply.status != 200) {
        throw std::runtime_error("login failed: " + std::to_string(reply.status) + " " +
                                 reply.body);
    }
}

void ServerFixture::login_as(const std::string& username, const std::string& role) {
    // The password is derived from the name: "recepcao" gets "pw-recepcao".
    add_user(sandbox.db(), username, role, "pw-" + username);
    client.login(username, "pw-" + username);
}

}  // namespace tavolin::testing
