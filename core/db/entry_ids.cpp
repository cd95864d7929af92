#include "core/db/entry_ids.h"

#include <string>

#include "core/db/database.h"

namespace tavolin {

namespace {

// The highest id that contas_receber, contas_pagar and caixa hold (0 when all are empty).
// MAX(id) of an INTEGER PRIMARY KEY reads the last entry of each table, never a scan.
constexpr const char* kHighestEntryId =
    "MAX((SELECT COALESCE(MAX(id), 0) FROM contas_receber), "
    "(SELECT COALESCE(MAX(id), 0) FROM contas_pagar), "
    "(SELECT COALESCE(MAX(id), 0) FROM caixa))";

}  // namespace

std::int64_t new_entry_id(Connection& conn) {
    conn.execute(kEntryIdMarkTable);
    static const std::string take_id =
        std::string("INSERT INTO numeracao_lancamentos (id, ultimo_id) VALUES (1, ") +
        kHighestEntryId +
        " + 1) ON CONFLICT (id) DO UPDATE SET ultimo_id = "
        "MAX(COALESCE(ultimo_id, 0) + 1, excluded.ultimo_id) RETURNING ultimo_id";
    return conn.execute_values(take_id).front().front().get<std::int64_t>();
}

std::int64_t entry_ids_given(Connection& conn) {
    conn.execute(kEntryIdMarkTable);
    static const std::string given =
        std::string(
            "SELECT MAX(COALESCE((SELECT ultimo_id FROM numeracao_lancamentos "
            "WHERE id = 1), 0), ") +
        kHighestEntryId + ")";
    return conn.execute_values(given).front().front().get<std::int64_t>();
}

void keep_entry_ids_given(Connection& conn, std::int64_t given) {
    conn.execute(kEntryIdMarkTable);
    conn.execute(
        "INSERT INTO numeracao_lancamentos (id, ultimo_id) VALUES (1, ?) ON CONFLICT (id) DO "
        "UPDATE SET ultimo_id = excluded.ultimo_id WHERE COALESCE(ultimo_id, 0) < "
        "excluded.ultimo_id",
        {given});
}

}  // namespace tavolin
