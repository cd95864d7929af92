#pragma once
// A professional's monthly payout statement, as a PDF inside a JSON answer.

#include "core/http/http.h"

namespace tavolin::finance {

// POST /api/recibo/repasse_v2 {prof_id, mes, ano}: {"msg": "Ok", "base64": the PDF in
// standard Base64 on one line, "nome_arquivo": "Repasse_<first name>_<mes>_<ano>.pdf"}, the
// month's finished appointments listed; a name without a word gives "Profissional" as the
// first name. A commission that is unset, 0 or does not read by the money rule pays 50 %.
// 404 {"erro": "Profissional não encontrado"} for a missing, null or unknown prof_id. A month
// or year that is not a whole number or a month outside 1..12 fail (500). Nothing is stored.
Response gerar_repasse_v2(Request& req);

}  // namespace tavolin::finance
