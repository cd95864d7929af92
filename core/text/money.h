#pragma once
// Money amounts as the staff type them: "150,50", "R$ 1.234,56", "12.50", or JSON numbers.

#include <optional>
#include <string_view>

#include "core/text/json.h"

namespace tavolin {

// A typed amount, every "R$" and every blank that does not stand between two digits removed
// first, then any white space at either end (a tab, a line break, a no-break space):
// - a blank between two digits is a thousands separator: exactly three digits follow it up
//   to the next separator or the end, and it comes before the decimal separator ("1 500" is
//   1500, "1 234,56" is 1234.56; "150 50" does not read);
// - a comma and a point: the separator written last is the decimal one; every earlier
//   separator must be of the other kind, follow a digit and be followed by exactly three
//   digits ("1.234,56" and "1,234.56" are 1234.56; "1.5,2" and "2,50.0" do not read);
// - commas only: one comma is the decimal comma ("150,50" is 150.5); several do not read;
// - points only: one point is the decimal point ("12.50" is 12.5); several are thousands
//   separators when every group after the first has three digits ("1.234.567"), else the
//   text does not read;
// - a point or a comma that is the only separator, with one to three digits before it (the
//   first not 0, a sign allowed) and exactly three after it, may mean thousands as well as
//   decimals: such a text does not read ("1.500", "R$ 2.500", "-1,500"; "0.500" and
//   "1234.567" read as decimals);
// - no separator: the number as written.
// The rest reads as core/text/float_value.h's parse_float_text (sign, exponent). Nothing for an
// empty text, a text that does not read, or a value that is not finite or of magnitude 1e12
// or more ("inf", "nan", "1e999", "1e308"). Takes time in proportion to the text's length.
std::optional<double> parse_money_text(std::string_view text);

// A JSON number as itself when finite and of magnitude below 1e12; a text by
// parse_money_text; nothing for anything else (null, booleans, arrays, objects).
std::optional<double> money_value(const Json& value);

// As money_value, but an empty text or one of blanks, as a field left empty, reads as 0.
std::optional<double> money_value_blank_as_zero(const Json& value);

// The optional money field `key` of a request body, as it is to be stored: absent or blank 0,
// null as null, a JSON number as sent, a text as the number it reads; nothing when it does
// not read (money_value_blank_as_zero).
std::optional<Json> money_field(const Json& body, std::string_view key);

// A stored amount: a finite number as itself (of any size: the limit is for what is typed),
// a text left by an older database by parse_money_text; 0 for null and for anything that does
// not read, so one bad row never stops a document or a booking.
double stored_amount(const Json& value);

}  // namespace tavolin
