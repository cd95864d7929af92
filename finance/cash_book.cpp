/*
 * Writes one cash row through a connection whose transaction the caller owns.
 */
#include "finance/cash_book.h"

namespace tavolin::finance {

std::int64_t book_cash_entry(Connection& conn, const CashEntry& entry) {
    conn.execute(
        "INSERT INTO caixa (data_hora, tipo, valor, descricao, usuario, referencia_id) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {entry.data_hora, entry.tipo, entry.valor, entry.descricao, entry.usuario,
         entry.referencia_id});
    // Read before another insert on this connection can replace it.
    return conn.last_insert_rowid();
}

}  // namespace tavolin::finance
