#pragma once
// One numbering for the receivables, the payables and the cash book, so that an id names
// one row of the three.

#include <cstdint>

#include "core/db/database.h"

namespace tavolin::finance {

// The id for a new row of contas_receber, contas_pagar or caixa: one past the highest id
// that any of the three tables holds (1 when all are empty). Call it on the write
// connection of the block that inserts the row, right before the insert. Throws DbError.
std::int64_t new_entry_id(Connection& conn);

}  // namespace tavolin::finance
