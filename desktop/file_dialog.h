#pragma once
// Running the file dialog program (desktop/file_dialog_program.h) from the program.

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "desktop/file_dialog_program.h"

namespace tavolin::desktop {

// The dialog program beside the running executable (kFileDialogProgram); empty when the
// executable cannot be found.
std::filesystem::path file_dialog_program_beside_executable();

// The X11 window of `window`; 0 when it has none (not shown yet, another display system).
// Main thread only.
std::uint64_t x11_window_id(GtkWindow* window);

// Runs `program` (an absolute path) with `order` and waits for it: the chosen paths, none
// when the user cancelled. Asks `abandon` now and then while waiting; once it holds, the
// dialog is asked to end and killed when still there 2 seconds later. Throws
// std::runtime_error when the program cannot be started, ends with an error or was ended.
std::vector<std::filesystem::path> run_file_dialog(const std::filesystem::path& program,
                                                   const FileDialogOrder& order,
                                                   const std::function<bool()>& abandon);

}  // namespace tavolin::desktop
