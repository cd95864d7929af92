#pragma once
// The files of the live database, which nothing written through a save dialog may replace.

#include <filesystem>

namespace tavolin::desktop {

// True when `path` is the live database file or one of its "-wal", "-shm", "-journal"
// companions (by device and inode when the file exists, by name otherwise).
bool is_live_database_file(const std::filesystem::path& path, const std::filesystem::path& db_path);

// Throws std::runtime_error "O destino é o próprio banco de dados em uso: " + `path` when
// is_live_database_file holds.
void refuse_live_database_file(const std::filesystem::path& path,
                               const std::filesystem::path& db_path);

}  // namespace tavolin::desktop
