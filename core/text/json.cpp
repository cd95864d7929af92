/*
 * Reads JSON text into values and writes values back in two layouts through one recursive writer.
 * Both readers refuse nesting beyond kMaxJsonDepth, which in turn bounds the writer's recursion
 * for values they built. The digit-keeping reader stores a whole number too large for 64 bits as a
 * binary value with its own subtype; the writer recognises that mark and puts the digits back, so
 * such a number survives a round trip unchanged. Finite floats go through one formatter that gives
 * them a point or an exponent.
 */
#include "core/text/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/text/utf8.h"

namespace tavolin {

namespace {

// answer is compact, sorts object members by name and writes NaN and infinities as null. stored
// puts a blank after each comma and colon, keeps the object's own order and writes those numbers
// as the words float_text gives.
enum class Layout { answer, stored };

// The binary subtype that marks kept digits.
constexpr std::uint64_t kKeptDigits = 0x6469676974;  // "digit"

// `unit` must fit in four hex digits; write_string splits larger code points first.
void append_u_escape(std::string& out, char32_t unit) {
    out += "\\u";
    append_hex(out, unit, 4);
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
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
                // Printable ASCII goes out as it is; the remaining control characters, DEL and
                // everything beyond are escaped, so the string is pure ASCII.
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    append_u_escape(out, c);
                } else {
                    // Code points from U+10000 up need a surrogate pair: U+1F600 leaves the offset
                    // 0xF600 and gives the units D83D and DE00.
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
        case Json::value_t::number_float: {
            const double real = value.get<double>();
            // An answer is read by JSON.parse, which knows no NaN or Infinity.
            if (layout == Layout::answer && !std::isfinite(real)) {
                out += "null";
            } else {
                out += float_text(real);
            }
            break;
        }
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
            // Pointers are sorted instead of members, so the value stays untouched and no name or
            // child is copied.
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
            // Written without quotes, as a number. Any other binary value has no JSON form and
            // throws.
            if (const auto digits = kept_digits(value)) {
                out += *digits;
                break;
            }
            throw std::invalid_argument("value has no JSON text");
        case Json::value_t::discarded:
            throw std::invalid_argument("value has no JSON text");
    }
}

// Builds the value as parse_json does, keeping the digits of whole numbers beyond 64 bits.
class KeepingDigits : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    // sax_parse is a template over the handler's type, so the methods below replace the base
    // class's without being virtual. `result` must outlive the builder, which fills it by
    // reference.
    explicit KeepingDigits(Json& result) : json_sax_dom_parser(result) {}

    bool number_float(double value, const std::string& text) {
        // The parser reports a whole number outside the 64-bit range as a float, together with its
        // source text. With no point or exponent in it, 18446744073709551616 is kept as digits;
        // 1e30 stays a double.
        if (text.find_first_of(".eE") != std::string::npos) {
            return json_sax_dom_parser::number_float(value, text);
        }
        Json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kKeptDigits);
        return binary(digits);
    }
    bool start_object(std::size_t size) {
        enter();
        return json_sax_dom_parser::start_object(size);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t size) {
        enter();
        return json_sax_dom_parser::start_array(size);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

  private:
    void enter() {
        // Tested before counting, so exactly kMaxJsonDepth open levels are allowed.
        if (depth_ >= kMaxJsonDepth) throw JsonTooDeep();
        ++depth_;
    }
    int depth_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
    // The parser itself keeps its levels on the heap; the bound protects what comes after.
    return Json::parse(text, [](int depth, Json::parse_event_t event, const Json&) {
        // The library passes depth 0 for the outermost container, so the limit is the same as in
        // KeepingDigits::enter().
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw JsonTooDeep();
        }
        return true;
    });
}

Json parse_json_keeping_digits(std::string_view text) {
    Json result;
    KeepingDigits builder(result);
    // The returned flag needs no check: malformed text throws from the base class's parse_error.
    Json::sax_parse(text.begin(), text.end(), &builder);
    return result;
}

// The view points into `value` and is valid only while that value lives unchanged.
std::optional<std::string_view> kept_digits(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const Json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kKeptDigits) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string answer_json(const Json& value) {
    std::string out;
    write_value(out, value, Layout::answer);
    out += '\n';
    return out;
}

// Adds no newline and keeps what `out` already holds, so an answer can be put together from
// pieces.
void append_answer_json(std::string& out, const Json& value) {
    write_value(out, value, Layout::answer);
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
    // The buffer suffices: the longest such text has 24 characters, as in
    // -2.2250738585072014e-308.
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
    // from_chars accepts a minus sign but no plus.
    if (*exponent_begin == '+') ++exponent_begin;
    std::from_chars(exponent_begin, scientific.data() + scientific.size(), exponent);

    // value = 0.d1d2...dn * 10^decpt
    const int decpt = exponent + 1;
    // 1234.5 arrives as "1.2345e+03": digits 12345, exponent 3, decpt 4, n 5, so the last branch
    // gives "1234.5".
    const int n = static_cast<int>(digits.size());
    // Plain notation runs from 0.0001 to just below 1e16: 0.0001 has decpt -3 and stays plain,
    // 0.00001 has -4 and becomes "1e-05", 1e16 has 17 and becomes "1e+16".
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
        // For 0.0012 the digits are 12 and decpt is -2, so two zeros follow the point.
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        // Keeps a whole float from reading back as an integer: 100.0 has the digit 1 and decpt 3,
        // so two zeros come before the ".0". Zero takes this path too and gives "0.0".
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

}  // namespace tavolin
