/*
 * Shows GTK's save dialog for one order and reports the chosen path through the process's original
 * standard output. run_save_dialog_program sets that output aside first, then decodes the order,
 * starts GTK and calls show_dialog, so a bad order ends the process before the toolkit is touched.
 * The order travels as JSON text, and encode_save_dialog_order and decode_save_dialog_order must
 * agree on its keys.
 */
#include "desktop/save_dialog_program.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/json.h"
#include "core/unique_fd.h"

namespace tavolin::desktop {

namespace {

// "Planilha CSV (*.csv)" gives "*.csv"; "*.*" means every file.
std::string filter_pattern(const std::string& filter) {
    // The last parentheses count, so "Planilha (A) (*.csv)" still gives "*.csv".
    const std::size_t open = filter.rfind('(');
    const std::size_t close = filter.rfind(')');
    // A label without a closed pair gets a filter that matches every file, not one that hides them
    // all.
    if (open == std::string::npos || close == std::string::npos || close < open) return "*";
    const std::string pattern = filter.substr(open + 1, close - open - 1);
    return pattern == "*.*" ? "*" : pattern;
}

// The program's window as a window of this process, or nothing (no X11, or it is gone).
GdkWindow* foreign_parent(GtkWidget* dialog, std::uint64_t parent_window) {
    if (parent_window == 0) return nullptr;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    // The id means something only to an X11 server, and the call below needs an X11 display.
    if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent_window));
}

std::optional<std::string> show_dialog(const SaveDialogOrder& order) {
    const SaveDialogRequest& request = order.request;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Salvar", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancelar",
                                    GTK_RESPONSE_CANCEL, "_Salvar", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    // The name is reduced here, not when the order is encoded, so the order carries it as the
    // caller sent it.
    gtk_file_chooser_set_current_name(chooser, safe_suggested_name(request.suggested_name).c_str());
    for (const std::string& label : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, label.c_str());
        gtk_file_filter_add_pattern(filter, filter_pattern(label).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    }
    // The transient hint must be on the dialog's window before it is mapped.
    gtk_widget_realize(dialog);
    GdkWindow* parent = foreign_parent(dialog, order.parent_window);
    if (parent) gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);

    std::optional<std::string> chosen;
    // gtk_dialog_run keeps its own loop going until there is a response; closing the window gives
    // one other than ACCEPT and so counts as a cancel.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The result is null when the choice has no local path. GTK allocates the text, so it is
        // copied and then freed.
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    // The foreign window came with a reference owned by this function; it is given back once the
    // dialog that used it is destroyed.
    if (parent) g_object_unref(parent);
    return chosen;
}

}  // namespace

std::string encode_save_dialog_order(const SaveDialogOrder& order) {
    return Json{{"suggested_name", order.request.suggested_name},
                {"filters", order.request.filters},
                {"folder", order.request.folder},
                {"parent_window", order.parent_window}}
        .dump();
}

SaveDialogOrder decode_save_dialog_order(const std::string& text) {
    try {
        // Bad text, a missing key and a value of the wrong type all throw a Json::exception, so
        // the one handler below covers them.
        const Json order = Json::parse(text);
        return {{order.at("suggested_name").get<std::string>(),
                 order.at("filters").get<std::vector<std::string>>(),
                 order.at("folder").get<std::string>()},
                order.at("parent_window").get<std::uint64_t>()};
    } catch (const Json::exception& e) {
        throw std::invalid_argument(std::string("pedido do diálogo inválido: ") + e.what());
    }
}

int run_save_dialog_program(int argc, char** argv) {
    // Standard output carries the answer alone.
    UniqueFd answer(::dup(STDOUT_FILENO));
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (!answer.valid() || argc != 2) {
        // With argc 0 there is no argv[0] to print, hence the fixed name.
        std::fprintf(stderr, "uso: %s <pedido>\n", argc > 0 ? argv[0] : kSaveDialogProgram);
        return 2;
    }
    SaveDialogOrder order;
    try {
        order = decode_save_dialog_order(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // As in the program: the toolkit keeps the C locale.
    gtk_disable_setlocale();
    // gtk_init would end the process by itself when no display opens; this form returns, which
    // leaves the message and the exit code to this function.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "nenhuma tela disponível para o diálogo de salvar\n");
        return 1;
    }
    const std::optional<std::string> chosen = show_dialog(order);
    try {
        // The path is passed without a line end, so a reader need not tell a separator from a
        // character of the name.
        if (chosen) write_all(answer.get(), *chosen, "a resposta do diálogo");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tavolin::desktop
