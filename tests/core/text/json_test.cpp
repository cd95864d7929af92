/*
 * Checks the JSON reader and its two writers. answer_json sorts keys, leaves out blanks, turns
 * non-finite reals into null and ends with a newline; stored_json keeps member order, puts a blank
 * after separators and keeps non-finite reals. Both write pure ASCII and share the layout of reals
 * that float_text gives. The reading side covers parse_json, its variant that keeps the digits of
 * very long whole numbers, and the nesting limit common to both. Many tests pass the output of one
 * side to the other, so a change in either can show up here.
 */
#include "core/text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavolin {
namespace {

struct FloatCase {
    double value;
    const char* text;
};

TEST(JsonFloatText, MatchesTheExpectedLayout) {
    // Plain digits are used from 0.0001 up to just below 1e16, and an exponent with a sign and at
    // least two digits outside that. 9999999999999998.0 is the last double before the switch.
    // Whole values keep ".0" in plain form, but not in front of an exponent. The digits are the
    // fewest that read back to the same double.
    const FloatCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {150.0, "150.0"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {12345.678, "12345.678"},
        {4966.099999999999, "4966.099999999999"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {1.5e300, "1.5e+300"},
        {-1e100, "-1e+100"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << "value " << c.text;
    }
}

bool reads_back(double value, std::string* text_out) {
    const std::string text = float_text(value);
    *text_out = text;
    // A real must not look like a whole number, or it would be read back as an integer: "100"
    // fails here, "100.0" passes.
    const bool marked = text.find_first_of(".eNI") != std::string::npos;
    const double back = std::strtod(text.c_str(), nullptr);
    // -0.0 == 0.0 holds, so the sign is compared separately.
    return marked && back == value && std::signbit(back) == std::signbit(value);
}

TEST(JsonFloatText, ReadsBackToTheSameDouble) {
    std::vector<double> values;
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    while (values.size() < 5000) {
        // Unsigned arithmetic wraps by definition and the start value is fixed, so each run tests
        // the same numbers.
        state = state * 6364136223846793005u + 1442695040888963407u;
        double value;
        // Using the 64 bits directly as a double spreads the values over the whole exponent range,
        // tiny and huge ones included. Bit patterns for infinity and NaN are dropped, and the loop
        // goes on until 5000 finite values are collected.
        std::memcpy(&value, &state, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    // Sums of money amounts are where a non-shortest writer shows extra digits.
    for (int k = 0; k < 200; ++k) {
        for (int j = 0; j < 100; ++j) {
            values.push_back(0.1 * k + 0.01 * j);
            values.push_back(k * 49.9 - j * 0.35);
        }
    }
    int failures = 0;
    for (const double value : values) {
        std::string text;
        // The count goes up only when reading back fails, and it goes on after five so that the
        // final check is right while the log stays short.
        if (!reads_back(value, &text) && ++failures <= 5) {
            ADD_FAILURE() << "float_text gave \"" << text << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(JsonAnswer, WritesRealsThroughFloatText) {
    // A 17-digit writer gives 4966.0999999999995 and 1e+15 here.
    EXPECT_EQ(answer_json(Json(4966.099999999999)), "4966.099999999999\n");
    EXPECT_EQ(answer_json(Json::array({150.0, 1e15, 0.5})), "[150.0,1000000000000000.0,0.5]\n");
}

struct NonFiniteCase {
    const char* name;
    Json value;
    const char* answer;
};

TEST(JsonAnswer, WritesNonFiniteRealsAsNullAtAnyDepth) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NonFiniteCase cases[] = {
        {"infinity", Json(inf), "null\n"},
        {"minus infinity", Json(-inf), "null\n"},
        {"NaN", Json(nan), "null\n"},
        {"in an array", Json::array({1.5, inf, -inf, nan, 0}), "[1.5,null,null,null,0]\n"},
        {"in an object", Json::object({{"temp", inf}, {"peso", 70.5}}),
         "{\"peso\":70.5,\"temp\":null}\n"},
        {"nested", Json::array({Json::object({{"a", Json::array({Json::object({{"b", -inf}})})}})}),
         "[{\"a\":[{\"b\":null}]}]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_json(c.value), c.answer) << c.name;
        // JSON has no notation for infinity or NaN; null keeps the answer readable by a parser.
        EXPECT_NO_THROW(static_cast<void>(parse_json(answer_json(c.value)))) << c.name;
        std::string piece = "[";
        // Appends to what the string already holds and adds no newline, so pieces can be joined
        // into a larger answer. The expected text therefore drops the last character of c.answer.
        append_answer_json(piece, c.value);
        piece += "]";
        EXPECT_EQ(piece, "[" + std::string(c.answer, std::strlen(c.answer) - 1) + "]") << c.name;
    }
}

TEST(JsonStored, KeepsNonFiniteRealsAsTheyAre) {
    const double inf = std::numeric_limits<double>::infinity();
    // This text isn't standard JSON, unlike the answers above, where the same values become null.
    EXPECT_EQ(stored_json(Json::array({inf, -inf, std::numeric_limits<double>::quiet_NaN()})),
              "[Infinity, -Infinity, NaN]");
}

TEST(JsonAnswer, SortsKeysOfEveryObjectAndIsCompact) {
    Json value = Json::object();
    value["z"] = 1;
    // Objects inside objects and inside arrays are sorted too, not just the outermost one.
    value["a"] = Json::object({{"y", true}, {"b", nullptr}});
    value["m"] = Json::array({Json::object({{"d", 1}, {"c", 2}}), "x"});
    EXPECT_EQ(answer_json(value),
              "{\"a\":{\"b\":null,\"y\":true},\"m\":[{\"c\":2,\"d\":1},\"x\"],\"z\":1}\n");
}

TEST(JsonAnswer, SortsKeysByCodePoint) {
    Json value = Json::object();
    // UTF-8 bytes compared as unsigned values sort in code point order. In UTF-16 this key starts
    // with D83D and would come before FFFF; sorting the escaped texts would make the same mistake.
    value["\xF0\x9F\x98\x80"] = 1;  // U+1F600 sorts after U+FFFF, unlike in UTF-16 order
    value["\xEF\xBF\xBF"] = 2;      // U+FFFF
    value["\xC3\xA9"] = 3;          // é sorts after every ASCII letter
    value["z"] = 4;
    value["Z"] = 5;
    EXPECT_EQ(answer_json(value),
              "{\"Z\":5,\"z\":4,\"\\u00e9\":3,\"\\uffff\":2,\"\\ud83d\\ude00\":1}\n");
}

TEST(JsonAnswer, WritesScalarsAndEmptyContainers) {
    EXPECT_EQ(answer_json(Json(nullptr)), "null\n");
    EXPECT_EQ(answer_json(Json(false)), "false\n");
    EXPECT_EQ(answer_json(Json::array()), "[]\n");
    EXPECT_EQ(answer_json(Json::object()), "{}\n");
    // The two ends of the 64-bit range must come out digit for digit; passing through a double
    // would round them.
    EXPECT_EQ(answer_json(Json(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808\n");
    EXPECT_EQ(answer_json(Json(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615\n");
    EXPECT_EQ(answer_json(Json::object({{"msg", "Salvo!"}})), "{\"msg\":\"Salvo!\"}\n");
}

struct EscapeCase {
    const char* name;
    // A std::string, not a pointer, because one case contains a zero byte and needs its length.
    std::string text;
    const char* escaped;  // as written between the quotes
};

TEST(JsonAnswer, EscapesTextsAsAscii) {
    const EscapeCase cases[] = {
        {"plain", "abc XYZ ~!/", "abc XYZ ~!/"},
        {"accent", "Dados inv\xC3\xA1lidos", "Dados inv\\u00e1lidos"},
        {"cedilla and tilde", "Servi\xC3\xA7o n\xC3\xA3o", "Servi\\u00e7o n\\u00e3o"},
        {"euro sign", "\xE2\x82\xAC", "\\u20ac"},
        {"emoji", "\xE2\x9C\x85 ok \xF0\x9F\x9A\x80", "\\u2705 ok \\ud83d\\ude80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\\udbff\\udfff"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"named controls", "\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {"other controls", std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"delete", "\x7f", "\\u007f"},
        {"C1 control", "\xC2\x85", "\\u0085"},
        {"stray continuation byte", "a\x80z", "a\\ufffdz"},
        {"truncated sequence", "a\xE2\x82", "a\\ufffd\\ufffd"},
        {"overlong slash", "\xC0\xAF", "\\ufffd\\ufffd"},
        {"encoded surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"invalid lead byte", "\xFF\xC3\xA1", "\\ufffd\\u00e1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_json(Json(c.text)), "\"" + std::string(c.escaped) + "\"\n") << c.name;
        EXPECT_EQ(stored_json(Json(c.text)), "\"" + std::string(c.escaped) + "\"") << c.name;
    }
}

TEST(JsonAnswer, InvalidUtf8InKeysDoesNotThrow) {
    Json value = Json::object();
    // The library's own dump throws on such bytes by default. Here the cut-off sequence in the key
    // and the stray bytes in the value are replaced.
    value["a\xC3"] = "\xE9t\xE9";
    EXPECT_EQ(answer_json(value), "{\"a\\ufffd\":\"\\ufffdt\\ufffd\"}\n");
}

TEST(JsonAnswer, BinaryValuesHaveNoText) {
    const Json binary = Json::binary({1, 2, 3});
    EXPECT_THROW(answer_json(binary), std::invalid_argument);
    // The refusal also applies to a binary value inside a container.
    EXPECT_THROW(stored_json(Json::array({binary})), std::invalid_argument);
}

TEST(JsonStored, KeepsMemberOrderWithBlanksAfterSeparators) {
    // The members aren't in alphabetical order, so a writer that sorted them would fail.
    const Json address = parse_json(R"({"rua": "São João", "n": 12, "tags": ["a", "b"]})");
    EXPECT_EQ(stored_json(address),
              R"({"rua": "S\u00e3o Jo\u00e3o", "n": 12, "tags": ["a", "b"]})");
}

TEST(JsonStored, WritesNestedAndEmptyContainers) {
    Json value = Json::object();
    value["seg"] = Json::array({Json::object({{"fim", "12:00"}, {"inicio", "08:00"}})});
    value["ter"] = Json::array();
    value["extra"] = Json::object();
    value["ativo"] = true;
    // A real with a whole value stays a real: 2.0, not 2.
    value["taxa"] = 2.0;
    value["nada"] = nullptr;
    EXPECT_EQ(stored_json(value),
              R"({"seg": [{"fim": "12:00", "inicio": "08:00"}], "ter": [], "extra": {}, )"
              R"("ativo": true, "taxa": 2.0, "nada": null})");
    EXPECT_EQ(stored_json(Json::array({1, -1.5, "x"})), R"([1, -1.5, "x"])");
}

TEST(JsonParse, KeepsMemberOrderAndReadsEscapes) {
    const Json value = parse_json(R"({"b": 1, "a": {"d": 2, "c": 3}, "s": "\u00e1\ud83d\ude00"})");
    EXPECT_EQ(stored_json(value), R"({"b": 1, "a": {"d": 2, "c": 3}, "s": "\u00e1\ud83d\ude00"})");
    // The two escapes of the surrogate pair are joined into one four-byte UTF-8 character.
    EXPECT_EQ(value["s"].get<std::string>(), "\xC3\xA1\xF0\x9F\x98\x80");
    EXPECT_TRUE(value["b"].is_number_integer());
}

TEST(JsonParse, RoundTripsThroughTheAnswerWriter) {
    // These are already in the answer's own form, with sorted keys, no blanks and its layout of
    // reals, so they must come back unchanged. The second has both ends of the 64-bit range beside
    // reals.
    const char* texts[] = {
        R"({"a":[1,2.5,-0.0,null,true],"b":"\u00e7\n"})",
        R"([1e+16,0.0001,1e-05,18446744073709551615,-9223372036854775808])",
    };
    for (const char* text : texts) {
        const Json value = parse_json(text);
        EXPECT_EQ(answer_json(value), std::string(text) + "\n");
        EXPECT_EQ(parse_json(answer_json(value)), value);
    }
}

TEST(JsonParse, RejectsBadInput) {
    // Invalid UTF-8 is refused on reading, although the writers replace it. Text after a complete
    // value is an error too.
    const char* texts[] = {"", "{", "{'a': 1}", "[1,]", "\"\xC3\"", "{\"a\":1} x"};
    for (const char* text : texts) {
        EXPECT_THROW(parse_json(text), nlohmann::json::parse_error) << text;
    }
    // The number is well formed but too large for a double. The library reports that with another
    // exception type than parse_error, so the common base class is expected.
    EXPECT_THROW(parse_json("[1e400]"), nlohmann::json::exception);
}

std::string nested_arrays(std::size_t levels) {
    // Two levels give "[[]]": balanced text, so that depth alone can be the reason for a refusal.
    return std::string(levels, '[') + std::string(levels, ']');
}

// Regression: whole numbers beyond 64 bits were written back as reals, losing digits.
TEST(JsonParse, KeepingDigitsWritesLongWholeNumbersBackAsSent) {
    struct Case {
        const char* text;
        const char* stored;
    } cases[] = {
        {R"({"doc": 12345678901234567890123})", R"({"doc": 12345678901234567890123})"},
        {R"([-98765432109876543210, [18446744073709551616]])",
         R"([-98765432109876543210, [18446744073709551616]])"},
        // Numbers that fit, and reals, read as parse_json reads them.
        {R"([18446744073709551615, -9223372036854775808, 1.0e22, 1E22, 12345678901234567890.5])",
         R"([18446744073709551615, -9223372036854775808, 1e+22, 1e+22, 1.2345678901234567e+19])"},
    };
    for (const Case& c : cases) {
        const Json value = parse_json_keeping_digits(c.text);
        EXPECT_EQ(stored_json(value), c.stored) << c.text;
        // The two texts may differ in blanks and key order, so their parsed values are compared.
        EXPECT_EQ(parse_json(answer_json(value)), parse_json(c.stored)) << c.text;
    }
    const Json kept = parse_json_keeping_digits("[12345678901234567890123, 1]");
    EXPECT_EQ(kept_digits(kept[0]), std::optional<std::string_view>("12345678901234567890123"));
    EXPECT_EQ(answer_json(kept), "[12345678901234567890123,1]\n");
    EXPECT_EQ(kept_digits(kept[1]), std::nullopt);
    // A binary value built by hand isn't taken for a kept number, even when its byte is a digit.
    EXPECT_EQ(kept_digits(Json::binary({'1'})), std::nullopt);
    // The plain parse still reads a real.
    EXPECT_TRUE(parse_json("12345678901234567890123").is_number_float());
}

TEST(JsonParse, KeepingDigitsRefusesWhatParseJsonRefuses) {
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "[12345678901234567890123,]"}) {
        EXPECT_THROW(parse_json_keeping_digits(text), nlohmann::json::parse_error) << text;
    }
    EXPECT_THROW(parse_json_keeping_digits("[1e400]"), nlohmann::json::exception);
    // The variant has the same limit: 512 levels pass and 513 don't, and unclosed brackets are
    // refused for depth.
    EXPECT_EQ(stored_json(parse_json_keeping_digits(nested_arrays(512))), nested_arrays(512));
    EXPECT_THROW(parse_json_keeping_digits(nested_arrays(513)), JsonTooDeep);
    EXPECT_THROW(parse_json_keeping_digits(std::string(100000, '[')), JsonTooDeep);
}

// Nesting is bounded so that no copy, comparison or writer recursion can exhaust a stack;
// 100,000 levels used to crash the process.
TEST(JsonParse, NestingBeyond512LevelsIsRefused) {
    const Json deepest = parse_json(nested_arrays(512));
    EXPECT_EQ(stored_json(deepest), nested_arrays(512));
    // Json(deepest) is a full copy, so copying is also tried at the greatest depth allowed.
    EXPECT_EQ(answer_json(Json(deepest)), nested_arrays(512) + "\n");
    EXPECT_THROW(parse_json(nested_arrays(513)), JsonTooDeep);
    EXPECT_THROW(parse_json(nested_arrays(100000)), JsonTooDeep);
    // The refusal comes before the end of the text is seen.
    EXPECT_THROW(parse_json(std::string(100000, '[')), JsonTooDeep);
    std::string objects;
    // Objects count as levels like arrays. The closing braces added below match, so only the 513
    // levels are at fault.
    for (int i = 0; i < 513; ++i) objects += "{\"a\":";
    EXPECT_THROW(parse_json(objects + "1" + std::string(513, '}')), JsonTooDeep);
}

}  // namespace
}  // namespace tavolin
