#pragma once
// Finding and closing another process's top-level windows on the X display, as a window
// manager would. libX11 is loaded at run time, so the tests link nothing more.

#include <memory>
#include <string>
#include <vector>

namespace tavolin::testing {

class X11Windows {
public:
    // Connects to $DISPLAY; throws std::runtime_error when libX11 or the display is missing.
    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // The mapped top-level windows whose name is `title`.
    std::vector<unsigned long> find(const std::string& title);

    // Asks the window to close (WM_DELETE_WINDOW), like its close button.
    void request_close(unsigned long window);

private:
    struct Lib;
    std::unique_ptr<Lib> lib_;
};

}  // namespace tavolin::testing
