#pragma once
// The calendar's two feeds over the appointment book: one event per appointment and one
// counter per day. Read-only, no lock.

#include "core/http/http.h"

namespace tavolin::scheduling {

// GET /api/agenda/calendario: every appointment that is not exactly "Cancelado" and whose
// patient exists, as {id, title: "<nome> (<status>)", start, end, backgroundColor,
// borderColor}; a null status is shown as "Agendado". No date window.
Response cal_ag(Request& req);

// GET /api/agenda/resumo_qtd: per DATE(data_hora_inicio), the appointments whose status is
// not "Cancelado", a null status included (of professional `prof_id` when given and not
// empty), as an all-day event "<n> agend." coloured by the count (more than 5, more than 10).
Response cal_resumo_qtd(Request& req);

}  // namespace tavolin::scheduling
