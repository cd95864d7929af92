#pragma once
// The receipt of one appointment's amount, as a one-page PDF.

#include "core/http/http.h"

namespace tavolin::finance {

// GET /api/recibo/<int:ag_id>: the PDF shown inline as "recibo_<id>.pdf"; 404 "Agendamento
// não encontrado" (HTML) when the appointment, its patient or its professional is missing.
// Nothing is stored.
Response gerar_recibo_pdf(Request& req);

}  // namespace tavolin::finance
