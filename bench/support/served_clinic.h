#pragma once
// A clinic program for the benchmarks: a folder tree under /tmp, an AppContext on a fresh
// database in it and the HTTP server with every route on 127.0.0.1.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/app_context.h"
#include "core/http/router.h"
#include "core/http/server.h"

namespace tavolin::bench {

// Serves from construction, on an ephemeral port; the seeded administrator's password is
// `admin_password`. The end stops the server and removes the folder with the database.
class ServedClinic {
  public:
    explicit ServedClinic(std::string admin_password);
    ~ServedClinic();
    ServedClinic(const ServedClinic&) = delete;
    ServedClinic& operator=(const ServedClinic&) = delete;

    AppContext& app() { return *app_; }
    const Database& db() const { return app_->db; }
    int port() const { return port_; }

  private:
    std::filesystem::path root_;
    std::unique_ptr<AppContext> app_;
    Router router_;
    std::unique_ptr<HttpServer> server_;
    std::thread serving_;
    int port_ = -1;
};

}  // namespace tavolin::bench
