/*
 * Copies the clinic's database into a file picked in a save dialog and reports the outcome as
 * JSON. backup_to_chosen_file checks that the source exists, asks for a path, fills a temporary
 * file through two database connections and puts it in the target's place only once the copy is
 * complete. Standard exceptions end as a printed line and a failure answer instead of reaching the
 * caller.
 */
#include "desktop/backup_copy.h"

#include <stdexcept>

#include "core/admin/backup.h"
#include "core/system/atomic_file.h"
#include "core/system/console.h"
#include "core/text/local_time.h"
#include "desktop/desktop.h"
#include "desktop/live_database.h"

namespace tavolin::desktop {

namespace fs = std::filesystem;

namespace {

Json failure(const std::string& erro) { return {{"sucesso", false}, {"erro", erro}}; }

}  // namespace

// Dashes take the place of the slashes and the colon, which cannot stand in file names on every
// system. Two calls within the same minute give the same name.
std::string backup_suggested_name(std::chrono::system_clock::time_point now) {
    return "backup_clinica_" +
           local_time_text("%d-%m-%Y_%H-%M", std::chrono::system_clock::to_time_t(now)) + ".db";
}

Json backup_to_chosen_file(const Database& db, const SaveDialog& dialog,
                           std::chrono::system_clock::time_point now) {
    try {
        print_line("💾 Iniciando Backup...");
        const fs::path& source = db.db_path;
        if (!fs::exists(source)) {
            print_line("❌ Erro Crítico: O sistema diz que o banco está em " + source.string() +
                       ", mas o arquivo não está lá.");
            return failure("Banco de dados original não encontrado.");
        }
        print_line("✅ Origem detectada: " + source.string());
        const std::string suggested = backup_suggested_name(now);
        const std::optional<fs::path> path =
            dialog({suggested, {"Banco de Dados (*.db)", "Todos os arquivos (*.*)"}, ""});
        // A dialog that gives no path and one that gives an empty path both count as cancelled;
        // nothing has been created by this point.
        if (!path || path->empty()) return failure("Backup cancelado (nenhum local escolhido).");
        refuse_live_database_file(*path, source);
        // The whole clinic in one file: a new copy is for its owner's eyes only.
        const fs::path temporary =
            create_temporary_beside(*path, fs::perms::owner_read | fs::perms::owner_write);
        try {
            Connection from = open_read_only(source);
            Connection into(temporary.string(), false, 60000);
            copy_database(from, into);
            // Closed before the rename below, so the file put in place is one that this connection
            // no longer has open.
            into.close();
        } catch (...) {
            std::error_code ignored;  // the copy's own failure is the one to report
            fs::remove(temporary, ignored);
            throw;
        }
        replace_with(temporary, *path);
        return {{"sucesso", true},
                {"mensagem", "Backup realizado com sucesso!"},
                {"caminho", path->string()}};
    } catch (const std::exception& e) {
        print_line(std::string("❌ Erro no Backup: ") + e.what());
        return failure(e.what());
    }
}

Json fazer_backup(Desktop& desktop, const Json& /*args*/) {
    return backup_to_chosen_file(desktop.app().db, desktop.services.save_dialog,
                                 desktop.services.clock());
}

}  // namespace tavolin::desktop
