#pragma once
// Document templates (modelos_documentos).

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/modelos[?tipo=...]: the templates of that kind (exact match), or all of them
// when tipo is absent or empty.
Response list_modelos(Request& req);

// POST /api/modelos/salvar: with an id, replaces the template's nome and conteudo and keeps
// its kind (404 when no template has the id); without one, creates a template of tipo.
Response save_modelo(Request& req);

// DELETE /api/modelos/deletar/<int:id>: {"msg": "Deletado"}, also for an id no row has.
Response del_modelo(Request& req);

}  // namespace tavolin::registries
