#pragma once
// The CSV export of the five fixed data sets.

#include <string>

#include "core/http/http.h"
#include "core/text/json.h"

namespace tavolin {

// One CSV record: fields joined by ";" and ended by CR LF. A text that begins with "=", "+",
// "-", "@", a tab or CR gets a leading "'", so a spreadsheet shows it and never runs it as a
// formula. A field holding ";", '"', CR or LF is then quoted with its quotes doubled; null is
// an empty field, numbers are written as they are, reals through float_text.
std::string csv_record(const Json& values);

// GET /api/exportar/<tipo>: "financeiro", "pacientes", "agendamentos", "profissionais" or
// "repasse_geral" as a UTF-8 CSV download with a byte-order mark; repasse_geral reads stored
// amounts and commissions by the money rule, a commission that does not read as unset (an
// empty field). 400 "Tipo inválido" for any other name; 500 "Falha ao exportar" when the
// query fails.
Response exportar(Request& req);

}  // namespace tavolin
