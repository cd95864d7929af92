#pragma once
// The native save dialog of the main window.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::desktop {

class Desktop;

struct SaveDialogRequest {
    std::string suggested_name;        // as the caller sent it; reduced by safe_suggested_name
    std::vector<std::string> filters;  // "Documentos PDF (*.pdf)": a label with its pattern
    std::string folder;                // empty: the dialog's own choice
};

// Shows the dialog and gives the chosen path, or nothing when the user cancelled.
using SaveDialog = std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)>;

// The name the dialog suggests: the text after the last "/" or "\", without control
// characters (U+0000 to U+001F, U+007F to U+009F); never "." or ".." (empty then).
// "../fora.pdf" suggests "fora.pdf".
std::string safe_suggested_name(std::string_view name);

// GTK's save dialog, shown by the file dialog program of `desktop`'s services in a process
// of its own, transient for the first window of `desktop`, with confirmation before
// replacing an existing file. The calling thread waits for the answer while the window loop
// goes on (not for the main thread); the dialog is ended when the loop ends. Throws
// std::runtime_error when the program cannot be started, fails or was ended.
SaveDialog gtk_save_dialog(Desktop& desktop);

}  // namespace tavolin::desktop
