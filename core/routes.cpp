/*
 * Ties each method and path to its handler; a route marked Access::Session is answered with
 * login_error's 401 when the request has no user.
 */
#include "core/routes.h"

#include "core/auth.h"
#include "core/files.h"

namespace tavolin::core {

void register_routes(Router& r) {
    r.add("GET", "/", index);
    r.add("POST", "/api/login", login);
    r.add("POST", "/api/logout", logout, Access::Session);
    r.add("GET", "/api/check_auth", check_auth);
    r.add("GET", "/api/usuario_atual", get_usuario_atual, Access::Session);
    r.add("POST", "/api/upload", upload_arquivo, Access::Session);
    r.add("GET", "/uploads/<filename>", uploaded_file);
    r.add("GET", "/static/<filename>", static_file);
}

}  // namespace tavolin::core
