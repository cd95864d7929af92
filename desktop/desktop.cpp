/*
 * Opens WebKit pages in GTK windows, runs their main loop on one thread and carries work from
 * other threads to it. create_window() records each window in windows_; on_destroy() removes it
 * and quits the loop when the list becomes empty. invoke() queues a heap-allocated Task that
 * run_task() executes from the loop while the caller blocks on a future, whereas post() queues
 * without waiting. accepting_ and pending_, both under tasks_mutex_, let close_tasks() refuse
 * newcomers and drain the tasks already counted, so their callers are not left blocked.
 */
#include "desktop/desktop.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>

#include "core/system/threads.h"
#include "desktop/bridge.h"
#include "desktop/file_inputs.h"

namespace tavolin::desktop {

namespace {

constexpr const char* kLoopEnded = "A janela do programa foi fechada";

void start_toolkit() {
    // The toolkit is started once per process and the outcome kept: after a failure, each later
    // Desktop throws without another try. gtk_init_check reports a missing display by its result,
    // where gtk_init would end the process.
    static const bool started = [] {
        // The toolkit must not switch the process to the user's locale: number formatting
        // and parsing elsewhere rely on the C locale.
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    if (!started) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const std::string which = (display && *display) || (wayland && *wayland)
                                      ? std::string("não foi possível conectar à tela ") +
                                            (display && *display ? display : wayland)
                                      : std::string("DISPLAY e WAYLAND_DISPLAY não definidos");
        throw WindowError("nenhuma tela disponível (" + which +
                          "); em um computador sem tela, inicie o programa com scripts/run.sh, "
                          "que usa xvfb-run");
    }
}

}  // namespace

struct Desktop::Task {
    Desktop* desktop;
    std::function<void()> work;
    std::promise<void> done;
};

WindowSpec main_window_spec(const std::string& origin) {
    return WindowSpec{"Tavolin Pro", origin, 1024, 768, true, true};
}

WebKitWebView* web_view_of(GtkWindow* window) {
    return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
}

Desktop::Desktop(AppContext& app, const Api& api, std::string origin)
    : app_(app), origin_(std::move(origin)), main_thread_(std::this_thread::get_id()) {
    start_toolkit();
    context_.reset(webkit_web_context_new_ephemeral());
    if (!context_) throw WindowError("o navegador embutido não pôde ser iniciado");
    bridge_ = std::make_unique<ScriptBridge>(*this, api);
    services.save_dialog = gtk_save_dialog(*this);
}

Desktop::~Desktop() {
    // Callers blocked in invoke() must get their failure first: a worker still waiting there would
    // never finish, and wait_for_threads() would wait with it.
    close_tasks();
    // Bridge calls still running answer through this object.
    wait_for_threads();
    const std::vector<GtkWindow*> open = windows_;
    for (GtkWindow* window : open) {
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

GtkWindow* Desktop::create_window(const WindowSpec& spec) {
    GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", manager.get(), nullptr));
    if (!view) throw WindowError("o navegador embutido não pôde criar a página");
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (spec.script_interface) bridge_->attach(WEBKIT_WEB_VIEW(view), manager.get());
    answer_file_inputs(*this, WEBKIT_WEB_VIEW(view));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        // The new view still has a floating reference because no container has taken it; sinking
        // turns it into an ordinary one that the unref then drops, destroying the view.
        g_object_ref_sink(view);
        g_object_unref(view);
        throw WindowError("a janela não pôde ser criada");
    }
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.size_is_minimum) gtk_widget_set_size_request(window, spec.width, spec.height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    windows_.push_back(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());
    gtk_widget_show_all(window);
    return GTK_WINDOW(window);
}

void Desktop::on_destroy(GtkWidget* widget, gpointer self) {
    auto* desktop = static_cast<Desktop*>(self);
    auto& windows = desktop->windows_;
    windows.erase(std::remove(windows.begin(), windows.end(), GTK_WINDOW(widget)), windows.end());
    // loop_ is null outside run(). With two windows open, closing the main one leaves the loop
    // running until the other goes too.
    if (windows.empty() && desktop->loop_) g_main_loop_quit(desktop->loop_);
}

gboolean Desktop::on_signal(gpointer self) {
    auto* desktop = static_cast<Desktop*>(self);
    if (desktop->loop_) g_main_loop_quit(desktop->loop_);
    // The source has to stay installed: run() removes both by their ids, and an id whose source
    // had already gone would draw a GLib warning.
    return G_SOURCE_CONTINUE;
}

void Desktop::run() {
    if (windows_.empty()) return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    const guint on_int = g_unix_signal_add(SIGINT, on_signal, this);
    const guint on_term = g_unix_signal_add(SIGTERM, on_signal, this);
    g_main_loop_run(loop_);
    g_source_remove(on_int);
    g_source_remove(on_term);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    close_tasks();
}

void Desktop::close_tasks() {
    {
        std::lock_guard lock(tasks_mutex_);
        // Changed under the lock that covers invoke()'s check and count, so each task is either
        // refused or already in pending_ when the draining starts.
        accepting_ = false;
    }
    loop_ended_ = true;
    // Tasks queued before the refusal fail now instead of waiting for a loop that is gone.
    for (;;) {
        {
            std::lock_guard lock(tasks_mutex_);
            if (pending_ == 0) break;
        }
        // Called without the lock, since run_task() takes it to lower pending_. A worker may have
        // counted its task but not queued it yet; the blocking iteration then sleeps until the
        // idle source arrives.
        g_main_context_iteration(nullptr, TRUE);
    }
}

gboolean Desktop::run_task(gpointer data) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    Desktop& desktop = *task->desktop;
    if (desktop.loop_ended_) {
        task->done.set_exception(std::make_exception_ptr(std::runtime_error(kLoopEnded)));
    } else {
        try {
            task->work();
            task->done.set_value();
        } catch (...) {
            task->done.set_exception(std::current_exception());
        }
    }
    std::lock_guard lock(desktop.tasks_mutex_);
    --desktop.pending_;
    return G_SOURCE_REMOVE;
}

void Desktop::invoke(const std::function<void()>& task) {
    // Queueing from the main thread would wait for a loop iteration that this same thread has to
    // make, so the task runs directly.
    if (on_main_thread()) {
        if (loop_ended_) throw std::runtime_error(kLoopEnded);
        task();
        return;
    }
    auto queued = std::make_unique<Task>(Task{this, task, {}});
    // Taken before the pointer is released: once queued, the Task may be run and deleted before
    // this thread reaches its next line.
    std::future<void> done = queued->done.get_future();
    {
        std::lock_guard lock(tasks_mutex_);
        if (!accepting_) throw std::runtime_error(kLoopEnded);
        ++pending_;
    }
    // An idle source always runs on the thread that iterates the default context (the main
    // thread), unlike g_main_context_invoke, which may run the work right here.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, queued.release(), nullptr);
    done.get();
}

bool Desktop::closed() const {
    std::lock_guard lock(tasks_mutex_);
    return !accepting_;
}

void Desktop::post(std::function<void()> task) {
    // Stays out of pending_ and accepting_: close_tasks() neither refuses it nor waits for it.
    // With no caller to receive an error, one thrown by the work is dropped in the callback.
    auto queued = std::make_unique<std::function<void()>>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
            try {
                (*work)();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        queued.release(), nullptr);
}

}  // namespace tavolin::desktop
