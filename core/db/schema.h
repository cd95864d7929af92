#pragma once
// The numbering of the money tables, shared by the schema set-up and the writers of new
// rows (a file copied in while the program runs may lack its table).

#include <cstdint>

namespace tavolin {

class Connection;

// One row (id 1): the highest id ever given to a row of contas_receber, contas_pagar or
// caixa, so that an id once given is never given again.
inline constexpr const char* kEntryIdMarkTable =
    "CREATE TABLE IF NOT EXISTS numeracao_lancamentos (id INTEGER PRIMARY KEY, "
    "ultimo_id INTEGER)";

// The highest id that contas_receber, contas_pagar and caixa hold (0 when all are empty).
// MAX(id) of an INTEGER PRIMARY KEY reads the last entry of each table, never a scan.
inline constexpr const char* kHighestEntryId =
    "MAX((SELECT COALESCE(MAX(id), 0) FROM contas_receber), "
    "(SELECT COALESCE(MAX(id), 0) FROM contas_pagar), "
    "(SELECT COALESCE(MAX(id), 0) FROM caixa))";

// The highest id given so far to a row of the three tables: the mark, or a higher id that a
// table holds (a row written by another program). `conn` writes: the mark's table is created
// when missing. Throws DbError.
std::int64_t entry_ids_given(Connection& conn);

// Raises the mark to `given` and to the highest id the three tables hold, never lowering it;
// the table is created when missing. Throws DbError.
void raise_entry_id_mark(Connection& conn, std::int64_t given);

}  // namespace tavolin
