/*
 * Turns JSON text into values and values back into exact bytes. Both writers build a local string
 * through the same recursive write_value, which sends keys and strings to write_string and reals
 * to float_text; the Layout passed down decides the separators and whether object keys are sorted.
 * The writers recurse once per nesting level with no bound of their own, so they rely on the limit
 * parse_json sets for parsed input.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/utf8.h"

namespace tavolin {

namespace {

enum class Layout { answer, stored };

// Takes one UTF-16 unit, at most 0xFFFF, because just four hex digits are written; write_string
// splits larger code points first.
void append_u_escape(std::string& out, char32_t unit) {
    out += "\\u";
    append_hex(out, unit, 4);
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop has no increment of its own: it ends only because next_code_point moves pos
        // past what it read.
        const char32_t c = next_code_point(text, pos);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    append_u_escape(out, c);
                } else {
                    const char32_t offset = c - 0x10000;
                    append_u_escape(out, 0xD800 + (offset >> 10));
                    append_u_escape(out, 0xDC00 + (offset & 0x3FF));
                }
        }
    }
    out += '"';
}

void write_value(std::string& out, const Json& value, Layout layout) {
    const char* const item_separator = layout == Layout::answer ? "," : ", ";
    const char* const key_separator = layout == Layout::answer ? ":" : ": ";
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += float_text(value.get<double>());
            break;
        case Json::value_t::string:
            write_string(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += item_separator;
                first = false;
                write_value(out, item, layout);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            // Pointers allow sorting without copying subtrees or changing the const value; the
            // stored layout skips the sort and keeps the members' own order.
            std::vector<const Json::object_t::value_type*> members;
            members.reserve(value.size());
            for (const auto& member : value.get_ref<const Json::object_t&>()) {
                members.push_back(&member);
            }
            if (layout == Layout::answer) {
                // Byte order of UTF-8 is code point order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto* a, const auto* b) { return a->first < b->first; });
            }
            out += '{';
            bool first = true;
            for (const auto* member : members) {
                if (!first) out += item_separator;
                first = false;
                write_string(out, member->first);
                out += key_separator;
                write_value(out, member->second, layout);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw std::invalid_argument("value has no JSON text");
    }
}

}  // namespace

Json parse_json(std::string_view text) {
    // The parser itself keeps its levels on the heap; the bound protects what comes after.
    return Json::parse(text, [](int depth, Json::parse_event_t event, const Json&) {
        // The depth counts the containers already open, so the outermost one starts at 0: level
        // 512 arrives with depth 511 and passes, level 513 arrives with 512 and throws.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw JsonTooDeep();
        }
        // True keeps the element; false would make the parser drop it from the result without an
        // error.
        return true;
    });
}

std::string answer_json(const Json& value) {
    std::string out;
    write_value(out, value, Layout::answer);
    out += '\n';
    return out;
}

std::string stored_json(const Json& value) {
    std::string out;
    write_value(out, value, Layout::stored);
    return out;
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits, e.g. "-1.2345e+17".
    char buffer[32];
    // The error code needs no check: a sign, 17 digits, a point and an exponent such as e-308 take
    // at most 24 of the 32 characters.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    std::size_t pos = 0;
    if (scientific[pos] == '-') {
        out += '-';
        ++pos;
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (std::size_t k = pos; k < e; ++k) {
        if (scientific[k] != '.') digits += scientific[k];
    }
    int exponent = 0;
    const char* exponent_begin = scientific.data() + e + 1;
    // from_chars accepts a minus sign but no plus sign; without this skip "e+17" would leave the
    // exponent at 0.
    if (*exponent_begin == '+') ++exponent_begin;
    std::from_chars(exponent_begin, scientific.data() + scientific.size(), exponent);

    // value = 0.d1d2...dn * 10^decpt
    const int decpt = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // 0.00001 has decpt -4 and 1e16 has decpt 17, the first values on either side to leave fixed
    // notation. The exponent is padded to at least two digits.
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (decpt <= 0) {
        // 0.05 has the digit 5 and decpt -1, so one zero goes between "0." and the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= n) {
        // 150 has digits 15 and decpt 3, so one zero is added before ".0". Zero arrives as the
        // digit 0 with decpt 1 and becomes "0.0".
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

}  // namespace tavolin
