#include "desktop/save_dialog.h"

#include <gdk/gdkx.h>
#include <glib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "core/unique_fd.h"
#include "desktop/desktop.h"
#include "desktop/save_dialog_program.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

// The X11 window of the main window; 0 without one (no window, another display system).
std::uint64_t main_window_id(Desktop& desktop) {
    std::uint64_t id = 0;
    desktop.invoke([&] {
        if (desktop.windows().empty()) return;
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(desktop.windows().front()));
        if (window && GDK_IS_X11_WINDOW(window)) id = gdk_x11_window_get_xid(window);
    });
    return id;
}

// In the child before exec: a dialog left open ends with the program.
void end_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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

std::optional<fs::path> run_program(const fs::path& program, const SaveDialogOrder& order) {
    if (!program.is_absolute()) {
        throw std::runtime_error("o diálogo de salvar não foi encontrado: " + program.string());
    }
    std::string path = program.string();
    std::string argument = encode_save_dialog_order(order);
    char* argv[] = {path.data(), argument.data(), nullptr};
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    // Only the three standard descriptors reach the child: none of the database's.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                  end_with_parent, nullptr, &pid, nullptr, &out, nullptr, &error)) {
        const std::string message = error ? error->message : "falha ao iniciar";
        if (error) g_error_free(error);
        throw std::runtime_error("o diálogo de salvar não pôde ser aberto: " + message);
    }
    std::string answer;
    try {
        answer = read_to_end(UniqueFd(out).get());
    } catch (...) {
        wait_for_exit(pid);
        throw;
    }
    const int status = wait_for_exit(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("o diálogo de salvar terminou com erro (" + path + ")");
    }
    if (answer.empty()) return std::nullopt;
    return fs::path(answer);
}

}  // namespace

std::string safe_suggested_name(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string safe;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f) continue;
        // U+0080 to U+009F, the second block of control characters, in UTF-8.
        if (byte == 0xc2 && i + 1 < name.size() &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        safe += name[i];
    }
    if (safe == "." || safe == "..") safe.clear();
    return safe;
}

fs::path save_dialog_program_beside_executable() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return executable.parent_path() / kSaveDialogProgram;
}

SaveDialog gtk_save_dialog(Desktop& desktop, fs::path program) {
    return [&desktop, program = std::move(program)](const SaveDialogRequest& request) {
        return run_program(program, {request, main_window_id(desktop)});
    };
}

}  // namespace tavolin::desktop
