/*
 * Shows a single GTK file chooser as a process of its own and reports the chosen paths through
 * standard output. run_file_dialog_program() sets standard output aside, decodes the order from
 * its one argument, starts the toolkit and lets show_dialog() build and run either the save or the
 * open chooser. The calling program makes that argument with encode_file_dialog_order(), so
 * encoder and decoder must agree on the keys. The exit status matters as much as the output:
 * run_file_dialog() accepts paths only with status 0.
 */
#include "desktop/file_dialog_program.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/system/unique_fd.h"
#include "core/text/json.h"

namespace tavolin::desktop {

namespace {

// "Planilha CSV (*.csv)" gives "*.csv"; "*.*" means every file.
std::string filter_pattern(const std::string& filter) {
    // The last pair of parentheses counts, so "Resumo (anual) (*.csv)" gives "*.csv"; a label
    // without a pair in the right order falls back to "*".
    const std::size_t open = filter.rfind('(');
    const std::size_t close = filter.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "*";
    const std::string pattern = filter.substr(open + 1, close - open - 1);
    // As a glob, "*.*" would leave out names without a dot, such as "LEIAME".
    return pattern == "*.*" ? "*" : pattern;
}

// The program's window as a window of this process, or nothing (no X11, or it is gone).
GdkWindow* foreign_parent(GtkWidget* dialog, std::uint64_t parent_window) {
    if (parent_window == 0) return nullptr;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
    // The caller owns the returned reference; the result is null when the X11 window no longer
    // exists.
    return gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent_window));
}

GtkWidget* save_dialog(const SaveDialogRequest& request) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Salvar", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancelar",
                                    GTK_RESPONSE_CANCEL, "_Salvar", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, safe_suggested_name(request.suggested_name).c_str());
    for (const std::string& label : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, label.c_str());
        gtk_file_filter_add_pattern(filter, filter_pattern(label).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    }
    return dialog;
}

GtkWidget* open_dialog(const FileDialogOrder& order) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Abrir", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancelar",
                                    GTK_RESPONSE_CANCEL, "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, order.multiple);
    // One filter holds all the types, and a file matching any of them is offered; with an empty
    // list no filter is set.
    if (!order.mime_types.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        for (const std::string& type : order.mime_types) {
            gtk_file_filter_add_mime_type(filter, type.c_str());
        }
        gtk_file_chooser_set_filter(chooser, filter);
    }
    return dialog;
}

std::vector<std::string> show_dialog(const FileDialogOrder& order) {
    GtkWidget* dialog = order.open ? open_dialog(order) : save_dialog(order.save);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The transient hint must be on the dialog's window before it is mapped.
    gtk_widget_realize(dialog);
    GdkWindow* parent = foreign_parent(dialog, order.parent_window);
    if (parent) gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);

    std::vector<std::string> chosen;
    // Cancelling or closing the window gives another response, so chosen stays empty. The list and
    // its strings belong to this code and are copied before being freed.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* name = names; name; name = name->next) {
            chosen.emplace_back(static_cast<char*>(name->data));
        }
        g_slist_free_full(names, g_free);
    }
    gtk_widget_destroy(dialog);
    if (parent) g_object_unref(parent);
    return chosen;
}

}  // namespace

std::string encode_file_dialog_order(const FileDialogOrder& order) {
    return Json{{"open", order.open},
                {"multiple", order.multiple},
                {"mime_types", order.mime_types},
                {"suggested_name", order.save.suggested_name},
                {"filters", order.save.filters},
                {"folder", order.save.folder},
                {"parent_window", order.parent_window}}
        .dump();
}

FileDialogOrder decode_file_dialog_order(const std::string& text) {
    try {
        const Json order = Json::parse(text);
        // Filled by position, not by name: open and multiple are both bool, so exchanging them
        // here or in the struct would still compile and swap their meaning.
        return {order.at("open").get<bool>(),
                order.at("multiple").get<bool>(),
                order.at("mime_types").get<std::vector<std::string>>(),
                {order.at("suggested_name").get<std::string>(),
                 order.at("filters").get<std::vector<std::string>>(),
                 order.at("folder").get<std::string>()},
                order.at("parent_window").get<std::uint64_t>()};
    } catch (const Json::exception& e) {
        // Bad syntax, an absent key and a value of the wrong type all arrive as Json::exception
        // and leave as one type.
        throw std::invalid_argument(std::string("pedido do diálogo inválido: ") + e.what());
    }
}

// The answer's descriptor is duplicated before standard output is redirected to standard error; in
// the other order the way back to the caller would be lost.
int run_file_dialog_program(int argc, char** argv) {
    // Standard output carries the answer alone.
    UniqueFd answer(::dup(STDOUT_FILENO));
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (!answer.valid() || argc != 2) {
        std::fprintf(stderr, "uso: %s <pedido>\n", argc > 0 ? argv[0] : kFileDialogProgram);
        return 2;
    }
    FileDialogOrder order;
    try {
        order = decode_file_dialog_order(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    // As in the program: the toolkit keeps the C locale.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "nenhuma tela disponível para o diálogo de arquivos\n");
        return 1;
    }
    try {
        for (const std::string& path : show_dialog(order)) {
            // The extra byte is the terminating NUL of c_str(), on which the caller splits:
            // "/tmp/a.csv" has 10 characters and is sent as 11 bytes.
            write_all(answer.get(), std::string_view(path.c_str(), path.size() + 1),
                      "a resposta do diálogo");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace tavolin::desktop
