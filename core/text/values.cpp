#include "core/text/values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/text/text.h"
#include "core/text/utf8.h"

namespace tavolin {

namespace {

const Json::object_t& object_of(const Json& body) {
    if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
    return body.get_ref<const Json::object_t&>();
}

// False for the characters that a quoted text shows as escapes: controls, separators other
// than the blank, invisible format characters, private use and noncharacters. Unassigned
// code points count as printable.
bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
    if (c < 0x600) return true;
    struct Range {
        char32_t first, last;
    };
    static constexpr Range hidden[] = {
        {0x0600, 0x0605},    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
        {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
        {0x3000, 0x3000},    {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
        {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
        {0xF0000, 0x10FFFF},
    };
    for (const auto& range : hidden) {
        if (c >= range.first && c <= range.last) return false;
    }
    return true;
}

void append_hex_escape(std::string& out, char32_t c) {
    if (c < 0x100) {
        out += "\\x";
        append_hex(out, c, 2);
    } else if (c < 0x10000) {
        out += "\\u";
        append_hex(out, c, 4);
    } else {
        out += "\\U";
        append_hex(out, c, 8);
    }
}

// A text as it shows inside a printed list or object: in single quotes, or in double quotes
// when it holds a single quote and no double quote.
void append_quoted(std::string& out, std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (c == static_cast<char32_t>(quote) || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (is_printable(c)) {
            append_utf8(out, c);
        } else {
            append_hex_escape(out, c);
        }
    }
    out += quote;
}

std::string real_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return float_text(value);
}

void append_form(std::string& out, const Json& value, bool nested) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "None";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += real_text(value.get<double>());
            break;
        case Json::value_t::string:
            if (nested) {
                append_quoted(out, value.get_ref<const std::string&>());
            } else {
                out += value.get_ref<const std::string&>();
            }
            break;
        case Json::value_t::array: {
            out += '[';
            const char* separator = "";
            for (const auto& item : value) {
                out += separator;
                separator = ", ";
                append_form(out, item, true);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            const char* separator = "";
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                out += separator;
                separator = ", ";
                append_quoted(out, key);
                out += ": ";
                append_form(out, item, true);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw std::invalid_argument("value has no text form");
    }
}

}  // namespace

bool is_empty_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() == 0;
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;  // NaN is present
        case Json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return value.empty();
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

bool is_empty(const Json& body, std::string_view key) {
    if (!body.is_object()) return true;
    const auto& members = body.get_ref<const Json::object_t&>();
    const auto found = members.find(std::string(key));
    return found == members.end() || is_empty_value(found->second);
}

Json value_or(const Json& body, std::string_view key, const Json& fallback) {
    const auto& members = object_of(body);
    const auto found = members.find(std::string(key));
    return found == members.end() ? fallback : found->second;
}

const Json& required(const Json& body, std::string_view key) {
    const auto& members = object_of(body);
    const auto found = members.find(std::string(key));
    if (found == members.end()) {
        std::string name;
        append_quoted(name, key);
        throw std::out_of_range(name);
    }
    return found->second;
}

namespace {

std::optional<std::int64_t> whole_number_text(std::string_view text) {
    text = strip_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits, with single underscores between them as group separators ("1_000").
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool separator = c == '_' && i > 0 && i + 1 < text.size() && text[i - 1] != '_' &&
                               text[i + 1] >= '0' && text[i + 1] <= '9';
        if (separator) continue;
        if (c < '0' || c > '9') return std::nullopt;
        digits += c;
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (magnitude > (negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX})) {
        return std::nullopt;
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::int64_t whole_number(const Json& value) {
    std::optional<std::int64_t> number;
    if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= INT64_MAX) number = value.get<std::int64_t>();
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double whole = std::trunc(value.get<double>());
        if (whole >= -0x1p63 && whole < 0x1p63) number = static_cast<std::int64_t>(whole);
    } else if (value.is_string()) {
        number = whole_number_text(value.get_ref<const std::string&>());
    }
    if (!number) {
        std::string shown;
        if (value.is_string()) {
            append_quoted(shown, value.get_ref<const std::string&>());
        } else {
            shown = text_form(value);
        }
        throw std::invalid_argument("não é um número inteiro: " + shown);
    }
    return *number;
}

std::string text_form(const Json& value) {
    std::string out;
    append_form(out, value, false);
    return out;
}

}  // namespace tavolin
