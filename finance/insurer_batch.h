#pragma once
// Receivables billed to a health insurer: the open ones of an insurer, and the settlement of
// a batch that the insurer paid, with its shortfall booked as a paid payable ("Glosas").

#include "core/http/http.h"

namespace tavolin::finance {

// GET /api/financeiro/pendentes_convenio?convenio_id=N: the "Pendente" receivables of
// existing patients whose description contains the insurer's name (LIKE), or whose patient
// has that insurer and whose payment form is "Convênio", "Convenio" or "Plano"; by due day.
// [] without convenio_id. Errors are not caught.
Response get_pendentes_convenio(Request& req);

// POST /api/financeiro/conciliar_lote: settles the pending receivables among `ids` on
// `data_pagamento` and, when the net amount `valor_recebido` (0 when missing) is below the
// billed sum minus 0.05, books the shortfall as a paid payable: the whole sum for a batch
// refused whole; {"msg": "Sucesso!"}.
// 400 {"erro": "Valor inválido: <text>"} for an amount that does not read or is negative
// (checked first),
// {"erro": "Dados incompletos"} without ids or day, 400 for a day that is not "%Y-%m-%d",
// {"erro": "Nenhuma conta pendente no lote"} when no id names a pending receivable; other
// errors 500 {"erro": "Erro interno: ..."}. Refusals and errors store nothing.
Response conciliar_lote(Request& req);

}  // namespace tavolin::finance
