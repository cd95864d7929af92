/*
 * Registers two one-argument SQL functions on a connection, both running the same callback. That
 * callback chooses by the value's storage class and leaves only text to parse_money_text; the
 * template argument settles what an unreadable value gives.
 */
#include "core/db/stored_money_sql.h"

#include <string_view>

#include "core/text/money.h"

namespace tavolin {

namespace {

// Reads the one argument; `unreadable` is what a value that does not read gives.
template <void (*unreadable)(sqlite3_context*)>
void stored_value(sqlite3_context* context, int, sqlite3_value** args) {
    sqlite3_value* value = args[0];
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            sqlite3_result_null(context);
            return;
        // An integer stays an integer, so SQL's integer division still applies: stored_money(5) /
        // 2 gives 2, not 2.5.
        case SQLITE_INTEGER:
            sqlite3_result_int64(context, sqlite3_value_int64(value));
            return;
        case SQLITE_FLOAT:
            sqlite3_result_double(context, sqlite3_value_double(value));
            return;
        case SQLITE_TEXT: {
            const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                        static_cast<std::size_t>(sqlite3_value_bytes(value)));
            if (const std::optional<double> read = parse_money_text(text)) {
                sqlite3_result_double(context, *read);
            } else {
                unreadable(context);
            }
            return;
        }
        // Only a BLOB gets here, and it counts as unreadable even when its bytes spell a number.
        default:
            unreadable(context);
    }
}

void zero(sqlite3_context* context) { sqlite3_result_double(context, 0); }

int add_function(sqlite3* db, const char* name,
                 void (*function)(sqlite3_context*, int, sqlite3_value**)) {
    // The count of 1 makes SQLite refuse other calls, so args[0] exists. SQLITE_DETERMINISTIC
    // requires equal results for equal arguments, so the parsing must not depend on changing
    // state.
    return sqlite3_create_function_v2(db, name, 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, function, nullptr, nullptr, nullptr);
}

}  // namespace

int add_stored_money_functions(sqlite3* db) {
    const int rc = add_function(db, "stored_money", stored_value<zero>);
    if (rc != SQLITE_OK) return rc;
    return add_function(db, "stored_percent", stored_value<sqlite3_result_null>);
}

}  // namespace tavolin
