#pragma once
// Account administration (administrators only) and the change of one's own password.

#include "core/http/http.h"

namespace tavolin {

// GET /api/usuarios: every account without its hash; 403 "Acesso negado" for non-admins.
Response list_users(Request& req);

// POST /api/usuarios/salvar: creates an account (empty `id`) or changes the account `id`.
// 403 for non-admins, 400 for a missing name, a taken name on creation or a creation
// without password, 404 when `id` names no account. Renaming onto a taken name fails on
// the UNIQUE constraint (500 page) and changes nothing.
Response save_user(Request& req);

// DELETE /api/usuarios/deletar/<int:id>: 403 "Proibido" for non-admins; account 1 and the
// caller's own account are refused with 400; a missing id still answers "Deletado".
Response del_user(Request& req);

// POST /api/mudar_senha: {antiga, nova} for the caller's own account; 401 when `antiga`
// does not match, 400 when `nova` is empty.
Response mudar_senha(Request& req);

}  // namespace tavolin
