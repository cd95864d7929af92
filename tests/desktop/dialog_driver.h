#pragma once
// The test side of the driven file dialog program (tests/programs/file_dialog_driver.cpp):
// a desktop over a sandbox whose file dialogs that program answers.

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "desktop/api.h"
#include "desktop/desktop.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {

class DrivenDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the tests under xvfb-run -a";
        // The chooser keeps its own settings; not in the user's settings store.
        setenv("GSETTINGS_BACKEND", "memory", 0);
        setenv("TAVOLIN_TEST_DIALOG_REPORT", report_file().c_str(), 1);
        answer_with({}, {});
        desktop_.emplace(sandbox_.app(), api_, "http://127.0.0.1:1");
        desktop_->services.file_dialog_program = TAVOLIN_TEST_DIALOG_DRIVER;
        main_ = desktop_->create_window({"Tavolin Pro", "about:blank", 400, 300, false, false});
    }

    // The next dialogs go to `folder` (when given) and choose `name` there, or cancel.
    static void answer_with(const std::filesystem::path& folder, const std::string& name) {
        setenv("TAVOLIN_TEST_DIALOG_FOLDER", folder.c_str(), 1);
        setenv("TAVOLIN_TEST_DIALOG_CHOOSE", name.c_str(), 1);
    }

    // What the last dialog showed, as the driver recorded it.
    Json seen() const {
        const std::string text = testing::read_file(report_file());
        return text.empty() ? Json::object() : parse_json(text);
    }

    std::uint64_t main_window_id() const {
        return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_)));
    }

    // Runs `call` on a thread of its own, as a bridge call runs, while the main loop goes on.
    template <typename Result>
    Result beside_loop(const std::function<Result()>& call) {
        std::filesystem::remove(report_file());
        std::optional<Result> result;
        std::exception_ptr error;
        std::atomic<bool> answered{false};
        std::thread caller([&] {
            try {
                result = call();
            } catch (...) {
                error = std::current_exception();
            }
            answered = true;
        });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!answered && std::chrono::steady_clock::now() < give_up) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        caller.join();  // a hung dialog fails the test through the ctest time-out
        if (error) std::rethrow_exception(error);
        return *result;
    }

    // A method of the script interface, called as the page calls it.
    Json call_method(const std::string& name, const Json& args) {
        return beside_loop<Json>([&] { return Api().call(*desktop_, name, args); });
    }

    std::filesystem::path report_file() const { return sandbox_.root() / "dialogo.json"; }

    testing::Sandbox sandbox_;
    const Api api_{std::vector<ApiMethod>{}};
    std::optional<Desktop> desktop_;
    GtkWindow* main_ = nullptr;
};

}  // namespace tavolin::desktop
