/*
 * Turns texts and JSON values into doubles. A text is first checked character by character and
 * copied into a cleaned form, and only that form reaches the C library. The grammar is thus
 * decided here and not by strtod, which would also take hexadecimal, for one. JSON strings take
 * the same path, and a failure there becomes an exception.
 */
#include "core/text/float_value.h"

#include <locale.h>
#include <stdlib.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "core/text/text.h"

namespace tavolin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower_word` must already be in lower case; only ASCII letters of `text` are folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Copies the digits at `pos` into `out`, dropping underscores that stand between two
// digits; returns how many digits it copied.
std::size_t copy_digits(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t count = 0;
    // An underscore needs a digit on both sides: "1_000" gives 1000, while "1__0" stops after the
    // 1 and the caller rejects the remainder.
    while (pos < text.size()) {
        if (is_digit(text[pos])) {
            out += text[pos++];
            ++count;
        } else if (text[pos] == '_' && count > 0 && pos + 1 < text.size() &&
                   is_digit(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return count;
}

// strtod in the "C" locale: the window toolkit may switch the process to a locale whose
// decimal separator is a comma.
double c_strtod(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// Serves the error message only, after float_value has handled numbers, booleans and strings; the
// names are Python's.
const char* type_name(const Json& value) {
    if (value.is_null()) return "NoneType";
    return value.is_array() ? "list" : "dict";
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
    const std::string_view s = strip_space(text);
    std::size_t pos = 0;
    std::string clean;
    double sign = 1.0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        if (s[pos] == '-') {
            clean += '-';
            sign = -1.0;
        }
        ++pos;
    }
    const std::string_view word = s.substr(pos);
    if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    // The sign is dropped here: "-nan" reads like "nan".
    if (equals_ignoring_case(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t digits = copy_digits(s, pos, clean);
    if (pos < s.size() && s[pos] == '.') {
        clean += s[pos++];
        digits += copy_digits(s, pos, clean);
    }
    // Digits on both sides of the point are summed, so "5." and ".5" pass and "." does not.
    if (digits == 0) return std::nullopt;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        clean += 'e';
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) clean += s[pos++];
        if (copy_digits(s, pos, clean) == 0) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // Nothing but sign, digits, point and exponent is left, so no end pointer is needed:
    // "-1_0.5E3" arrives as "-10.5e3".
    return c_strtod(clean);
}

double float_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            // Whole numbers beyond 2^53 in size may be rounded to a nearby double.
            return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (auto number = parse_float_text(text)) return *number;
            throw std::invalid_argument("could not convert string to float: '" + text + "'");
        }
        default:
            throw std::invalid_argument(
                std::string("float() argument must be a string or a real number, not '") +
                type_name(value) + "'");
    }
}

}  // namespace tavolin
