#include "core/db/stored_money_sql.h"

#include <string_view>

#include "core/text/money.h"

namespace tavolin {

namespace {

void stored_money(sqlite3_context* context, int, sqlite3_value** args) {
    sqlite3_value* value = args[0];
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            sqlite3_result_null(context);
            return;
        case SQLITE_INTEGER:
            sqlite3_result_int64(context, sqlite3_value_int64(value));
            return;
        case SQLITE_FLOAT:
            sqlite3_result_double(context, sqlite3_value_double(value));
            return;
        case SQLITE_TEXT: {
            const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                        static_cast<std::size_t>(sqlite3_value_bytes(value)));
            sqlite3_result_double(context, parse_money_text(text).value_or(0));
            return;
        }
        default:
            sqlite3_result_double(context, 0);
    }
}

}  // namespace

void add_stored_money_function(Connection& conn) {
    const int rc = sqlite3_create_function_v2(conn.handle(), "stored_money", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, stored_money, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errstr(rc));
}

}  // namespace tavolin
