#pragma once
// The health insurers registry (convenios).

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/convenios: every column of every insurer, by nome.
Response list_conv(Request& req);

// POST /api/convenios/salvar: creates ({"msg": "Ok"}) after the name test and, for a cnpj of
// six characters or more, the CNPJ test (400 on a duplicate); or overwrites the eight
// writable columns of the row named by id, without tests (404 when no row has that id).
Response save_conv(Request& req);

// DELETE /api/auxiliares/convenios/deletar/<int:id>: 400 while any patient names the
// insurer, else deletes it ({"msg": "Convênio excluído"}, also for an id that no row has).
Response del_conv(Request& req);

}  // namespace tavolin::registries
