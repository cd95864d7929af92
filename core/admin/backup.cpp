/*
 * Snapshots the live database into a new file and sends it as a download. backup() first reserves
 * a file name, then fills the file through copy_database, and sends it only once the copy is
 * complete.
 */
#include "core/admin/backup.h"

#include <memory>

#include "core/admin/files.h"
#include "core/system/atomic_file.h"
#include "core/text/local_time.h"

namespace tavolin {

namespace fs = std::filesystem;

namespace {

struct BackupDeleter {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

}  // namespace

void copy_database(Connection& from, Connection& into) {
    sqlite3* target = into.handle();
    std::unique_ptr<sqlite3_backup, BackupDeleter> backup(
        sqlite3_backup_init(target, "main", from.handle(), "main"));
    if (!backup) throw DbError(sqlite3_errcode(target), sqlite3_errmsg(target));
    // The -1 asks for all remaining pages in one step, so only SQLITE_DONE means success.
    const int rc = sqlite3_backup_step(backup.get(), -1);
    // Finishing hands the step's error over to the target connection.
    sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(target));
}

fs::path reserve_backup_file(const fs::path& folder, std::time_t now) {
    return create_unique_file(folder, "backup_" + local_time_text("%Y%m%d_%H%M%S", now), ".db", "");
}

Response backup(Request& req) {
    if (auto refused = refuse_non_admin(req)) return *refused;
    const fs::path target = reserve_backup_file(req.app().folders.data_dir, std::time(nullptr));
    // The reserved file already exists, so a failure must remove it. Both connections are local to
    // this block and close before the file is removed or sent.
    try {
        Connection source = req.db().conectar(true);
        Connection copy(target.string(), false, 60000);
        copy_database(source, copy);
    } catch (...) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
    FileAnswer options;
    options.download_name = target.filename().string();
    return send_file(req, target, options);
}

}  // namespace tavolin
