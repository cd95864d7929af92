#pragma once
// Reading request values as floating-point numbers, the way the pages' prices arrive: JSON
// numbers, or texts written with a decimal point.

#include <optional>
#include <string_view>

#include "core/text/json.h"

namespace tavolin {

// A decimal text as a double: white space (core/text/text.h) around it, an optional sign, ASCII
// digits with an optional decimal point and an optional exponent, single underscores
// between digits; or "inf", "infinity", "nan" in any letter case. Values beyond the range
// of a double read as an infinity or zero. Nothing for any other text: "1,5", "", "1e",
// "0x10", "R$ 10".
std::optional<double> parse_float_text(std::string_view text);

// A JSON value as a double: numbers unchanged, true 1 and false 0, texts by
// parse_float_text. Throws std::invalid_argument for a text that does not read and for
// null, arrays and objects.
double float_value(const Json& value);

}  // namespace tavolin
