#include "finance/entry_ids.h"

#include <string>

#include "core/db/schema.h"

namespace tavolin::finance {

std::int64_t new_entry_id(Connection& conn) {
    // A file copied over the database while the program runs may lack the table.
    conn.execute(kEntryIdMarkTable);
    // A write, so the transaction and the write lock are taken before the highest ids are
    // read.
    static const std::string take_id =
        std::string("INSERT INTO numeracao_lancamentos (id, ultimo_id) VALUES (1, ") +
        kHighestEntryId +
        " + 1) ON CONFLICT (id) DO UPDATE SET ultimo_id = "
        "MAX(COALESCE(ultimo_id, 0) + 1, excluded.ultimo_id) RETURNING ultimo_id";
    return conn.execute_values(take_id).front().front().get<std::int64_t>();
}

}  // namespace tavolin::finance
