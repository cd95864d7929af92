#pragma once
// Stored amounts read inside SQL by the money rule, the way every document and sum reads them.

#include "core/db/database.h"

namespace tavolin {

// Gives the queries of `conn` the function stored_money(x): null for null, a number as
// itself, a text left by an older database by the money rule (core/text/money.h), 0 for anything
// that does not read. The connection is not handed back to the pool once closed.
// Throws DbError when SQLite refuses the function.
void add_stored_money_function(Connection& conn);

}  // namespace tavolin
