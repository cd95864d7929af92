#pragma once
// Money amounts as the staff type them: "150,50", "R$ 1.234,56", "12.50", or JSON numbers.

#include <optional>
#include <string_view>

#include "core/json.h"

namespace tavolin {

// A typed amount: every "R$" and every blank removed; then, when the text holds a comma, the
// comma is the decimal separator and points before it are thousands separators
// ("1.234,56" is 1234.56); without a comma a point is the decimal point ("12.50" is 12.5).
// The rest reads as core/float_value.h's parse_float_text (sign, exponent). Nothing for an
// empty text, a text that does not read, or a value that is not finite ("inf", "nan",
// "1e999").
std::optional<double> parse_money_text(std::string_view text);

// A JSON number as itself when finite; a text by parse_money_text; nothing for anything else
// (null, booleans, arrays, objects).
std::optional<double> money_value(const Json& value);

}  // namespace tavolin
