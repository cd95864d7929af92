/*
 * Builds a clinic in its own folder under /tmp and serves it from a background thread until
 * destruction. The server is given the context and the router, so teardown ends the thread, then
 * the server, then the context, and only then deletes the files.
 */
#include "bench/support/served_clinic.h"

#include <stdlib.h>

#include <stdexcept>

#include "app/routes.h"
#include "core/http/auth.h"
#include "core/system/password.h"

namespace fs = std::filesystem;

namespace tavolin::bench {

ServedClinic::ServedClinic(std::string admin_password) {
    char pattern[] = "/tmp/tavolin-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    Folders folders = make_folders((root_ / "appdata").string(), root_, root_ / "base");
    fs::create_directories(folders.base_dir);
    create_folders(folders);
    InstallSettings settings;
    settings.session_key = random_token(32);
    const fs::path db_path = folders.data_dir / "clinica.db";
    app_ = std::make_unique<AppContext>(
        AppContext{std::move(folders), settings,
                   Database(db_path, [password = std::move(admin_password)] { return password; })});
    register_all_routes(router_);
    server_ = std::make_unique<HttpServer>(*app_, router_, load_user);
    // Binding on the calling thread makes the port known, and a failure throwable, before the
    // serving thread exists.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind 127.0.0.1");
    serving_ = std::thread([this] { server_->listen_after_bind(); });
}

ServedClinic::~ServedClinic() {
    // Without this, join() would wait on a thread still inside listen_after_bind.
    server_->stop();
    serving_.join();
    server_.reset();
    app_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

}  // namespace tavolin::bench
