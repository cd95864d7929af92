/*
 * Gets a save path from a dialog in another process. The function gtk_save_dialog returns copies
 * the request into an order, adds the id of the first window, then waits for the answer; it keeps
 * a reference to the desktop, which must outlive it.
 */
#include "desktop/save_dialog.h"

#include "desktop/desktop.h"
#include "desktop/file_dialog.h"

namespace tavolin::desktop {

std::string safe_suggested_name(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string safe;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up are kept here, as they belong to longer UTF-8 characters.
        if (byte < 0x20 || byte == 0x7f) continue;
        // U+0080 to U+009F, the second block of control characters, in UTF-8.
        if (byte == 0xc2 && i + 1 < name.size() &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        safe += name[i];
    }
    // Tested after the loop, because "." + U+0001 + "." becomes ".." only once the control
    // character is dropped.
    if (safe == "." || safe == "..") safe.clear();
    return safe;
}

SaveDialog gtk_save_dialog(Desktop& desktop) {
    return [&desktop](const SaveDialogRequest& request) -> std::optional<std::filesystem::path> {
        FileDialogOrder order;
        order.save = request;
        // The lambda fills `order` by reference, so it must have finished before run_file_dialog
        // reads it.
        desktop.invoke([&] {
            if (!desktop.windows().empty()) {
                order.parent_window = x11_window_id(desktop.windows().front());
            }
        });
        const auto chosen = run_file_dialog(desktop.services.file_dialog_program, order,
                                            [&desktop] { return desktop.closed(); });
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    };
}

}  // namespace tavolin::desktop
