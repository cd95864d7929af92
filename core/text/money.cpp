#include "core/text/money.h"

#include <cmath>
#include <string>

#include "core/text/float_value.h"
#include "core/text/text.h"
#include "core/text/values.h"

namespace tavolin {

namespace {

// A trillion reais: no amount of a clinic comes near it, and sums of larger ones lose their
// cents or overflow.
constexpr double kAmountLimit = 1e12;

// Stands for a blank between two digits once the other blanks are gone.
constexpr char kBlankGroup = ' ';

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ',' || c == '.' || c == kBlankGroup; }

bool within_limit(double value) { return std::isfinite(value) && std::fabs(value) < kAmountLimit; }

// The text without "R$" and without blanks, except that a run of blanks between two digits
// stays as one kBlankGroup.
std::string without_currency_and_blanks(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '$') {
            i += 2;
        } else if (text[i] == ' ') {
            std::size_t end = i;
            while (end < text.size() && text[end] == ' ') ++end;
            if (!plain.empty() && is_digit(plain.back()) && end < text.size() &&
                is_digit(text[end])) {
                plain += kBlankGroup;
            }
            i = end;
        } else {
            plain += text[i++];
        }
    }
    return plain;
}

// A thousands separator at `pos`: a digit before it and exactly three digits between it
// and `next` (the following separator, or the end of the text).
bool groups_thousands(std::string_view text, std::size_t pos, std::size_t next) {
    if (pos == 0 || !is_digit(text[pos - 1]) || next != pos + 4) return false;
    for (std::size_t i = pos + 1; i < next; ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

// A lone point or comma that may group thousands as well as mark decimals: "1.500",
// "-2,500" (one to three digits before it, the first not 0, and exactly three after it).
bool may_group_thousands(std::string_view text, std::size_t pos) {
    const std::size_t first = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (pos <= first || pos - first > 3 || text[first] == '0') return false;
    for (std::size_t i = first; i < pos; ++i) {
        if (!is_digit(text[i])) return false;
    }
    return groups_thousands(text, pos, text.size());
}

// Where the decimal separator of `plain` is (plain.size() when it has none), by the rule of
// the header; nothing when the points and commas cannot be read. The other separators are
// left to be checked as thousands separators.
std::optional<std::size_t> decimal_position(std::string_view plain) {
    std::size_t points = 0, commas = 0, blanks = 0, last_mark = plain.size();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == kBlankGroup) {
            ++blanks;
        } else if (plain[i] == '.' || plain[i] == ',') {
            ++(plain[i] == '.' ? points : commas);
            last_mark = i;
        }
    }
    if (points != 0 && commas != 0) {
        // The one written last; every earlier mark must be of the other kind.
        if ((plain[last_mark] == '.' ? points : commas) != 1) return std::nullopt;
        return last_mark;
    }
    if (points + commas == 1) {
        if (blanks == 0 && may_group_thousands(plain, last_mark)) return std::nullopt;
        return last_mark;
    }
    if (commas > 1) return std::nullopt;
    return plain.size();  // several points, all of them thousands separators, or none
}

// The text with its thousands separators removed and its decimal separator written as a
// point, built by appending (never erasing from a copy); nothing when the separators do not
// follow the rule of the header.
std::optional<std::string> decimal_point_text(std::string_view plain) {
    const std::optional<std::size_t> decimal = decimal_position(plain);
    if (!decimal) return std::nullopt;
    std::string out;
    out.reserve(plain.size());
    std::size_t thousands = plain.size();  // the last thousands separator not yet checked
    for (std::size_t i = 0; i <= plain.size(); ++i) {
        const bool end = i == plain.size();
        if (!end && !is_separator(plain[i])) {
            out += plain[i];
            continue;
        }
        if (thousands != plain.size() && !groups_thousands(plain, thousands, i)) {
            return std::nullopt;
        }
        thousands = plain.size();
        if (end) break;
        if (i == *decimal) {
            out += '.';
        } else if (i > *decimal) {
            return std::nullopt;  // a thousands separator among the decimals
        } else {
            thousands = i;
        }
    }
    return out;
}

}  // namespace

std::optional<double> parse_money_text(std::string_view text) {
    // Other white space (a tab, a line break, the no-break space that browsers write after
    // "R$") may surround the amount, never split it.
    const std::string plain = without_currency_and_blanks(text);
    const std::optional<std::string> decimal = decimal_point_text(strip_space(plain));
    if (!decimal) return std::nullopt;
    const std::optional<double> value = parse_float_text(*decimal);
    if (!value || !within_limit(*value)) return std::nullopt;
    return value;
}

std::optional<double> money_value(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!within_limit(number)) return std::nullopt;
        return number;
    }
    if (value.is_string()) return parse_money_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> money_value_blank_as_zero(const Json& value) {
    if (value.is_string() && strip_space(value.get_ref<const std::string&>()).empty()) return 0.0;
    return money_value(value);
}

std::optional<Json> money_field(const Json& body, std::string_view key) {
    const Json sent = value_or(body, key, 0);
    if (sent.is_null()) return sent;
    const std::optional<double> amount = money_value_blank_as_zero(sent);
    if (!amount) return std::nullopt;
    return sent.is_number() ? sent : Json(*amount);
}

double stored_amount(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? number : 0;
    }
    return money_value(value).value_or(0);
}

}  // namespace tavolin
