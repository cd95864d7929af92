#include "desktop/file_dialog.h"

#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/system/unique_fd.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr int kAbandonCheckMs = 200;

// In the child before exec: a dialog left open ends with the program.
void end_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

// Everything the child writes until it closes its end; the child is ended once `abandon`
// holds (its end then closes too).
std::string read_answer(int fd, GPid pid, const std::function<bool()>& abandon) {
    std::string text;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kAbandonCheckMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            if (!ended && abandon()) {
                ::kill(pid, SIGTERM);
                ended = true;
            }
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

int wait_for_exit(GPid pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    g_spawn_close_pid(pid);
    return status;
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
    std::string answer;
    try {
        answer = read_answer(UniqueFd(out).get(), pid, abandon);
    } catch (...) {
        ::kill(pid, SIGTERM);
        wait_for_exit(pid);
        throw;
    }
    const int status = wait_for_exit(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("o diálogo de arquivos terminou sem resposta (" + path + ")");
    }
    return chosen_paths(answer);
}

}  // namespace tavolin::desktop
