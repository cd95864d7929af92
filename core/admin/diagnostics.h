#pragma once
// Read-only views of how a patient's insurer link is stored (administrators only).

#include "core/http/http.h"

namespace tavolin {

// GET /api/debug/paciente/<int:id>: the stored convenio_id as the database holds it, with
// `tipo_dado` its storage class ("integer", "real", "text", "null"); 200 {"erro":
// "Paciente não achado"} for a missing patient. Reads under DB_WRITE_LOCK.
Response debug_paciente(Request& req);

// GET /api/debug/paciente/<int:id_paciente>/convenio: the patient with the insurer its link
// leads to; 404 for a missing patient; every error answered 500 {"erro": "Falha interna"}.
Response debug_convenio_paciente(Request& req);

}  // namespace tavolin
