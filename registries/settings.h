#pragma once
// The clinic's settings record: row 1 of configuracoes.

#include "core/http/http.h"

namespace tavolin::registries {

// GET /api/config: every column of the record except evolution_apikey, plus ip_rede.
// An object holding only ip_rede when row 1 is missing.
Response get_config(Request& req);

// GET /api/config/publico (no session): nome_clinica, endereco, telefone and mensagem_tv,
// the built-in welcome text when the message is missing, null or empty.
Response get_config_publico(Request& req);

// POST /api/config/salvar: rewrites the six writable columns ({"msg": "Salvo"}); creates
// row 1 with the values sent when it is missing. A missing nome, end or tel, or a cnpj that
// is not a text, escapes as an error and stores nothing.
Response save_config(Request& req);

}  // namespace tavolin::registries
