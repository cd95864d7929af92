/*
 * Connects the page's script to the program's methods. attach injects a script that builds
 * window.pywebview and registers a message handler; each call from the page then arrives in
 * on_message, and dispatch checks its address, token and shape before starting a thread that runs
 * Api::call. The outcome is posted back to the main thread, where PendingReply settles the page's
 * Promise. The WebKit objects are answered only on the main thread, while the method itself runs
 * off it.
 */
#include "desktop/bridge.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/system/console.h"
#include "core/system/password.h"
#include "core/system/threads.h"
#include "core/text/json.h"
#include "desktop/api.h"
#include "desktop/desktop.h"

namespace tavolin::desktop {

namespace {

// Must equal the name the page script looks up in messageHandlers; it is also the detail of the
// signal connected in attach.
constexpr const char* kHandlerName = "tavolin";

// The page side. __ORIGIN__, __TOKEN__ and __METHODS__ are replaced by JSON literals.
constexpr std::string_view kPageScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== __ORIGIN__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavolin;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = __TOKEN__;
  const errorText = (e) =>
    typeof e === 'string' ? e : (e && e.message !== undefined ? String(e.message) : String(e));
  function call(method, args) {
    let message;
    try {
      message = JSON.stringify({token: token, method: String(method), args: Array.from(args)});
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then((result) => JSON.parse(result),
                               (e) => Promise.reject(errorText(e)));
  }
  const api = {};
  for (const name of __METHODS__) api[name] = (...args) => call(name, args);
  Object.defineProperty(window, 'pywebview', {
    value: Object.freeze({api: Object.freeze(api), _call: (method, args) => call(method, args || [])}),
    enumerable: true
  });
  const ready = () => window.dispatchEvent(new CustomEvent('pywebviewready'));
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, {once: true});
  } else {
    ready();
  }
})();
)JS";

// Replaces the first occurrence only and leaves the text as it is when the marker is not there, so
// each marker may stand only once in the script.
void replace(std::string& text, std::string_view marker, const std::string& value) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), value);
}

// A call's outcome waiting for the main thread: the reply and the context to answer in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Takes a reference of its own on both objects, because the call outlives the signal handler
    // that received them. Copying is ruled out: each copy's destructor would drop references that
    // were taken once.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }

    // Main thread only.
    void answer(const std::optional<std::string>& json, const std::string& error) const {
        // A present `json` resolves the Promise with a string that the page runs through
        // JSON.parse; otherwise the Promise is rejected with `error`.
        if (json) {
            GObjectPtr<JSCValue> value(jsc_value_new_string(context, json->c_str()));
            webkit_script_message_reply_return_value(reply, value.get());
        } else {
            webkit_script_message_reply_return_error_message(reply, error.c_str());
        }
    }
};

}  // namespace

bool same_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

// What the signal handler needs to find its way back to the bridge. The bridge is held by plain
// pointer, so it must outlive the connection.
struct ScriptBridge::Attachment {
    ScriptBridge* bridge;
    WebKitWebView* view;  // weak: cleared when the view goes away

    static void release(gpointer data, GClosure*) {
        std::unique_ptr<Attachment> attachment(static_cast<Attachment*>(data));
        // If the view is still alive, GLib would later write null into this freed struct, so the
        // registration is withdrawn first. A null `view` means the view has gone and there is
        // nothing to withdraw.
        if (attachment->view) {
            g_object_remove_weak_pointer(G_OBJECT(attachment->view),
                                         reinterpret_cast<gpointer*>(&attachment->view));
        }
    }
};

// The token is drawn once per bridge, so every page loaded in its views carries the same one.
ScriptBridge::ScriptBridge(Desktop& desktop, const Api& api)
    : desktop_(desktop), api_(api), token_(random_token(32)) {}

std::string ScriptBridge::page_script() const {
    Json names = Json::array();
    for (const ApiMethod& method : api_.methods()) names.push_back(std::string(method.name));
    std::string script(kPageScript);
    // dump() writes a quoted and escaped JSON string, which is also a valid JavaScript literal.
    replace(script, "__ORIGIN__", Json(desktop_.origin()).dump());
    replace(script, "__TOKEN__", Json(token_).dump());
    replace(script, "__METHODS__", names.dump());
    return script;
}

void ScriptBridge::attach(WebKitWebView* view, WebKitUserContentManager* manager) {
    const std::string source = page_script();
    // Injected at document start, so window.pywebview exists before the page's own scripts run.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    auto attachment = std::make_unique<Attachment>(Attachment{this, view});
    // GLib keeps the address of the `view` field itself, so the Attachment must stay at one place
    // on the heap until release.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&attachment->view));
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    // The connection now owns the Attachment: GLib calls Attachment::release when the handler is
    // disconnected or the manager is destroyed.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), attachment.release(),
                          Attachment::release, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* attachment = static_cast<Attachment*>(data);
    // An exception must not pass through the C code that calls this handler, so it becomes a
    // rejected Promise. TRUE tells WebKit that the reply is taken care of.
    try {
        attachment->bridge->dispatch(attachment->view, value, reply);
    } catch (...) {
        webkit_script_message_reply_return_error_message(
            reply, error_text(std::current_exception()).c_str());
    }
    return TRUE;
}

void ScriptBridge::dispatch(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !same_origin(uri, desktop_.origin())) {
        webkit_script_message_reply_return_error_message(reply, "Origem não autorizada");
        return;
    }
    std::optional<Json> message;
    if (jsc_value_is_string(value)) {
        std::unique_ptr<char, void (*)(gpointer)> text(jsc_value_to_string(value), g_free);
        // Text that does not parse leaves `message` empty and gets the same refusal as a message
        // of the wrong shape.
        try {
            message = parse_json(text.get());
        } catch (...) {
        }
    }
    // The order matters: value() throws on anything but an object, so is_object comes first. A
    // missing token reads as null, which never equals the string.
    if (!message || !message->is_object() || message->value("token", Json()) != token_ ||
        !message->contains("method") || !(*message)["method"].is_string() ||
        !message->contains("args") || !(*message)["args"].is_array()) {
        webkit_script_message_reply_return_error_message(reply, "Chamada inválida");
        return;
    }
    std::string method = (*message)["method"].get<std::string>();
    Json args = std::move((*message)["args"]);
    // Shared because the thread's body is stored in a std::function, which must be copyable, while
    // PendingReply is not.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The reply's last reference is dropped on the main thread, after it is answered.
    start_thread("bridge:" + method, [this, method, args = std::move(args), pending]() mutable {
        std::optional<std::string> json;
        std::string error;
        try {
            // Turning the result into text is inside the try as well, so a value that cannot be
            // written rejects the Promise instead of leaving it pending.
            json = answer_json(api_.call(desktop_, method, args));
        } catch (...) {
            error = error_text(std::current_exception());
        }
        // `pending` is moved, not copied: a copy left in the worker could be the last one and drop
        // the WebKit references on the wrong thread.
        desktop_.post([pending = std::move(pending), json = std::move(json),
                       error = std::move(error)] { pending->answer(json, error); });
    });
}

}  // namespace tavolin::desktop
