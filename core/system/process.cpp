#include "core/system/process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavolin {

namespace fs = std::filesystem;

Folders make_folders(std::optional<std::string> appdata, const fs::path& home,
                     const fs::path& base_dir) {
    fs::path app_data = (appdata && !appdata->empty()) ? fs::path(*appdata) : home / ".tavolin";
    Folders folders;
    folders.data_dir = app_data / "TavolinPro";
    folders.base_dir = base_dir;
    folders.upload_folder = folders.data_dir / "uploads";
    return folders;
}

namespace {

// The data folder holds every patient's record: a new one is its owner's alone. Missing
// folders above it get the usual permissions. Errors are left for the upload folder to show.
void create_data_folder(const fs::path& data_dir) {
    std::error_code ignored;
    fs::create_directories(data_dir.parent_path(), ignored);
    ::mkdir(data_dir.c_str(), 0700);
}

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path();
}

fs::path executable_folder() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::current_path();
    return exe.parent_path();
}

}  // namespace

void create_folders(const Folders& folders) {
    std::error_code ignored;
    if (!fs::exists(folders.data_dir, ignored)) create_data_folder(folders.data_dir);
    if (!fs::exists(folders.upload_folder)) fs::create_directories(folders.upload_folder);
}

Folders process_folders() {
    const char* appdata = std::getenv("APPDATA");
    return make_folders(appdata ? std::optional<std::string>(appdata) : std::nullopt,
                        home_folder(), executable_folder());
}

}  // namespace tavolin
