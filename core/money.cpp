/*
 * Turns amounts, typed or from JSON, into finite doubles: money_value takes numbers directly and
 * hands strings to parse_money_text, which strips the currency marks, settles the decimal
 * separator and leaves the final reading to parse_float_text.
 */
#include "core/money.h"

#include <cmath>
#include <string>

#include "core/float_value.h"

namespace tavolin {

std::optional<double> parse_money_text(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "R$") == 0) {
            // Steps over the "R"; the loop's own ++i then steps over the "$", so both characters
            // are dropped.
            ++i;
            continue;
        }
        if (text[i] != ' ') plain += text[i];
    }
    if (plain.find(',') != std::string::npos) {
        std::string decimal;
        for (char c : plain) {
            if (c == '.') continue;  // thousands separator before a decimal comma
            decimal += c == ',' ? '.' : c;
        }
        plain = decimal;
    }
    const std::optional<double> value = parse_float_text(plain);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> money_value(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return number;
    }
    if (value.is_string()) return parse_money_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace tavolin
