// Window and script-bridge tests: they need a display and run under xvfb-run in CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/api.h"
#include "desktop/bridge.h"
#include "desktop/desktop.h"
#include "desktop/tv_window.h"
#include "tests/desktop/page_script.h"
#include "tests/support/sandbox.h"

namespace tavolin::desktop {
namespace {

using namespace std::chrono_literals;

// The counter is set up in the head, before the page has finished loading, so a ready event is not
// missed and a second one would be noticed.
constexpr const char* kTestPage = R"(<!doctype html>
<html><head><script>
window.readyEvents = 0;
window.addEventListener('pywebviewready', () => { window.readyEvents += 1; });
</script></head><body>página de teste</body></html>)";

// The window must have a title: GTK returns null for one without, and a std::string cannot be
// built from null.
std::string title_of(GtkWindow* window) { return gtk_window_get_title(window); }

// Each entry is a name, its number of arguments and the function. The count is checked before the
// call, so eco can read args[0] freely. abrir_tv is the real one, so that a call that should have
// been refused would leave a visible second window.
const std::vector<ApiMethod> kTestMethods = {
    {"eco", 1, [](Desktop&, const Json& args) { return args[0]; }},
    {"falha", 0,
     [](Desktop&, const Json&) -> Json { throw std::runtime_error("❌ algo deu errado"); }},
    {"abrir_tv", 0, abrir_tv},
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so no GTK call is made without a
        // display.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << "no display: run the tests under xvfb-run -a";
        }
        fx_.emplace();
        fx_->sandbox.write_base_file("sistema.html", kTestPage);
        fx_->sandbox.write_base_file("tv.html", "<html><body>painel</body></html>");
        // No slash at the end: the tests append "/" or "/tv" to it when they compare addresses.
        origin_ = "http://127.0.0.1:" + std::to_string(fx_->server.port());
    }
    // Optional so that the server is built in SetUp after the display check, and not when a
    // skipped test is constructed.
    std::optional<testing::ServerFixture> fx_;
    std::string origin_;
};

TEST_F(WindowTest, MainWindowIsPrivateAndSizedAndTheTvWindowIsMadeOnce) {
    const Api api;
    Desktop desktop(fx_->sandbox.app(), api, origin_);
    GtkWindow* main = desktop.create_window(main_window_spec(origin_));
    WebKitWebView* view = web_view_of(main);
    // Scripts run below need the finished page; a load that hangs ends the test here.
    ASSERT_TRUE(wait_loaded(view));

    EXPECT_EQ(title_of(main), "Tavolin Pro");
    int width = 0, height = 0;
    gtk_window_get_default_size(main, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // The size request is the smallest size the window may take. Being equal to the default size,
    // it lets the main window grow but not shrink below its opening size.
    gtk_widget_get_size_request(GTK_WIDGET(main), &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // An ephemeral context keeps its website data in memory and writes none of it to disk.
    EXPECT_TRUE(webkit_web_context_is_ephemeral(webkit_web_view_get_context(view)));
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), origin_ + "/");

    // outcome gives the value as JSON text, so a number comes bare and a string comes with its
    // quotes, as in the two checks below.
    EXPECT_EQ(outcome(view, "window.readyEvents"), "1");
    EXPECT_EQ(outcome(view, "window.pywebview.api.abrir_tv()"), "\"Nova janela criada\"");
    // The second call must find the first call's window; the count of two windows below confirms
    // that no third was made.
    EXPECT_EQ(outcome(view, "window.pywebview.api.abrir_tv()"), "\"Janela já aberta\"");

    ASSERT_EQ(desktop.windows().size(), 2u);
    // Windows are listed in the order of their creation, the main one at 0.
    GtkWindow* tv = desktop.windows()[1];
    EXPECT_EQ(title_of(tv), "Painel TV - Tavolin");
    gtk_window_get_default_size(tv, &width, &height);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 700);
    gtk_widget_get_size_request(GTK_WIDGET(tv), &width, &height);
    // GTK reports -1 when no minimum was set, so unlike the main window this one may be made
    // smaller than it opened.
    EXPECT_EQ(width, -1);
    ASSERT_TRUE(wait_loaded(web_view_of(tv)));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(web_view_of(tv))), origin_ + "/tv");
    // The television page has no script interface.
    EXPECT_EQ(outcome(web_view_of(tv), "typeof window.pywebview"), "\"undefined\"");
}

TEST_F(WindowTest, CallsResolveWithTheResultAsJsonOrRejectWithTheErrorText) {
    const Api api(kTestMethods);
    Desktop desktop(fx_->sandbox.app(), api, origin_);
    WebKitWebView* view = web_view_of(desktop.create_window(main_window_spec(origin_)));
    ASSERT_TRUE(wait_loaded(view));

    // A result shown as JSON means the promise resolved; "rejected: " followed by the text means
    // the page's catch received it. eco() fails on its argument count without reaching the
    // function, and the last case goes round the page's api object with a token that does not
    // match.
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"window.pywebview.api.eco('olá')", "\"olá\""},
        {"window.pywebview.api.eco({a: 1, b: [true, null, 'x']})",
         "{\"a\":1,\"b\":[true,null,\"x\"]}"},
        {"window.pywebview.api.eco([1.5, 'dois'])", "[1.5,\"dois\"]"},
        {"window.pywebview.api.falha()", "rejected: ❌ algo deu errado"},
        {"window.pywebview.api.eco()", "rejected: eco() recebe 1 argumento(s), mas recebeu 0"},
        {"window.pywebview._call('nao_existe', [])", "rejected: Método desconhecido: nao_existe"},
        {"window.webkit.messageHandlers.tavolin.postMessage("
         "JSON.stringify({token: 'adivinhado', method: 'abrir_tv', args: []}))",
         "rejected: Error: Chamada inválida"},  // the raw channel rejects with an Error
    };
    // The calls share one page, so a rejected call must not stop the ones after it from being
    // answered.
    for (const auto& c : cases) EXPECT_EQ(outcome(view, c.call), c.result) << c.call;
    EXPECT_EQ(desktop.windows().size(), 1u);  // the refused call opened nothing
}

TEST_F(WindowTest, PagesOfAnotherOriginGetNoBridge) {
    // A second server for the same app gives the same page on another port, so the port is the
    // sole difference between the two origins.
    testing::TestServer other(fx_->sandbox.app());
    const std::string foreign = "http://127.0.0.1:" + std::to_string(other.port());
    const Api api(kTestMethods);
    Desktop desktop(fx_->sandbox.app(), api, origin_);
    WebKitWebView* view = web_view_of(desktop.create_window(main_window_spec(origin_)));
    ASSERT_TRUE(wait_loaded(view));

    webkit_web_view_load_uri(view, (foreign + "/").c_str());
    ASSERT_TRUE(wait_loaded(view));
    // Makes sure the view has really moved; otherwise the checks below would look at the first
    // page again.
    ASSERT_EQ(std::string(webkit_web_view_get_uri(view)), foreign + "/");
    EXPECT_EQ(outcome(view, "typeof window.pywebview"), "\"undefined\"");
    // The page is the same one that counts the event, so 0 means the event was not fired here.
    EXPECT_EQ(outcome(view, "window.readyEvents"), "0");
    // The raw message handler can still be reached from this page, so the refusal has to come from
    // the receiving side, which names the origin as the reason.
    EXPECT_EQ(outcome(view,
                      "window.webkit.messageHandlers.tavolin.postMessage("
                      "JSON.stringify({token: '', method: 'eco', args: [1]}))"),
              "rejected: Error: Origem não autorizada");
}

TEST_F(WindowTest, LoopOutlivesTheMainWindowWhileTheTvWindowIsOpen) {
    const Api api;
    Desktop desktop(fx_->sandbox.app(), api, origin_);
    WebKitWebView* view = web_view_of(desktop.create_window(main_window_spec(origin_)));
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_EQ(outcome(view, "window.pywebview.api.abrir_tv()"), "\"Nova janela criada\"");

    // Lives on the test's stack and is passed by pointer to the callbacks; this holds because both
    // have run before desktop.run() returns.
    struct Steps {
        Desktop* desktop;
        bool tv_closed_inside_loop = false;
    } steps{&desktop};
    // Queued before the loop starts, so the main window is destroyed from inside the running loop.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Steps*>(data);
            // The destroyed window leaves the list at once, which is why front() in the inner
            // callback is the TV window.
            gtk_widget_destroy(GTK_WIDGET(s->desktop->windows().front()));
            // Runs only if the loop is still up after the main window went away.
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Steps*>(data);
                    // EXPECT and not ASSERT: a fatal check returns without a value, which does not
                    // compile in a function returning gboolean.
                    EXPECT_EQ(s->desktop->windows().size(), 1u);
                    EXPECT_EQ(title_of(s->desktop->windows().front()), "Painel TV - Tavolin");
                    s->tv_closed_inside_loop = true;
                    gtk_widget_destroy(GTK_WIDGET(s->desktop->windows().front()));
                    return G_SOURCE_REMOVE;
                },
                s);
            return G_SOURCE_REMOVE;
        },
        &steps);
    // Returns once the TV window is gone as well, as that was the last one.
    desktop.run();
    EXPECT_TRUE(steps.tv_closed_inside_loop);
    EXPECT_TRUE(desktop.windows().empty());

    // After the loop, calls that need the windows fail instead of waiting for ever.
    std::string error;
    // Made from a second thread, where a call would have to wait for the window loop, and that
    // loop no longer runs.
    std::thread caller([&] {
        try {
            api.call(desktop, "abrir_tv", Json::array());
        } catch (const std::exception& e) {
            // The exception is caught inside the thread, since one that escaped would end the
            // whole program. The text is read after the join, so the two threads do not touch it
            // at the same time.
            error = e.what();
        }
    });
    caller.join();
    EXPECT_EQ(error, "A janela do programa foi fechada");
}

TEST(BridgeOrigin, MatchesSchemeHostAndPortExactly) {
    const char* origin = "http://localhost:5000";
    EXPECT_TRUE(same_origin("http://localhost:5000", origin));
    EXPECT_TRUE(same_origin("http://localhost:5000/", origin));
    EXPECT_TRUE(same_origin("http://localhost:5000/tv?x=1", origin));
    EXPECT_TRUE(same_origin("http://localhost:5000#a", origin));
    EXPECT_FALSE(same_origin("http://localhost:50001/", origin));
    EXPECT_FALSE(same_origin("http://localhost:5000.evil.example/", origin));
    EXPECT_FALSE(same_origin("https://localhost:5000/", origin));
    EXPECT_FALSE(same_origin("http://127.0.0.1:5000/", origin));
    EXPECT_FALSE(same_origin("", origin));
}

}  // namespace
}  // namespace tavolin::desktop
