#pragma once
// Database snapshots through SQLite's online backup, and the backup download.

#include <ctime>
#include <filesystem>

#include "core/db/database.h"
#include "core/http/http.h"

namespace tavolin {

// Copies every page of `from` into `into` in one pass: one consistent snapshot of the
// committed state (pages still in the write-ahead log included), written into `into` as a
// single all-or-nothing transaction. A busy database is waited for through the two
// connections' busy time-outs. Throws DbError with SQLite's message.
void copy_database(Connection& from, Connection& into);

// Creates an empty file "backup_<%Y%m%d_%H%M%S of now>.db" in `folder` and returns its
// path; when that name is taken (a backup in the same second), "_1", "_2"... go before
// ".db". Never replaces a file. Throws std::system_error when the folder is not writable.
std::filesystem::path reserve_backup_file(const std::filesystem::path& folder, std::time_t now);

// GET /api/backup (administrators only): a snapshot of the live database kept in DATA_DIR
// and sent as a download. A failed copy removes the file and ends in the 500 page.
Response backup(Request& req);

}  // namespace tavolin
