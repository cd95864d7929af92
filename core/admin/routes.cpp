/*
 * Ties the methods and paths of the core routes to their handlers, in one function that fills the
 * Router it is given. A name in angle brackets is the key under which a handler reads that part of
 * the path.
 */
#include "core/admin/routes.h"

#include "core/admin/accounts.h"
#include "core/admin/backup.h"
#include "core/admin/diagnostics.h"
#include "core/admin/export_csv.h"
#include "core/admin/files.h"
#include "core/admin/maintenance.h"
#include "core/http/auth.h"

namespace tavolin::core {

void register_routes(Router& r) {
    r.add("GET", "/", index);
    r.add("POST", "/api/login", login);
    r.add("POST", "/api/logout", logout, Access::Session);
    r.add("GET", "/api/check_auth", check_auth);
    r.add("POST", "/api/mudar_senha", mudar_senha, Access::Session);
    r.add("GET", "/api/backup", backup, Access::Session);
    r.add("GET", "/api/debug/paciente/<int:id>", debug_paciente, Access::Session);
    r.add("GET", "/api/usuario_atual", get_usuario_atual, Access::Session);
    r.add("GET", "/api/usuarios", list_users, Access::Session);
    r.add("GET", "/api/debug/paciente/<int:id_paciente>/convenio", debug_convenio_paciente,
          Access::Session);
    r.add("POST", "/api/usuarios/salvar", save_user, Access::Session);
    r.add("DELETE", "/api/usuarios/deletar/<int:id>", del_user, Access::Session);
    r.add("POST", "/api/upload", upload_arquivo, Access::Session);
    // uploaded_file asks for "filename" by that name, so renaming it here means changing the
    // handler too.
    r.add("GET", "/uploads/<filename>", uploaded_file);
    r.add("GET", "/static/<filename>", static_file);
    // A session alone is not enough for the two database routes: both handlers call
    // refuse_non_admin before anything else.
    r.add("GET", "/debug/db", debug_db, Access::Session);
    r.add("POST", "/debug/fix-db", fix_db, Access::Session);
    r.add("GET", "/api/exportar/<tipo>", exportar, Access::Session);
}

}  // namespace tavolin::core
