#pragma once
// The values that the receipt and the payout statement read from stored rows, and the texts
// they print them as.

#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/text/date_text.h"
#include "core/text/json.h"

namespace tavolin::finance {

// "R$ " and `value` with two decimals as printf's %.2f gives them (the stored binary value
// rounded to the nearest hundredth, ties to even; a minus sign; no thousands separator), the
// decimal point written as `decimal_mark`: "R$ 1234,50" / "R$ 1234.50".
std::string reais_text(double value, char decimal_mark);

// A stored start "%Y-%m-%d %H:%M:%S", or one written without seconds, read as its minute.
// Throws std::invalid_argument for any other value, null included.
CivilTime stored_start(const Json& value);

// "%d/%m/%Y" and "%d/%m" of a date.
std::string day_month_year(const CivilTime& t);
std::string day_month(const CivilTime& t);

// The clinic's settings: the first row of an unconditioned read, or nothing.
std::optional<Row> clinic_settings(Connection& conn);

// `column` of the settings row as text; `fallback` when there is no row or the column is
// null.
std::string settings_text(const std::optional<Row>& settings, const char* column,
                          const std::string& fallback);

}  // namespace tavolin::finance
