#pragma once
// Running the main loop and the page's script from a test (needs a display).

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/text/json.h"

namespace tavolin::desktop {

// Runs the main context until `done` holds; false when a minute passes first (a hang guard,
// not a speed check).
inline bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

inline bool wait_loaded(WebKitWebView* view) {
    return pump_until([view] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
    });
}

// The result of an async function body run in the page, as JSON; or the error's text.
struct ScriptResult {
    std::optional<Json> value;
    std::string error;
};

inline ScriptResult run_script(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        ScriptResult result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* st = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                st->result.value = parse_json(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            } else {
                st->result.error = error ? error->message : "unknown";
                if (error) g_error_free(error);
            }
            st->done = true;
        },
        &state);
    if (!pump_until([&state] { return state.done; })) state.result.error = "timed out";
    return state.result;
}

// The page's text result of `expression` (awaited), or "rejected: " + the rejection.
inline std::string outcome(WebKitWebView* view, const std::string& expression) {
    const ScriptResult r = run_script(
        view, "try { const v = await (" + expression +
                  "); return JSON.stringify(v); } catch (e) { return 'rejected: ' + e; }");
    if (!r.value) return "script failed: " + r.error;
    return r.value->get<std::string>();
}

}  // namespace tavolin::desktop
