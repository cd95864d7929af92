#pragma once
// The script bridge: the object window.pywebview in the main window's page, whose
// api.<method>(arguments...) returns a Promise of the method's result.
//
// The page's object posts {token, method, args} as JSON text to the message handler; the
// call runs on a thread of its own and its result (or error text) goes back through the
// handler's reply. Calls are taken only from the top-level page of the program's origin:
// the object is made only there, it carries a token that other frames cannot read, and the
// view's address is checked again when the message arrives.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tavolin::desktop {

class Api;
class Desktop;

// True when `uri` is on `origin` (scheme://host:port, compared exactly).
bool same_origin(std::string_view uri, std::string_view origin);

class ScriptBridge {
public:
    ScriptBridge(Desktop& desktop, const Api& api);
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Installs the page's object and the message handler for `view`, whose content manager
    // is `manager`. Call before the view loads its first page.
    void attach(WebKitWebView* view, WebKitUserContentManager* manager);

private:
    struct Attachment;
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    void dispatch(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply);
    [[nodiscard]] std::string page_script() const;

    Desktop& desktop_;
    const Api& api_;
    const std::string token_;
};

}  // namespace tavolin::desktop
