#pragma once
// An appointment through the clinic's day: status changes with the hand-over of a finished
// consultation to the finances, the start of a patient's attendance, and the call to the
// television panel.

#include <chrono>
#include <string>

#include "core/http/http.h"

namespace tavolin::scheduling {

// POST /api/agenda/status {id, status, valor_final?, forma_pagamento?, status_financeiro?}:
// stores the status as sent and, when `valor_final` is sent, the value (a number, or a money
// text such as "150,50"); absent, null or blank keeps the stored value. The first "Finalizado"
// with a value of 0 or more hands the appointment over to the finances (one receivable, a cash
// entry when exactly "Pago") in the same transaction. 200 {"msg": "Ok"}; 400 {"erro": "Status
// inválido"} for a status that is null, not a text or blank, and 400 {"erro": "Valor
// inválido"} for a value that is not a finite amount; 404 {"erro": "Agendamento não
// encontrado"}. The waiting room is rebuilt after the answer.
Response st_ag(Request& req);

// POST /api/agenda/iniciar_atendimento_paciente {id: patient, prof_id?}: today's open
// appointment (not "Cancelado" or "Finalizado"; a null status is open) of the patient with
// the lowest id goes "Em Atendimento"; without one a 30-minute
// walk-in starting now is booked. 200 {"msg": "Atualizado"} once the waiting room is rebuilt;
// 404 {"erro": "Paciente não encontrado"} when no patient has that id.
Response ini_atend_pac(Request& req);

// POST /api/agenda/chamar_painel {id}: the appointment goes "Em Atendimento" with the call
// time in `data_chamada`. 200 {"msg": "Chamado"} once the waiting room is rebuilt; 400
// {"erro": "ID inválido"} for an empty id; 404 {"erro": "Agendamento não encontrado"}.
Response chamar_painel(Request& req);

// The span of a walk-in booked at `now`: local start and start plus 30 minutes, as
// "%Y-%m-%d %H:%M:%S".
struct WalkInSpan {
    std::string inicio;
    std::string fim;
};
WalkInSpan walk_in_span(std::chrono::system_clock::time_point now);

}  // namespace tavolin::scheduling
