#pragma once
// Stored amounts read inside SQL by the money rule, the way every document and sum reads them.

#include "core/db/database.h"

namespace tavolin {

// Gives the queries of `conn` two functions of one stored value x:
// - stored_money(x), an amount: null for null, a number as itself, a text left by an older
//   database by the money rule (core/text/money.h), 0 for anything that does not read;
// - stored_percent(x), a percentage: the same, but null for anything that does not read, so
//   an unreadable percentage counts as unset.
// The connection is not handed back to the pool once closed.
// Throws DbError when SQLite refuses one.
void add_stored_money_functions(Connection& conn);

}  // namespace tavolin
