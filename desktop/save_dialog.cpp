/*
 * Shows GTK's save dialog and returns the chosen path. The function made by gtk_save_dialog may be
 * called from another thread: it goes through Desktop::invoke, so run_dialog runs on the main
 * thread while the caller waits. safe_suggested_name and filter_pattern turn the request's texts
 * into what GTK expects.
 */
#include "desktop/save_dialog.h"

#include <gtk/gtk.h>

#include "desktop/desktop.h"

namespace tavolin::desktop {

namespace {

// "Planilha CSV (*.csv)" gives "*.csv"; "*.*" means every file.
std::string filter_pattern(const std::string& filter) {
    const std::size_t open = filter.rfind('(');
    const std::size_t close = filter.rfind(')');
    // A label without a usable pair of parentheses, such as "Planilha CSV", shows every file.
    if (open == std::string::npos || close == std::string::npos || close < open) return "*";
    const std::string pattern = filter.substr(open + 1, close - open - 1);
    return pattern == "*.*" ? "*" : pattern;
}

std::optional<std::filesystem::path> run_dialog(GtkWindow* parent,
                                                const SaveDialogRequest& request) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Salvar", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancelar", GTK_RESPONSE_CANCEL,
        "_Salvar", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, safe_suggested_name(request.suggested_name).c_str());
    for (const std::string& label : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, label.c_str());
        gtk_file_filter_add_pattern(filter, filter_pattern(label).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    }
    std::optional<std::filesystem::path> chosen;
    // Runs a nested main loop, so other queued work can still be dispatched while the dialog is
    // open.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The name is allocated by GTK and must be freed here. A null name leaves `chosen` empty,
        // the same result as cancelling.
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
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
            // Skips the second byte too, since leaving it alone would make the name invalid UTF-8.
            ++i;
            continue;
        }
        safe += name[i];
    }
    // Tested after the filtering because removing a control character can create these names: a
    // dot, a 0x01 byte and a dot become "..".
    if (safe == "." || safe == "..") safe.clear();
    return safe;
}

SaveDialog gtk_save_dialog(Desktop& desktop) {
    return [&desktop](const SaveDialogRequest& request) {
        std::optional<std::filesystem::path> chosen;
        // Capturing locals by reference works because invoke() returns only after the work has
        // finished or failed.
        desktop.invoke([&] {
            GtkWindow* parent = desktop.windows().empty() ? nullptr : desktop.windows().front();
            chosen = run_dialog(parent, request);
        });
        return chosen;
    };
}

}  // namespace tavolin::desktop
