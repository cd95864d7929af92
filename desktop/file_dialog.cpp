#include "desktop/file_dialog.h"

#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/system/unique_fd.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr int kAbandonCheckMs = 200;
// How often an ending child is looked at.
constexpr auto kExitCheck = std::chrono::milliseconds(20);
// How long an ended dialog may take to go before it is killed.
constexpr auto kEndGrace = std::chrono::seconds(2);

// In the child before exec: a dialog left open ends with the program, even one deaf to
// SIGTERM; it has nothing to clean up.
void end_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

// Everything the child writes until it closes its end; nothing once `abandon` holds.
std::optional<std::string> read_answer(int fd, const std::function<bool()>& abandon) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kAbandonCheckMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            if (abandon()) return std::nullopt;
            continue;
        }
        const ssize_t n = polled > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return text;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "resposta do diálogo");
        }
    }
}

// The child's exit status once it has ended; with `no_hang`, nothing while it runs.
std::optional<int> reap(GPid pid, bool no_hang) {
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, no_hang ? WNOHANG : 0);
        if (ended == pid) break;
        if (ended == 0) return std::nullopt;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    g_spawn_close_pid(pid);
    return status;
}

// Asks the child to end, and kills it when it is still there after the grace: a dialog stuck
// in the toolkit or deaf to SIGTERM must not keep the program from ending.
void end_child(GPid pid) {
    ::kill(pid, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + kEndGrace;
    while (!reap(pid, true)) {
        if (std::chrono::steady_clock::now() >= give_up) {
            ::kill(pid, SIGKILL);
            reap(pid, false);
            return;
        }
        std::this_thread::sleep_for(kExitCheck);
    }
}

// The child's exit status once it has ended. It may linger after its answer (stuck in its
// exit): once `abandon` holds, it is ended and there is no status.
std::optional<int> wait_for_exit(GPid pid, const std::function<bool()>& abandon) {
    for (;;) {
        if (std::optional<int> status = reap(pid, true)) return status;
        if (abandon()) {
            end_child(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kExitCheck);
    }
}

std::vector<fs::path> chosen_paths(const std::string& answer) {
    std::vector<fs::path> paths;
    std::size_t start = 0;
    for (std::size_t end; (end = answer.find('\0', start)) != std::string::npos; start = end + 1) {
        if (end > start) paths.emplace_back(answer.substr(start, end - start));
    }
    return paths;
}

}  // namespace

fs::path file_dialog_program_beside_executable() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path() / kFileDialogProgram;
}

std::uint64_t x11_window_id(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

std::vector<fs::path> run_file_dialog(const fs::path& program, const FileDialogOrder& order,
                                      const std::function<bool()>& abandon) {
    if (!program.is_absolute()) {
        throw std::runtime_error("o diálogo de arquivos não foi encontrado: " + program.string());
    }
    std::string path = program.string();
    std::string argument = encode_file_dialog_order(order);
    char* argv[] = {path.data(), argument.data(), nullptr};
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    // Only the three standard descriptors reach the child: none of the database's.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                  end_with_parent, nullptr, &pid, nullptr, &out, nullptr, &error)) {
        const std::string message = error ? error->message : "falha ao iniciar";
        if (error) g_error_free(error);
        throw std::runtime_error("o diálogo de arquivos não pôde ser aberto: " + message);
    }
    std::optional<std::string> answer;
    try {
        answer = read_answer(UniqueFd(out).get(), abandon);
    } catch (...) {
        end_child(pid);
        throw;
    }
    if (!answer) {
        end_child(pid);  // abandoned: whatever it ends with is no answer
    } else if (const std::optional<int> status = wait_for_exit(pid, abandon);
               status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
        return chosen_paths(*answer);
    }
    throw std::runtime_error("o diálogo de arquivos terminou sem resposta (" + path + ")");
}

}  // namespace tavolin::desktop
