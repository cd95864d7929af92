#pragma once
// The desktop windows: GTK 3 windows showing the system's pages in WebKitGTK web views, the
// window loop on the main thread, and the hand-over of work from other threads to it.
//
// Everything here that touches windows runs on the main thread (the one that made the
// Desktop); other threads go through invoke().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "desktop/file_dialog.h"
#include "desktop/file_opener.h"
#include "desktop/gobject_ptr.h"
#include "desktop/save_dialog.h"

namespace tavolin::desktop {

class Api;
class ScriptBridge;

inline constexpr const char* kProgramOrigin = "http://localhost:5000";

// No window can be made (no display, or the toolkit failed).
class WindowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WindowSpec {
    std::string title;
    std::string url;
    int width = 800;
    int height = 600;
    bool size_is_minimum = false;   // the window cannot be made smaller than width x height
    bool script_interface = false;  // the page can call the methods of Api
};

// The main window: "Tavolin Pro" on `origin` at 1024 x 768, also its minimum, with the
// script interface.
WindowSpec main_window_spec(const std::string& origin);

// The web view inside a window made by Desktop.
WebKitWebView* web_view_of(GtkWindow* window);

// What the bridge methods reach outside the process; tests replace them.
struct DesktopServices {
    // Shows the file dialogs (save dialogs and the pages' file inputs) in a process of its own.
    std::filesystem::path file_dialog_program = file_dialog_program_beside_executable();
    SaveDialog save_dialog;  // GTK's save dialog over the main window
    FileOpener open_file = [](const std::filesystem::path& path) { open_written_file(path); };
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

class Desktop {
public:
    // Starts the toolkit on the calling thread, which becomes the main thread. Throws
    // WindowError when there is no display. `origin` is where the pages come from
    // (scheme://host:port): the main window shows it and only its pages reach `api`.
    Desktop(AppContext& app, const Api& api, std::string origin = kProgramOrigin);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Opens a window in private mode (nothing kept between runs, no developer tools).
    // Main thread only.
    GtkWindow* create_window(const WindowSpec& spec);

    // The open windows in order of creation, the main window first. Main thread only.
    [[nodiscard]] const std::vector<GtkWindow*>& windows() const { return windows_; }

    // Runs the window loop until the last window has been closed (or SIGINT/SIGTERM), then
    // fails every task still waiting in invoke() and refuses new ones. Main thread only.
    void run();

    // Runs `task` on the main thread and waits for it, passing its error on; runs it at once
    // when called on the main thread. Throws std::runtime_error once the loop has ended.
    void invoke(const std::function<void()>& task);

    // Queues `task` for the main thread without waiting (it runs even after the loop).
    void post(std::function<void()> task);

    // True once the window loop has ended and invoke() refuses tasks. Any thread.
    [[nodiscard]] bool closed() const;

    [[nodiscard]] const std::string& origin() const { return origin_; }
    [[nodiscard]] AppContext& app() const { return app_; }
    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    DesktopServices services;

private:
    struct Task;
    static gboolean run_task(gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_signal(gpointer self);
    void close_tasks();

    AppContext& app_;
    std::string origin_;
    std::thread::id main_thread_;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<ScriptBridge> bridge_;
    std::vector<GtkWindow*> windows_;
    GMainLoop* loop_ = nullptr;  // while run() runs

    mutable std::mutex tasks_mutex_;
    bool accepting_ = true;    // guarded by tasks_mutex_
    int pending_ = 0;          // invoke() tasks queued and not yet run; guarded by tasks_mutex_
    bool loop_ended_ = false;  // main thread only
};

}  // namespace tavolin::desktop
