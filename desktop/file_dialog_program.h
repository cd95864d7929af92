#pragma once
// The file dialog's own process. The file chooser opens and closes every file of a folder it
// lists; inside the program that would drop SQLite's locks on the live database (POSIX locks
// belong to the process), so the chooser runs in a short-lived process of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/save_dialog.h"

namespace tavolin::desktop {

// The executable beside the program that shows the dialogs.
inline constexpr const char* kFileDialogProgram = "tavolin-file-dialog";

// What the dialog process is asked.
struct FileDialogOrder {
    bool open = false;      // a file to read (a page's file input) instead of a place to save
    bool multiple = false;  // open: several files may be chosen
    std::vector<std::string> mime_types;  // open: the files offered; empty: every file
    SaveDialogRequest save;               // save: the name, filters and folder
    std::uint64_t parent_window = 0;      // the X11 window it is transient for; 0: none
};

// The order as the one argument of the dialog process, and back. decode throws
// std::invalid_argument for a text that is not one.
std::string encode_file_dialog_order(const FileDialogOrder& order);
FileDialogOrder decode_file_dialog_order(const std::string& text);

// The main of the dialog process: `argv[1]` is an encoded order. Shows GTK's file dialog,
// modal and transient for the order's window; a save dialog asks before replacing a file.
// Writes each chosen path followed by a NUL byte to standard output, nothing when the user
// cancelled, and exits with 0. Anything the toolkit prints goes to standard error. Exits with
// 1 when there is no display and with 2 for a missing or bad order.
int run_file_dialog_program(int argc, char** argv);

}  // namespace tavolin::desktop
