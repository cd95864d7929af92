// The GTK save dialog itself, driven from inside its own loop; needs a display (xvfb-run -a).
#include "desktop/save_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/api.h"
#include "desktop/desktop.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the dialog showed, and how the test answers it once it is up.
struct Seen {
    // Runs once on the open dialog, from inside its loop. It must end the dialog, or arrange for
    // that, because show() waits until save_dialog returns.
    std::function<void(GtkDialog*)> answer;
    bool shown = false;
    bool transient_for_main = false;
    bool save_action = false;
    bool confirms_overwrite = false;
    std::string current_name;
    std::vector<std::string> filters;
    // This list and the next run parallel to filters: entry i tells whether filter i lets a sample
    // file of that type through.
    std::vector<bool> pdf_shown_by_filter;
    std::vector<bool> csv_shown_by_filter;
    bool confirmation_asked = false;
};

// A visible dialog: the file chooser, or the question it asks.
GtkWindow* open_dialog(bool chooser) {
    // The caller owns the returned list but not the windows in it, so only the list is freed
    // below.
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        auto* window = GTK_WINDOW(w->data);
        // The overwrite question is also a GtkDialog, and the chooser stays open beneath it.
        // Comparing the type test with the flag tells the two apart.
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            GTK_IS_FILE_CHOOSER_DIALOG(window) == chooser) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

// Asks the filter about a made-up name, so no file has to exist. Only the display name is
// supplied, and contains must say so, since GTK reads just the fields flagged there.
bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

// Handed to the timeout callbacks as a raw pointer, so it has to outlive each source that was
// given its address.
struct Context {
    Seen* seen;
    GtkWindow* main;
    std::string folder = {};
    guint confirm_source = 0;  // pending sources of the second test, 0 once they ran
    guint press_source = 0;
};

// Polls inside the dialog's own loop until the chooser is up, records it and answers it.
gboolean inspect(gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    GtkWindow* window = open_dialog(true);
    // The dialog is opened by another thread's request and may not be up yet; CONTINUE tries again
    // at the next 20 ms tick.
    if (!window) return G_SOURCE_CONTINUE;
    Seen& seen = *ctx->seen;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
    seen.shown = true;
    seen.transient_for_main = gtk_window_get_transient_for(window) == ctx->main;
    seen.save_action = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    seen.confirms_overwrite = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
        seen.current_name = name;
        g_free(name);
    }
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        auto* filter = GTK_FILE_FILTER(f->data);
        seen.filters.push_back(gtk_file_filter_get_name(filter));
        seen.pdf_shown_by_filter.push_back(shows(filter, "recibo.pdf"));
        seen.csv_shown_by_filter.push_back(shows(filter, "relatorio.csv"));
    }
    g_slist_free(filters);
    // Called last, after everything has been recorded, because the answer may close the dialog and
    // the window pointer is then of no further use.
    seen.answer(GTK_DIALOG(window));
    return G_SOURCE_REMOVE;
}

// Answers the "replace?" question that the chooser asks over itself.
gboolean confirm_replace(gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    GtkWindow* question = open_dialog(false);
    if (!question) return G_SOURCE_CONTINUE;
    ctx->seen->confirmation_asked = true;
    // Returning REMOVE destroys the source, so its id is cleared first; the test would otherwise
    // remove an id that no longer exists.
    ctx->confirm_source = 0;
    gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
}

// Setting the chooser's folder takes effect only after the loop has run, so this polls until the
// chooser reports the wanted folder and then clicks its accept button.
gboolean press_save_in_folder(gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    GtkWindow* window = open_dialog(true);
    if (!window) return G_SOURCE_CONTINUE;
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window));
    const bool there = folder && ctx->folder == folder;
    g_free(folder);
    if (!there) return G_SOURCE_CONTINUE;
    // Cleared before the click, because the click can bring up the overwrite question and run its
    // loop before returning. GLib does not re-enter a source that is being dispatched, which is
    // why confirm_replace is a source of its own.
    ctx->press_source = 0;
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT)));
    return G_SOURCE_REMOVE;
}

class SaveDialogWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here also skips the test body, so desktop_ and main_ are never used while
        // unset.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << "no display: run the tests under xvfb-run -a";
        }
        // The chooser keeps its own settings; not in the user's settings store.
        setenv("GSETTINGS_BACKEND", "memory", 0);
        desktop_.emplace(sandbox_.app(), api_, "http://127.0.0.1:1");
        main_ = desktop_->create_window({"Tavolin Pro", "about:blank", 400, 300, false, false});
    }

    // Shows the dialog from a bridge-like thread and waits for its answer on the main loop.
    std::optional<fs::path> show(const SaveDialogRequest& request, Seen& seen) {
        Context ctx{&seen, main_};
        // The poll starts before the request is made, so the dialog is noticed however early it
        // appears.
        const guint poll = g_timeout_add(20, inspect, &ctx);
        std::optional<fs::path> result;
        std::atomic<bool> answered{false};
        std::thread caller([&] {
            result = desktop_->services.save_dialog(request);
            answered = true;
        });
        const auto give_up = std::chrono::steady_clock::now() + 60s;  // a hang guard
        while (!answered && std::chrono::steady_clock::now() < give_up) {
            // Does not block: the other thread sets answered without waking this context, and a
            // blocking call could sleep past it.
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        // Once inspect has recorded the dialog it has removed its own source; only a poll that
        // never found one is still there to remove.
        if (!seen.shown) g_source_remove(poll);
        EXPECT_TRUE(answered);
        caller.join();
        return result;
    }

    testing::Sandbox sandbox_;
    const Api api_{std::vector<ApiMethod>{}};
    // Optional because it is built only when there is a display. Declared after the sandbox and
    // the api it is given, so it is destroyed before them.
    std::optional<Desktop> desktop_;
    GtkWindow* main_ = nullptr;
};

TEST_F(SaveDialogWindowTest, SuggestsTheSafeNameWithTheFiltersOverTheMainWindow) {
    Seen seen;
    seen.answer = [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); };
    // The request carries "../recibo_12.pdf" while the dialog must show "recibo_12.pdf", and a
    // cancelled dialog gives no path.
    EXPECT_EQ(
        show({"../recibo_12.pdf", {"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}, ""}, seen),
        std::nullopt);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.transient_for_main);
    EXPECT_TRUE(seen.save_action);
    EXPECT_TRUE(seen.confirms_overwrite);
    EXPECT_EQ(seen.current_name, "recibo_12.pdf");
    EXPECT_EQ(seen.filters,
              (std::vector<std::string>{"Documentos PDF (*.pdf)", "Todos os arquivos (*.*)"}));
    EXPECT_EQ(seen.pdf_shown_by_filter, (std::vector<bool>{true, true}));
    // One entry per filter, in the order of the request: the PDF filter hides relatorio.csv and
    // the one for all files shows it.
    EXPECT_EQ(seen.csv_shown_by_filter, (std::vector<bool>{false, true}));
}

TEST_F(SaveDialogWindowTest, GivesTheChosenPathAndAsksBeforeReplacingAFile) {
    // Canonical, because press_save_in_folder compares folder names as text; a symbolic link in
    // the path would never match what the chooser reports.
    const fs::path folder = fs::canonical(sandbox_.root());
    const fs::path existing = folder / "relatorio.csv";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // chooser looks for it.
    std::ofstream(existing) << "antigo";
    Seen seen;
    // Separate from the Context inside show(): this one serves the two later sources, and both
    // write to the same Seen.
    Context ctx{&seen, main_, folder.string()};
    seen.answer = [&](GtkDialog* dialog) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "relatorio.csv");
        ctx.confirm_source = g_timeout_add(20, confirm_replace, &ctx);
        // Pressed from the loop once the chooser is in the folder, not inside this call.
        ctx.press_source = g_timeout_add(20, press_save_in_folder, &ctx);
    };
    EXPECT_EQ(
        show({"relatorio.csv", {"Planilha CSV (*.csv)", "Todos os arquivos (*.*)"}, ""}, seen),
        existing);
    EXPECT_TRUE(seen.confirmation_asked);
    // A source that never got its turn still points at ctx, which dies with this test, so it is
    // removed here.
    for (guint source : {ctx.confirm_source, ctx.press_source}) {
        if (source) g_source_remove(source);
    }
}

}  // namespace
}  // namespace tavolin::desktop
