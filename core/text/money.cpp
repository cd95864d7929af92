#include "core/text/money.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/text/float_value.h"
#include "core/text/text.h"

namespace tavolin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A thousands separator at `pos`: a digit before it and exactly three digits between it
// and `next` (the following separator, or the end of the text).
bool groups_thousands(const std::string& text, std::size_t pos, std::size_t next) {
    if (pos == 0 || !is_digit(text[pos - 1]) || next != pos + 4) return false;
    for (std::size_t i = pos + 1; i < next; ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

// The text with its thousands separators removed and its decimal separator written as a
// point; nothing when the separators do not follow the rule of the header.
std::optional<std::string> decimal_point_text(const std::string& plain) {
    std::vector<std::size_t> separators;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == ',' || plain[i] == '.') separators.push_back(i);
    }
    if (separators.empty()) return plain;
    const char last = plain[separators.back()];
    std::size_t points = 0;
    for (std::size_t pos : separators) points += plain[pos] == '.' ? 1 : 0;
    const bool mixed = points != 0 && points != separators.size();

    std::string out = plain;
    if (mixed) {
        // The one written last is the decimal separator; every earlier one groups thousands.
        for (std::size_t i = 0; i + 1 < separators.size(); ++i) {
            if (plain[separators[i]] == last ||
                !groups_thousands(plain, separators[i], separators[i + 1])) {
                return std::nullopt;
            }
        }
        out[separators.back()] = '.';
        for (auto it = separators.rbegin() + 1; it != separators.rend(); ++it) out.erase(*it, 1);
        return out;
    }
    if (separators.size() == 1) {
        out[separators.front()] = '.';
        return out;
    }
    if (last == ',') return std::nullopt;  // several commas and no point
    // Several points: every group after the first has three digits.
    for (std::size_t i = 0; i < separators.size(); ++i) {
        const std::size_t next = i + 1 < separators.size() ? separators[i + 1] : plain.size();
        if (!groups_thousands(plain, separators[i], next)) return std::nullopt;
    }
    for (auto it = separators.rbegin(); it != separators.rend(); ++it) out.erase(*it, 1);
    return out;
}

}  // namespace

std::optional<double> parse_money_text(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "R$") == 0) {
            ++i;
            continue;
        }
        if (text[i] != ' ') plain += text[i];
    }
    const std::optional<std::string> decimal = decimal_point_text(plain);
    if (!decimal) return std::nullopt;
    const std::optional<double> value = parse_float_text(*decimal);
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

std::optional<double> money_value_blank_as_zero(const Json& value) {
    if (value.is_string() && strip_space(value.get_ref<const std::string&>()).empty()) return 0.0;
    return money_value(value);
}

}  // namespace tavolin
