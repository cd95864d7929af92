#pragma once
// The header data of printed clinical documents and the body outline picture.

#include "core/http/http.h"

namespace tavolin::patients {

// GET /api/dados_impressao: {"clinica": {nome, endereco, telefone}, "medico": {nome,
// registro, crm}, "data": today "%d/%m/%Y"} from the settings row and the active
// professional named by profissional_id (the first active one without it). Any error gives
// the fallback object, still with status 200.
Response dados_impressao(Request& req);

// GET /imagem_corpo (no session): corpo.png of the program folder, inline; 404 with a text
// when the file is missing.
Response servir_imagem_corpo(Request& req);

}  // namespace tavolin::patients
