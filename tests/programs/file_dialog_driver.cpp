// The file dialog program driven from inside its own loop, for the tests: it records what the
// chooser shows into the file named by TAVOLIN_TEST_DIALOG_REPORT, goes to the folder
// TAVOLIN_TEST_DIALOG_FOLDER (when set) and lets it list its files, then chooses the name
// TAVOLIN_TEST_DIALOG_CHOOSE there, confirming a replacement, or cancels without one. With
// TAVOLIN_TEST_DIALOG_CHOOSE set to "<wait>" it never answers; with TAVOLIN_TEST_DIALOG_DEAF
// set it also ignores SIGTERM. With TAVOLIN_TEST_DIALOG_LINGER set it does not exit once it
// has answered (its answer descriptor closed) and notes "lingering" in the report. The report
// names its process id.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/text/json.h"
#include "desktop/file_dialog_program.h"

namespace {

using tavolin::Json;

// Lives in main's frame and is passed by address to the timeouts, so it stays valid while the loop
// runs. main fills the first three fields by position, which ties their order to that initializer.
struct Driver {
    std::string report_file;
    std::string folder;
    std::string choose;
    Json report = Json::object();
    int settle_ticks = 0;
};

// An unset variable and an empty one both come back as "", so a switch set to an empty value stays
// off.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each call truncates the file and writes the whole report again; the temporary stream is flushed
// and closed when the statement ends.
void write_report(const Driver& driver) {
    std::ofstream(driver.report_file) << driver.report.dump();
}

// With true it finds the chooser, with false a dialog of another kind, such as the overwrite
// question. Returns null while none is visible, and the last match if there are several. Freeing
// the list leaves the windows alone.
GtkWindow* visible_dialog(bool chooser) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        auto* window = GTK_WINDOW(w->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            GTK_IS_FILE_CHOOSER_DIALOG(window) == chooser) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

// Offers the filter a display name and nothing else, so a rule that needs more, such as a MIME
// type, does not match here.
bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

// Reads the hint from the X server, so a parent window owned by another process is seen too. The
// window must already be realized; 0 means that no hint is set.
std::uint64_t transient_for(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    ::Window parent = 0;
    if (!XGetTransientForHint(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &parent)) return 0;
    return parent;
}

// Has to run before the driver changes the folder or the name, so that the report holds what the
// program itself set up.
void record(Driver& driver, GtkWindow* window) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    Json& report = driver.report;
    report["pid"] = ::getpid();
    report["transient_for"] = transient_for(window);
    report["modal"] = static_cast<bool>(gtk_window_get_modal(window));
    report["save_action"] = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    report["open_action"] = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN;
    report["select_multiple"] = static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser));
    report["title"] = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    report["confirms_overwrite"] =
        static_cast<bool>(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    // The current name is asked for only in the save action. The string is the caller's to free,
    // and g_free accepts null.
    gchar* name = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE
                      ? gtk_file_chooser_get_current_name(chooser)
                      : nullptr;
    report["current_name"] = name ? name : "";
    g_free(name);
    // The three arrays run in parallel: entry i of pdf_shown and csv_shown tells what filter i
    // lets through. Without filters they stay empty arrays.
    report["filters"] = Json::array();
    report["pdf_shown"] = Json::array();
    report["csv_shown"] = Json::array();
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        auto* filter = GTK_FILE_FILTER(f->data);
        report["filters"].push_back(gtk_file_filter_get_name(filter));
        report["pdf_shown"].push_back(shows(filter, "recibo.pdf"));
        report["csv_shown"].push_back(shows(filter, "relatorio.csv"));
    }
    g_slist_free(filters);
    report["confirmation_asked"] = false;
    write_report(driver);
}

// Polls until the overwrite question is visible; if none appears, it goes on polling until the
// loop ends. The report is written before the response, which may let the program finish.
gboolean confirm_replace(gpointer data) {
    auto& driver = *static_cast<Driver*>(data);
    GtkWindow* question = visible_dialog(false);
    if (!question) return G_SOURCE_CONTINUE;
    driver.report["confirmation_asked"] = true;
    write_report(driver);
    gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
}

// Once the chooser shows the folder and has had time to list it, answers it.
gboolean answer(gpointer data) {
    auto& driver = *static_cast<Driver*>(data);
    GtkWindow* window = visible_dialog(true);
    if (!window) return G_SOURCE_CONTINUE;
    if (!driver.folder.empty()) {
        gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window));
        const bool there = folder && driver.folder == folder;
        g_free(folder);
        if (!there) return G_SOURCE_CONTINUE;
    }
    // Ticks count only once the folder matches, because the returns above come first. The first 24
    // return here and the 25th goes on, about half a second at 20 ms each.
    if (++driver.settle_ticks < 25 || driver.choose == "<wait>") return G_SOURCE_CONTINUE;
    if (driver.choose.empty()) {
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN) {
        gtk_file_chooser_select_filename(chooser, (driver.folder + "/" + driver.choose).c_str());
    } else {
        gtk_file_chooser_set_current_name(chooser, driver.choose.c_str());
    }
    // Started before the click, so that the question is still answered if the click runs a nested
    // loop and does not return until then.
    g_timeout_add(20, confirm_replace, &driver);
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT)));
    return G_SOURCE_REMOVE;
}

// First link of the chain: waits for the chooser, records it once, requests the folder and leaves
// the rest to answer.
gboolean inspect(gpointer data) {
    auto& driver = *static_cast<Driver*>(data);
    GtkWindow* window = visible_dialog(true);
    if (!window) return G_SOURCE_CONTINUE;
    record(driver, window);
    if (!driver.folder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(window), driver.folder.c_str());
    }
    g_timeout_add(20, answer, &driver);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    Driver driver{env("TAVOLIN_TEST_DIALOG_REPORT"), env("TAVOLIN_TEST_DIALOG_FOLDER"),
                  env("TAVOLIN_TEST_DIALOG_CHOOSE")};
    if (!env("TAVOLIN_TEST_DIALOG_DEAF").empty()) std::signal(SIGTERM, SIG_IGN);
    // The timeout waits in the default main context and first fires when the program runs its
    // loop.
    g_timeout_add(20, inspect, &driver);
    const int status = tavolin::desktop::run_file_dialog_program(argc, argv);
    if (!env("TAVOLIN_TEST_DIALOG_LINGER").empty()) {
        driver.report["lingering"] = true;
        write_report(driver);
        // pause returns after a handled signal, hence the loop.
        for (;;) ::pause();
    }
    return status;
}
