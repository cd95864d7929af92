#pragma once
// The database diagnosis page and the repair that replaces the active database's contents
// with one of the database files found (administrators only).

#include <filesystem>
#include <vector>

#include "core/http/http.h"
#include "core/system/process.h"

namespace tavolin {

// The "*.db" entries (names not beginning with a dot) of BASE_DIR, the current working
// directory and, when the environment variable APPDATA is set and not empty at the time of
// the call, the folder TavolinPro inside it, in that order, each folder in its listing
// order. A folder that is two of these is listed twice; a missing folder gives nothing.
std::vector<std::filesystem::path> find_databases(const Folders& folders);

// GET /debug/db: an HTML fragment listing the files found with their patient and
// appointment counts, marking the active database (a listed path whose text is db_path),
// and offering a repair when the active database holds no data while another file does.
Response debug_db(Request& req);

// POST /debug/fix-db, form field `source`: a file that find_databases lists (the same file,
// by device and inode) is copied into the active database under DB_WRITE_LOCK, after the
// previous contents were kept as db_path + ".backup_vazio"; the waiting-room cache is then
// rebuilt outside the lock. The active database itself is refused before anything is
// written. Every outcome is an HTML page with status 200.
Response fix_db(Request& req);

}  // namespace tavolin
