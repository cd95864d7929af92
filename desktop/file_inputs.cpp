/*
 * Answers a page's file inputs with the separate dialog program. The web view's signal arrives on
 * the main thread, which builds the order and starts a thread that waits for the dialog; the
 * result then returns through Desktop::post() to answer(), which completes the request.
 */
#include "desktop/file_inputs.h"

#include <exception>
#include <string>
#include <vector>

#include "core/system/console.h"
#include "core/system/threads.h"
#include "desktop/desktop.h"
#include "desktop/file_dialog.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

FileDialogOrder open_order(WebKitWebView* view, WebKitFileChooserRequest* request) {
    FileDialogOrder order;
    order.open = true;
    order.multiple = webkit_file_chooser_request_get_select_multiple(request);
    // Null when the page names no types; the empty list then leaves the dialog without a filter.
    if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
        for (; *types; ++types) order.mime_types.emplace_back(*types);
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) order.parent_window = x11_window_id(GTK_WINDOW(top));
    return order;
}

// Main thread: hands the chosen files to the page, or cancels; drops the request.
void answer(WebKitFileChooserRequest* request, const std::vector<fs::path>& chosen) {
    if (chosen.empty()) {
        webkit_file_chooser_request_cancel(request);
    } else {
        std::vector<const gchar*> names;
        for (const fs::path& path : chosen) names.push_back(path.c_str());
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, names.data());
    }
    g_object_unref(request);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
    Desktop& desktop = *static_cast<Desktop*>(data);
    const FileDialogOrder order = open_order(view, request);
    // Keeps the request alive after this handler returns; answer() drops the reference.
    g_object_ref(request);
    start_thread(
        "file-input", [&desktop, order, request, program = desktop.services.file_dialog_program] {
            std::vector<fs::path> chosen;
            try {
                chosen = run_file_dialog(program, order, [&desktop] { return desktop.closed(); });
            } catch (...) {
                // A failed dialog leaves chosen empty, so the page gets a cancel.
                print_error_trace(std::current_exception());
            }
            // post() neither waits nor throws once the loop has ended, as invoke() would.
            desktop.post([request, chosen] { answer(request, chosen); });
        });
    return TRUE;  // handled: no chooser of the web view's own
}

}  // namespace

void answer_file_inputs(Desktop& desktop, WebKitWebView* view) {
    // The signal keeps a bare pointer to desktop, which therefore has to outlive the view.
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &desktop);
}

}  // namespace tavolin::desktop
