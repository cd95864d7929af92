#pragma once
// The clinical record (prontuarios): append-only entries and their correction notes.

#include "core/http/http.h"

namespace tavolin::patients {

// GET /api/prontuario/<int:id>: every entry of patient `id`, every column plus
// `profissional` (the professional's nome, "Profissional Excluído" when the professional is
// missing or nameless), newest data_atendimento first compared as text.
Response list_pr(Request& req);

// POST /api/prontuario/salvar: inserts one entry under the write lock and answers
// {"id", "msg": "Prontuário salvo com sucesso!"}. 404 {"erro": "Paciente não encontrado"}
// when paciente_id names no patient. When the table lacks columns of the insert, adds each
// one with its declared type and answers {"id", "msg": "Salvo e banco atualizado
// automaticamente!"}; a failing repair answers 500 {"erro": "Erro ao corrigir banco: " +
// text} (columns already added stay). Other database errors of SQLite's operational kind
// answer 500 {"erro": "Erro SQL: " + text}, anything else 500 {"erro": text}; nothing of the
// entry is stored then.
Response save_pr(Request& req);

// POST /api/prontuario/retificar: appends a note signed by the session user, with the local
// time, to the entry's retificacao in one statement. 400 {"erro": "Dados incompletos"} when
// id or justificativa is empty; 404 {"erro": "Prontuário não encontrado"} for an id that
// names no entry.
Response retificar_pr(Request& req);

}  // namespace tavolin::patients
