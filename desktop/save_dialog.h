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

// GTK's save dialog over the first window of `desktop`, run on the main thread, with
// confirmation before replacing an existing file.
SaveDialog gtk_save_dialog(Desktop& desktop);

}  // namespace tavolin::desktop
