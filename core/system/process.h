#pragma once
// Values that exist once per process: the two locks and the three folders.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tavolin {

// Serialises the write transactions of the process (see WriteBlock in core/db/database.h).
inline std::recursive_mutex DB_WRITE_LOCK;

// Guards the waiting-room cache; a rebuild waits for it with a time-out.
inline std::recursive_timed_mutex CACHE_LOCK;

struct Folders {
    std::filesystem::path data_dir;       // DATA_DIR: <APPDATA or ~/.tavolin>/TavolinPro
    std::filesystem::path upload_folder;  // UPLOAD_FOLDER: DATA_DIR/uploads
    std::filesystem::path base_dir;       // BASE_DIR: folder of the executable and its pages
};

// Fixes the folders from the value of APPDATA (unset or empty: `home`/.tavolin).
Folders make_folders(std::optional<std::string> appdata, const std::filesystem::path& home,
                     const std::filesystem::path& base_dir);

// Creates the data folder (its owner's alone; errors ignored), then the upload folder with its
// parents. Existing folders are left as they are.
// Throws std::filesystem::filesystem_error when the upload folder cannot be made.
void create_folders(const Folders& folders);

// The folders of this process: from the environment, the home folder and the executable.
Folders process_folders();

}  // namespace tavolin
