/*
 * Inserts a cash row under an id drawn on the same connection, so the numbering step and the row
 * commit or roll back together with the caller's transaction.
 */
#include "finance/cash_book.h"

#include "core/db/entry_ids.h"

namespace tavolin::finance {

std::int64_t book_cash_entry(Connection& conn, const CashEntry& entry) {
    const std::int64_t id = new_entry_id(conn);
    conn.execute(
        "INSERT INTO caixa (id, data_hora, tipo, valor, descricao, usuario, referencia_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, entry.data_hora, entry.tipo, entry.valor, entry.descricao, entry.usuario,
         entry.referencia_id});
    return id;
}

}  // namespace tavolin::finance
