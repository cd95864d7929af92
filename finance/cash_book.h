#pragma once
// The cash book (`caixa`): every sum that actually came in or went out.

#include <string>

#include "core/db/database.h"
#include "core/text/json.h"

namespace tavolin::finance {

struct CashEntry {
    std::string tipo;       // "Entrada" or "Saída"
    Json valor = 0;         // the amount moved; null for an account without one
    std::string descricao;
    std::string usuario;    // the session user's username
    Json referencia_id;     // the receivable, payable or appointment it settles
    std::string data_hora;  // cash_time_text (core/text/local_time.h)
};

// Books one cash row on the caller's write connection, inside its transaction, under the
// shared numbering of core/db/entry_ids.h; the caller commits. Returns the new row's id.
// Throws DbError.
std::int64_t book_cash_entry(Connection& conn, const CashEntry& entry);

}  // namespace tavolin::finance
