#pragma once
// The report generator.

#include "core/http/http.h"

namespace tavolin::finance {

// POST /api/relatorios/gerar {tipo, inicio, fim}: {"lista": rows, "resumo": totals} of one of
// eight reports over the period (both days included); an unknown `tipo` answers both empty.
// A body without `inicio` or `fim` fails (500). An error inside a report prints
// "Erro Rel: <error>" with its trace and answers 200 with what was filled so far.
Response rel(Request& req);

}  // namespace tavolin::finance
