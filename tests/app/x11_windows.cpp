/*
 * Talks to the X server through libX11 functions looked up at run time. The constructor loads the
 * library, fills the table of function pointers, installs an error handler and opens the display,
 * in that order; the other methods work through that table. A caller takes window ids from find()
 * and passes them to request_close(), then calls find() again to see whether the window has gone.
 */
#include "tests/app/x11_windows.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <stdexcept>

namespace tavolin::testing {

struct X11Windows::Lib {
    void* handle = nullptr;
    Display* display = nullptr;
    // decltype takes only the function's type from the header and does not refer to the function
    // itself, so no link to libX11 arises.
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XDefaultRootWindow) root_window = nullptr;
    decltype(&XQueryTree) query_tree = nullptr;
    decltype(&XFetchName) fetch_name = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XGetWindowAttributes) attributes = nullptr;
    decltype(&XInternAtom) intern_atom = nullptr;
    decltype(&XSendEvent) send_event = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) set_error_handler = nullptr;

    template <typename F>
    void load(F& target, const char* name) {
        // A missing symbol throws, so once construction has succeeded each pointer in the table
        // can be called without a check.
        target = reinterpret_cast<F>(dlsym(handle, name));
        if (!target) throw std::runtime_error(std::string("libX11 lacks ") + name);
    }
};

X11Windows::X11Windows() : lib_(std::make_unique<Lib>()) {
    lib_->handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib_->handle) throw std::runtime_error("libX11.so.6 not available");
    lib_->load(lib_->open_display, "XOpenDisplay");
    lib_->load(lib_->close_display, "XCloseDisplay");
    lib_->load(lib_->root_window, "XDefaultRootWindow");
    lib_->load(lib_->query_tree, "XQueryTree");
    lib_->load(lib_->fetch_name, "XFetchName");
    lib_->load(lib_->free, "XFree");
    lib_->load(lib_->attributes, "XGetWindowAttributes");
    lib_->load(lib_->intern_atom, "XInternAtom");
    lib_->load(lib_->send_event, "XSendEvent");
    lib_->load(lib_->flush, "XFlush");
    lib_->load(lib_->sync, "XSync");
    lib_->load(lib_->set_error_handler, "XSetErrorHandler");
    // Windows come and go while they are listed; Xlib's default handler would end the test
    // process on the BadWindow of one that vanished between the listing and the query.
    lib_->set_error_handler([](Display*, XErrorEvent*) { return 0; });
    lib_->display = lib_->open_display(nullptr);
    if (!lib_->display) throw std::runtime_error("cannot open the X display");
}

X11Windows::~X11Windows() {
    // The display is closed first because closing it runs code from the library that is unloaded
    // next.
    if (lib_->display) lib_->close_display(lib_->display);
    if (lib_->handle) dlclose(lib_->handle);
}

std::vector<unsigned long> X11Windows::find(const std::string& title) {
    Display* d = lib_->display;
    // Waits until the server has processed earlier requests, so errors they caused reach the
    // handler before the listing starts. False keeps queued events.
    lib_->sync(d, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> found;
    // Only direct children of the root window are listed, not windows nested deeper.
    if (!lib_->query_tree(d, lib_->root_window(d), &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A window that vanished after the listing makes this query return zero and is skipped, as
        // is one that is not currently viewable.
        if (!lib_->attributes(d, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (lib_->fetch_name(d, children[i], &name) && name) {
            // The whole title must match, so "Tavolin" alone would not find "Tavolin Pro". Xlib
            // allocated the name, hence the free whether it matches or not.
            if (title == name) found.push_back(children[i]);
            lib_->free(name);
        }
    }
    // The list stays null when the root has no children.
    if (children) lib_->free(children);
    return found;
}

void X11Windows::request_close(unsigned long window) {
    Display* d = lib_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = lib_->intern_atom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the payload as the long values in data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(lib_->intern_atom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    lib_->send_event(d, window, False, NoEventMask, &event);
    // Sending only queues the event; the flush pushes it out without waiting for any reaction.
    lib_->flush(d);
}

}  // namespace tavolin::testing
