#pragma once
// The professionals registry (profissionais).

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/profissionais: every row by nome, every column plus esp_nome.
Response list_prof(Request& req);

// GET /api/profissionais/publico (no session): the same rows without cpf, dados_bancarios
// and comissao.
Response list_prof_publico(Request& req);

// POST /api/profissionais/salvar: inserts, or updates every column of the row named by id
// ({"msg": "Salvo"}); comissao is stored as the number it reads by the money rule (absent or
// blank: 0). 400 without nome, with a comissao that does not read or with the CPF of another
// active professional; 404 when the id names no professional.
Response save_prof(Request& req);

// DELETE /api/profissionais/deletar/<int:id>: inactivates a professional who has
// appointments, deletes one who has none; answers which of the two it did.
Response deletar_profissional(Request& req);

}  // namespace tavolin::registries
