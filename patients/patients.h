#pragma once
// The patient registry (pacientes).

#include "core/http/http.h"

namespace tavolin::patients {

// GET /api/pacientes/busca: patients whose nome, cpf, telefone_principal or email is LIKE
// "%" + termo + "%" ("%" and "_" of the term stay wildcards; the pattern is bound, never
// spliced), by nome, at most 20 rows of every column.
Response busca_pacientes(Request& req);

// GET /api/pacientes: with a non-empty filtro, the patients whose nome, cpf or
// telefone_principal matches it (not the e-mail), at most 50; without one, the first 100 by
// nome.
Response list_pacientes_geral(Request& req);

// GET /api/pacientes/publico: the first 100 patients by nome.
Response list_pacientes_publico(Request& req);

// POST /api/pacientes/salvar: inserts a patient, or rewrites the thirteen saved columns of
// the one named by id (never ativo, telefone_secundario, alergias, created_at); answers
// {"msg": "Salvo com sucesso!"}. 400 {"erro": "Nome obrigatório"} for an empty nome; 404
// {"erro": "Paciente não encontrado"} for an id that names no patient; 500 {"erro": "Erro
// interno ao salvar: " + text} when the database work fails, with nothing stored. An insurer
// value that does not convert prints a warning and is stored as NULL.
Response save_pac(Request& req);

// DELETE /api/pacientes/deletar/<int:id>: archives (ativo 0) a patient with any
// appointment, clinical record or receivable, deletes one without; answers which of the two
// it did, also for an id that names no patient.
Response deletar_paciente(Request& req);

}  // namespace tavolin::patients
