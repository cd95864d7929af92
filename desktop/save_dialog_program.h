#pragma once
// The save dialog's own process. The file chooser opens and closes every file of a folder it
// lists; inside the program that would drop SQLite's locks on the live database (POSIX locks
// belong to the process), so the chooser runs in a short-lived process of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/save_dialog.h"

namespace tavolin::desktop {

// The executable beside the program that shows the dialog.
inline constexpr const char* kSaveDialogProgram = "tavolin-save-dialog";

// What the dialog process is given: the request and the X11 window it is transient for
// (0: none, as on Wayland).
struct SaveDialogOrder {
    SaveDialogRequest request;
    std::uint64_t parent_window = 0;
};

// The order as the one argument of the dialog process, and back. decode throws
// std::invalid_argument for a text that is not one.
std::string encode_save_dialog_order(const SaveDialogOrder& order);
SaveDialogOrder decode_save_dialog_order(const std::string& text);

// The main of the dialog process: `argv[1]` is an encoded order. Shows GTK's save dialog
// (modal, transient for the order's window, asking before replacing a file) and writes the
// chosen path to standard output, nothing when the user cancelled; exits with 0. Anything
// the toolkit prints goes to standard error. Exits with 1 when there is no display and with
// 2 for a missing or bad order.
int run_save_dialog_program(int argc, char** argv);

}  // namespace tavolin::desktop
