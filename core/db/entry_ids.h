#pragma once
// One numbering for the receivables, the payables and the cash book, so that an id names
// one row of the three, and an id once given is never given again: the highest id given is
// kept in the one row of numeracao_lancamentos.

#include <cstdint>

namespace tavolin {

class Connection;

// The mark's table, for the schema set-up; a file copied over the database while the program
// runs may lack it, and the functions below create it then.
inline constexpr const char* kEntryIdMarkTable =
    "CREATE TABLE IF NOT EXISTS numeracao_lancamentos (id INTEGER PRIMARY KEY, "
    "ultimo_id INTEGER)";

// The id for a new row of contas_receber, contas_pagar or caixa: one past the mark and past
// the highest id that any of the three tables holds (a row written by another program), the
// mark raised to it. Call it on the write connection of the block that inserts the row: it
// writes first, so the transaction and the write lock are held before the ids are read.
// Throws DbError.
std::int64_t new_entry_id(Connection& conn);

// The highest id given so far: the mark, or a higher id that one of the three tables holds.
// Writes on `conn` when the mark's table is missing. Throws DbError.
std::int64_t entry_ids_given(Connection& conn);

// Raises the mark to `given`, never lowering it; reads none of the three tables, so it holds
// on a file that lacks them. Throws DbError.
void keep_entry_ids_given(Connection& conn, std::int64_t given);

}  // namespace tavolin
