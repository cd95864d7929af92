#include "finance/entry_ids.h"

namespace tavolin::finance {

std::int64_t new_entry_id(Connection& conn) {
    // MAX(id) of an INTEGER PRIMARY KEY reads the last entry of each table, never a scan.
    const std::vector<Json> row = conn.execute_values(
        "SELECT MAX((SELECT COALESCE(MAX(id), 0) FROM contas_receber), "
        "(SELECT COALESCE(MAX(id), 0) FROM contas_pagar), "
        "(SELECT COALESCE(MAX(id), 0) FROM caixa)) + 1");
    return row.front().front().get<std::int64_t>();
}

}  // namespace tavolin::finance
