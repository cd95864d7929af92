#pragma once
// Test fixtures: a data folder with a fresh database per test, a server on 127.0.0.1 with an
// ephemeral port, and a client that keeps the session cookie.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app_context.h"
#include "core/http/router.h"
#include "core/http/server.h"
#include "core/text/json.h"
#include "scheduling/waiting_room.h"

namespace tavolin::testing {

inline constexpr const char* kAdminPassword = "admin-pass";

// A temporary folder tree (data, uploads, program folder) and an AppContext on a fresh
// database in it, with the program's waiting-room rebuild hooks; removed when the sandbox
// ends, after a rebuild still running has finished.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    AppContext& app() { return *app_; }
    const Database& db() { return app_->db; }

    // Writes a file into the program folder (BASE_DIR).
    void write_base_file(const std::string& name, const std::string& content);

private:
    std::filesystem::path root_;
    std::unique_ptr<AppContext> app_;
    std::unique_ptr<scheduling::MergedRebuild> later_rebuild_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// A hash string in the stored format at a low iteration count, computed independently.
std::string quick_hash(const std::string& password, int iterations = 1000);

// Inserts an account with a quick hash and returns its id.
std::int64_t add_user(const Database& db, const std::string& username, const std::string& role,
                      const std::string& password, const Json& permissoes = "[]");

struct Reply {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;

    [[nodiscard]] Json json() const { return parse_json(body); }
    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool has_header(const std::string& name) const;
    [[nodiscard]] std::size_t header_count(const std::string& name) const;
};

// The HTTP server with every route of the system (or the given router) on 127.0.0.1, with
// the program's user loader or the given one.
class TestServer {
public:
  explicit TestServer(AppContext& app, const Router* router = nullptr, UserLoader loader = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }

private:
    Router own_router_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    int port_ = -1;
};

// An HTTP client to a TestServer that keeps the tavolin_session cookie like a browser.
class Client {
public:
    explicit Client(int port);
    ~Client();

    Reply get(const std::string& path, const std::multimap<std::string, std::string>& headers = {});
    Reply post_json(const std::string& path, const Json& body);
    Reply del(const std::string& path);
    // Any method with a raw body.
    Reply send(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& content_type = "",
               const std::multimap<std::string, std::string>& headers = {});
    // A multipart/form-data body; each part is {name, filename or "", content}.
    struct Part {
        std::string name;
        std::optional<std::string> filename;
        std::string content;
    };
    Reply post_multipart(const std::string& path, const std::vector<Part>& parts);

    // Logs in through /api/login and checks it succeeded.
    void login(const std::string& username, const std::string& password);

    std::optional<std::string>& cookie() { return cookie_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::optional<std::string> cookie_;
};

// A sandbox with a running server and a client: the usual fixture of route tests.
struct ServerFixture {
    Sandbox sandbox;
    TestServer server{sandbox.app()};
    Client client{server.port()};

    // Logs the client in as the seeded administrator.
    void login_admin() { client.login("admin", kAdminPassword); }
    // Creates an account of `role` and logs the client in with it.
    void login_as(const std::string& username, const std::string& role);
};

}  // namespace tavolin::testing
