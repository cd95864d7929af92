#pragma once
// The auxiliary name tables reached through /api/auxiliares/<t>: especialidades, salas,
// procedimentos and convenios, nothing else.

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/auxiliares/<t>: every row of the table by nome; [] for any other <t>.
Response list_ax(Request& req);

// POST /api/auxiliares/<t>/salvar: adds a row with the body's nome stripped of white space
// ({"msg": "Ok"}); 400 for another <t>, a missing or blank name, or a name the table holds.
Response save_ax(Request& req);

// DELETE /api/auxiliares/<t>/deletar/<int:id>: deletes the row ({"msg": "Ok"}, also when no
// row has that id); 400 for another <t>.
Response del_ax(Request& req);

}  // namespace tavolin::registries
