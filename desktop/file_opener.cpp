/*
 * Hands a written file to xdg-open through a launcher the caller can replace. open_written_file
 * screens the path by extension and file kind before it launches anything, and spawn_detached, the
 * default launcher, turns a failed start into an exception.
 */
#include "desktop/file_opener.h"

#include <glib.h>

#include <stdexcept>

#include "core/text/text.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

void spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the call; the list must end with a
    // null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD, GLib reaps the child itself.
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, &error)) {
        const std::string message = error ? error->message : "spawn failed";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
}

bool open_written_file(const fs::path& path, const Launcher& launch) {
    const std::string extension = ascii_lower(path.extension().string());
    if (extension != ".pdf" && extension != ".csv") return false;
    // With an error_code, a missing or unreadable path gives false instead of an exception.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    // Absolute, so the argument can never be read as an option.
    launch({"xdg-open", fs::absolute(path).string()});
    return true;
}

}  // namespace tavolin::desktop
