#pragma once
// Who the user of a request is, and how a user logs in and out.

#include <optional>
#include <string>

#include "core/http/http.h"

namespace tavolin {

// The user of the session id `id`: "1" is always the built-in administrator, without
// reading the table; otherwise the account row, or nothing (also on any database error).
std::optional<User> load_user(const AppContext& app, const std::string& id);

Response login(Request& req);              // POST /api/login
Response logout(Request& req);             // POST /api/logout
Response check_auth(Request& req);         // GET /api/check_auth
Response get_usuario_atual(Request& req);  // GET /api/usuario_atual

}  // namespace tavolin
