#pragma once
// JSON values and the two byte-exact writers of the system.

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavolin {

// Objects keep their members in the order they were received or built.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that parse_json accepts: a value nested deeper
// would be copied and compared recursively, and could run a thread out of stack.
inline constexpr int kMaxJsonDepth = 512;

class JsonTooDeep : public std::runtime_error {
  public:
    JsonTooDeep() : std::runtime_error("JSON nested deeper than 512 levels") {}
};

// Parses a JSON text keeping member order. Bad input throws nlohmann::json::exception: a
// parse_error, or an out_of_range for a number beyond the range of a double ("1e400").
// Integers beyond 64 bits read as reals. A text nested deeper than kMaxJsonDepth throws
// JsonTooDeep as soon as the parser reaches the level beyond it.
Json parse_json(std::string_view text);

// Like parse_json, but a whole number written with more digits than 64 bits hold keeps the
// digits it was sent with: for values written back as JSON text. Such a number reads as a
// binary value that both writers write back as those digits and that binds in SQL as the
// real it stands for; see kept_digits.
Json parse_json_keeping_digits(std::string_view text);

// The digits of a whole number kept by parse_json_keeping_digits ("-12345678901234567890123"),
// or nothing for any other value.
std::optional<std::string_view> kept_digits(const Json& value);

// Both writers escape '"', '\\' and the controls \b \f \n \r \t by name, and every other
// character outside " " to "~" as a lower-case \u escape (a surrogate pair beyond U+FFFF).
// A byte of a text that is not well-formed UTF-8 is written as \ufffd, one per byte; they
// never throw for it. Reals go through float_text, kept digits as they are. Any other binary
// value throws std::invalid_argument.

// The text of an HTTP answer: compact, object keys in ascending order, one final "\n". A NaN
// or an infinity, at any depth, is written as null.
std::string answer_json(const Json& value);
// The answer text of `value` without the final line feed, appended to `out`: an item of a
// long answer written piece by piece.
void append_answer_json(std::string& out, const Json& value);

// The text that JSON text columns store: ", " between members, ": " after keys, members in
// their own order, no final line feed.
std::string stored_json(const Json& value);

// Shortest text that reads back to the same double, always with a decimal point or an
// exponent: fixed notation for decimal exponents -4 to 15 ("150.0", "0.0001",
// "1000000000000000.0"), otherwise "1e-05", "1e+16". NaN and infinities as "NaN",
// "Infinity", "-Infinity".
std::string float_text(double value);

}  // namespace tavolin
