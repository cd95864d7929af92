/*
 * Brings the program up in a fixed order, then stays in the window loop on the calling thread.
 * run_program first fills its static objects, each built from earlier ones: the context, the
 * rebuild hooks, the routes and the server. Only then does it start the threads that use them, so
 * the HTTP server and the cache refresher share one finished AppContext with the windows. An
 * exception caught during set-up, thread start or window work is printed and gives status 1.
 */
#include "app/startup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "app/routes.h"
#include "core/admin/discovery.h"
#include "core/http/auth.h"
#include "core/http/server.h"
#include "core/system/console.h"
#include "core/system/password.h"
#include "core/system/threads.h"
#include "desktop/api.h"
#include "desktop/desktop.h"
#include "patients/gemini_client.h"
#include "scheduling/waiting_room.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

// Parentheses select the count-and-character constructor; braces would make a two-character string
// instead.
const std::string kRule(50, '=');

// The HTTP server on all IPv4 interfaces, port 5000, on a daemon thread of its own.
void start_server_thread(HttpServer& server) {
    // The thread keeps a reference to the server, so the caller's object must outlive it;
    // run_program passes a static one.
    start_daemon_thread("servidor HTTP", [&server] {
        // Cleared first so that a failed bind cannot report a leftover error; if it stays 0, the
        // message gives no system reason.
        errno = 0;
        if (!server.bind("0.0.0.0", 5000)) {
            // Saved before any output, because writing to the stream may itself change errno.
            const int reason = errno;
            std::cerr << "Erro: não foi possível escutar na porta TCP 5000"
                      << (reason ? std::string(": ") + std::strerror(reason) : std::string())
                      << ".\nA porta 5000 já está em uso: outro programa, ou outra execução "
                         "do Tavolin, está usando essa porta."
                      << std::endl;
            // Ends this thread only; start-up carries on in run_program.
            return;
        }
        if (!server.listen_after_bind()) {
            std::cerr << "Erro: o servidor HTTP parou de escutar na porta 5000." << std::endl;
        }
    });
}

}  // namespace

std::string initial_admin_password(const InstallSettings& settings, const fs::path& data_dir) {
    if (settings.admin_password) return *settings.admin_password;
    const std::string password = random_token(16);
    const fs::path file = data_dir / "admin_password.txt";
    // Written before the password is returned, so an exception here stops the caller from using a
    // password that was never stored.
    write_private_file(file, password + "\n");
    std::cout << "🔑 Senha inicial do administrador gravada em: " << file.string() << std::endl;
    return password;
}

void print_banner(const AppContext& app) {
    print_line(kRule + "\n" + "🏥 INICIANDO TAVOLIN PRO\n" + kRule + "\n" +
               "📂 Pasta do executável: " + app.folders.base_dir.string() + "\n" +
               "💾 Banco de dados em: " + app.db.db_path.string() + "\n" + kRule);
}

int run_program() {
    // Lives until the process ends: daemon threads use it up to the last moment.
    static std::optional<AppContext> app;
    static Router router;
    // Optional because its inputs exist only later; emplace builds it in place once the context
    // and routes are ready.
    static std::optional<HttpServer> server;
    static std::optional<ServidorSonar> sonar;
    static std::optional<scheduling::MergedRebuild> later_rebuild;
    // A closed output pipe must not end the process; writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Folders folders = process_folders();
        create_folders(folders);
        InstallSettings settings = load_settings(folders.data_dir);
        // Copied before folders is moved into the context; the database path and the password
        // callback still need it.
        const fs::path data_dir = folders.data_dir;
        app.emplace(AppContext{std::move(folders), settings,
                               Database(data_dir / "clinica.db", [settings, data_dir] {
                                   // Works on captured copies, so it does not depend on this
                                   // block's locals whenever the database calls it.
                                   return initial_admin_password(settings, data_dir);
                               })});
        app->rebuild_waiting_room = [] { scheduling::atualizar_cache_tv(app->db); };
        // Must be filled before the next hook can run, since that hook dereferences it.
        later_rebuild.emplace(app->rebuild_waiting_room);
        app->rebuild_waiting_room_later = [] { later_rebuild->request(); };
        // Configured once, before its route is registered; without its settings the route
        // answers that the service is not configured.
        patients::configure_gemini(app->settings, app->service_timeouts);
        register_all_routes(router);
        server.emplace(*app, router, load_user);
    } catch (...) {
        std::cerr << "Erro ao iniciar: " << error_text(std::current_exception()) << std::endl;
        print_error_trace(std::current_exception());
        return 1;
    }

    try {
        print_banner(*app);
        start_server_thread(*server);
        print_line("✅ Servidor HTTP iniciado em http://0.0.0.0:5000");
        start_daemon_thread("cache_thread", [] { scheduling::auto_refresh_cache(app->db); });
        sonar.emplace();
        sonar->start();
    } catch (...) {
        std::cerr << "Erro ao iniciar: " << error_text(std::current_exception()) << std::endl;
        print_error_trace(std::current_exception());
        return 1;
    }

    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Runs on this thread, so the first fill is done before the window is created.
    scheduling::atualizar_cache_tv(app->db);
    print_line("✅ Cache inicial carregado\n" + kRule);

    // Declared before the Desktop that receives it, and therefore destroyed after it.
    const desktop::Api api;
    try {
        desktop::Desktop windows(*app, api);
        windows.create_window(desktop::main_window_spec(desktop::kProgramOrigin));
        print_line("✅ Janela principal criada\n✅ Sistema pronto para uso!\n" + kRule);
        windows.run();
    } catch (...) {
        std::cerr << "Erro: não foi possível criar a janela principal: "
                  << error_text(std::current_exception()) << std::endl;
        print_error_trace(std::current_exception());
        return 1;
    }
    // Threads of start_thread still running (bridge calls, cache rebuilds of the writers)
    // finish first; daemon threads do not.
    wait_for_threads();
    return 0;
}

}  // namespace tavolin
