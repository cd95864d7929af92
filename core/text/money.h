#pragma once
// Money amounts as the staff type them: "150,50", "R$ 1.234,56", "12.50", or JSON numbers.

#include <optional>
#include <string_view>

#include "core/text/json.h"

namespace tavolin {

// A typed amount, every "R$" and every blank removed first:
// - a comma and a point: the separator written last is the decimal one; every earlier
//   separator must be of the other kind, follow a digit and be followed by exactly three
//   digits ("1.234,56" and "1,234.56" are 1234.56; "1.5,2" and "2,50.0" do not read);
// - commas only: one comma is the decimal comma ("150,50" is 150.5); several do not read;
// - points only: one point is the decimal point ("12.50" is 12.5); several are thousands
//   separators when every group after the first has three digits ("1.234.567"), else the
//   text does not read;
// - no separator: the number as written.
// The rest reads as core/text/float_value.h's parse_float_text (sign, exponent). Nothing for an
// empty text, a text that does not read, or a value that is not finite ("inf", "nan",
// "1e999").
std::optional<double> parse_money_text(std::string_view text);

// A JSON number as itself when finite; a text by parse_money_text; nothing for anything else
// (null, booleans, arrays, objects).
std::optional<double> money_value(const Json& value);

// As money_value, but an empty text or one of blanks, as a field left empty, reads as 0.
std::optional<double> money_value_blank_as_zero(const Json& value);

}  // namespace tavolin
