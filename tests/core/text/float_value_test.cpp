/*
 * Checks the conversion of text and JSON values to double. Text goes through parse_float_text,
 * which returns nothing for a bad form, while float_value takes a JSON value and throws instead.
 */
#include "core/text/float_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavolin {
namespace {

TEST(FloatValue, ReadsDecimalTextsWithAPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"150.50", 150.5}, {" 1.5 ", 1.5},    {"\u00a01.5\u3000", 1.5},
        {"+2", 2.0},       {"-2.5e1", -25.0}, {"1E3", 1000.0},
        {".5", 0.5},       {"5.", 5.0},       {"1_000.5", 1000.5},
        {"1e1_0", 1e10},   {"INF", inf},      {"-Infinity", -inf},
        {"1e400", inf},    {"-1e400", -inf},  {"1e-400", 0.0},
        {"0", 0.0},
    };
    for (const auto& c : cases) {
        auto value = parse_float_text(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
    auto nan = parse_float_text("-nan");
    ASSERT_TRUE(nan.has_value());
    // NaN is unequal to itself, so it can't be a row of the table.
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(FloatValue, RefusesEverythingElse) {
    // std::strtod would take 0x10 and nan(1), and would read just the start of "1,5", "1e" or
    // "infinit".
    for (const char* text : {"1,5", "", "   ", "1e", "e5", ".", "0x10", "R$ 10", "1__0", "_1", "1_",
                             "1._5", "1.5.2", "infinit", "1 2", "--1", "nan(1)"}) {
        EXPECT_FALSE(parse_float_text(text).has_value()) << text;
    }
}

TEST(FloatValue, ConvertsJsonValues) {
    EXPECT_EQ(float_value(Json(7)), 7.0);
    EXPECT_EQ(float_value(Json(-1.25)), -1.25);
    EXPECT_EQ(float_value(Json(true)), 1.0);
    EXPECT_EQ(float_value(Json(false)), 0.0);
    EXPECT_EQ(float_value(Json("2.5")), 2.5);
    // A decimal comma is refused in JSON strings as well, and a one-element array isn't unwrapped.
    for (const Json& bad : {Json("1,5"), Json(), Json::array({1}), Json::object()}) {
        EXPECT_THROW(float_value(bad), std::invalid_argument) << bad.dump();
    }
}

}  // namespace
}  // namespace tavolin
