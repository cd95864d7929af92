/*
 * Compares a chosen path with the database file and its companions, by resolved name and then by
 * device and inode, so that a hard link is recognised too; refuse_live_database_file turns a match
 * into an exception.
 */
#include "desktop/live_database.h"

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

// stat only: opening and closing a live file would drop SQLite's locks on it.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool is_live_database_file(const fs::path& path, const fs::path& db_path) {
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so a
    // companion not created yet still matches by name.
    const fs::path chosen = fs::weakly_canonical(fs::absolute(path), error);
    const fs::path live = fs::weakly_canonical(fs::absolute(db_path), error);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path companion = live.string() + suffix;
        if (chosen == companion || same_file(path, companion)) return true;
    }
    return false;
}

void refuse_live_database_file(const fs::path& path, const fs::path& db_path) {
    if (is_live_database_file(path, db_path)) {
        throw std::runtime_error("O destino é o próprio banco de dados em uso: " + path.string());
    }
}

}  // namespace tavolin::desktop
