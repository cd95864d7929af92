#pragma once
// One numbering for the receivables, the payables and the cash book, so that an id names
// one row of the three, and never a row other than the one it was given to.

#include <cstdint>

#include "core/db/database.h"

namespace tavolin::finance {

// The id for a new row of contas_receber, contas_pagar or caixa: one past both the highest
// id ever given (kept in numeracao_lancamentos, raised here) and the highest id that any of
// the three tables holds, so an id whose row was deleted is not given again. Call it on the
// write connection of the block that inserts the row, right before the insert: it opens the
// block's transaction when none is open, and the id is taken inside it. Throws DbError.
std::int64_t new_entry_id(Connection& conn);

}  // namespace tavolin::finance
