#pragma once
// The appointment book (agendamentos): list, booking and edit, move, delete. Every write
// checks the professional's slot and writes in one step under DB_WRITE_LOCK, and rebuilds
// the waiting-room cache after leaving the lock and before answering.

#include "core/http/http.h"

namespace tavolin::scheduling {

// GET /api/agenda: the appointments whose DATE(data_hora_inicio) lies between `inicio` and
// `fim` (both default to today's local date; empty texts are used as they are), of the
// professional `prof_id` when it is given and not empty; every column plus `paciente`
// ("Desconhecido" without a patient name), `paciente_foto` and `profissional`
// ("Desconhecido" without a professional name), by data_hora_inicio.
Response list_ag(Request& req);

// POST /api/agenda/salvar: books a new appointment, or edits the one named by `id`, as
// "Agendado" from `data` + " " + `hora` ("%Y-%m-%d %H:%M") for `duracao` minutes (30).
// 400 "Campos obrigatórios" without paciente_id, profissional_id, data or hora; 400 for a
// duration of zero or less; 404 "Agendamento não encontrado" for an id that names no
// appointment; 409 "Horário indisponível" when the slot overlaps another live appointment
// of the professional. A start that does not parse or a duration that is not a whole number
// fails (500).
Response save_ag(Request& req);

// POST /api/agendamento/transferir: moves appointment `id` to `data` + " " + `hora` and
// `profissional_id`, keeping its stored duration, as "Agendado". 404 "Agendamento não
// encontrado" for an id that names no appointment; 409 "Horário Ocupado" on an overlap. A
// missing key, a start that does not parse or a stored duration that is not a whole number
// fails (500).
Response tr_ag(Request& req);

// DELETE /api/agenda/deletar/<int:id>: {"msg": "Deletado"}, also when nothing had that id.
Response del_ag(Request& req);

}  // namespace tavolin::scheduling
