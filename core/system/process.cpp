#include "core/system/process.h"

#include <pwd.h>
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

void create_folders(const Folders& folders) {
    std::error_code ignored;
    if (!fs::exists(folders.data_dir, ignored)) {
        fs::create_directories(folders.data_dir, ignored);
    }
    if (!fs::exists(folders.upload_folder)) {
        fs::create_directories(folders.upload_folder);
    }
}

namespace {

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

Folders process_folders() {
    const char* appdata = std::getenv("APPDATA");
    return make_folders(appdata ? std::optional<std::string>(appdata) : std::nullopt,
                        home_folder(), executable_folder());
}

}  // namespace tavolin
