#pragma once
// Stored amounts read inside SQL by the money rule, the way every document and sum reads them.

#include <sqlite3.h>

namespace tavolin {

// Gives the queries of the connection `db` two functions of one stored value x:
// - stored_money(x), an amount: null for null, a number as itself, a text left by an older
//   database by the money rule (core/text/money.h), 0 for anything that does not read;
// - stored_percent(x), a percentage: the same, but null for anything that does not read, so
//   an unreadable percentage counts as unset.
// Every connection the database layer opens has them. Returns SQLite's result code.
[[nodiscard]] int add_stored_money_functions(sqlite3* db);

}  // namespace tavolin
