#pragma once
// The dashboard figures of the main page.

#include "core/http/http.h"

namespace tavolin::finance {

// GET /api/dashboard_stats: {hoje, mes, faturamento, pendencias, proximos, grafico} for the
// local day and month. `faturamento` and `pendencias` are "---" unless the role is exactly
// "admin". A failing figure prints "Erro Dash: <error>" and leaves it and the figures after
// it at their initial values; the answer is always 200.
Response dash(Request& req);

}  // namespace tavolin::finance
