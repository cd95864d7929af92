#include "app/startup.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "app/routes.h"
#include "core/auth.h"
#include "core/password.h"
#include "core/server.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

const std::string kRule(50, '=');

// The HTTP server on all IPv4 interfaces, port 5000, on a daemon thread of its own.
void start_server_thread(HttpServer& server) {
    std::thread([&server] {
        try {
            if (!server.bind("0.0.0.0", 5000)) {
                std::cerr << "Erro: não foi possível escutar na porta TCP 5000 (endereço em uso "
                             "ou sem permissão).\n"
                             "A porta 5000 já está em uso: outro programa, ou outra execução "
                             "do Tavolin, está usando essa porta."
                          << std::endl;
                return;
            }
            server.listen_after_bind();
        } catch (const std::exception& error) {
            std::cerr << "Erro no servidor HTTP: " << error.what() << std::endl;
        }
    }).detach();
}

}  // namespace

std::string initial_admin_password(const InstallSettings& settings, const fs::path& data_dir) {
    if (settings.admin_password) return *settings.admin_password;
    const std::string password = random_token(16);
    const fs::path file = data_dir / "admin_password.txt";
    write_private_file(file, password + "\n");
    std::cout << "🔑 Senha inicial do administrador gravada em: " << file.string() << std::endl;
    return password;
}

void print_banner(const AppContext& app) {
    std::cout << kRule << "\n"
              << "🏥 INICIANDO TAVOLIN PRO\n"
              << kRule << "\n"
              << "📂 Pasta do executável: " << app.folders.base_dir.string() << "\n"
              << "💾 Banco de dados em: " << app.db.db_path.string() << "\n"
              << kRule << std::endl;
}

int run_program() {
    // Lives until the process ends: daemon threads use it up to the last moment.
    static std::optional<AppContext> app;
    static Router router;
    static std::optional<HttpServer> server;
    // Ctrl-C and SIGTERM are taken by the main thread below, not by a worker.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        Folders folders = process_folders();
        create_folders(folders);
        InstallSettings settings = load_settings(folders.data_dir);
        const fs::path data_dir = folders.data_dir;
        app.emplace(AppContext{
            std::move(folders), settings,
            Database(data_dir / "clinica.db",
                     [&settings, data_dir] { return initial_admin_password(settings, data_dir); })});
        register_all_routes(router);
        server.emplace(*app, router, load_user);
    } catch (const std::exception& error) {
        std::cerr << "Erro ao iniciar: " << error.what() << std::endl;
        return 1;
    }

    print_banner(*app);
    start_server_thread(*server);
    std::cout << "✅ Servidor HTTP iniciado em http://0.0.0.0:5000" << std::endl;

    // Serves until the process is stopped.
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

}  // namespace tavolin
