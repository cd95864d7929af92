#include "core/text/money.h"

#include <gtest/gtest.h>

namespace tavolin {
namespace {

TEST(Money, ReadsTypedAmounts) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"150,50", 150.5},     {"150.50", 150.5},   {" 42 ", 42.0},        {"1e2", 100.0},
        {"R$ 1.234,56", 1234.56}, {"1.234,56", 1234.56}, {"R$500,00", 500.0}, {"12.50", 12.5},
        {"950", 950.0},        {"-20,5", -20.5},    {" 12,5 ", 12.5},      {"549,96", 549.96},
        {"1 234,5", 1234.5},   {"-10", -10.0},      {"0", 0.0},            {"R$ 150", 150.0},
        {"0.500", 0.5},        {"1234.567", 1234.567}, {"1.5", 1.5},       {"01.500", 1.5},
        {"-0,500", -0.5},      {"1.500,00", 1500.0}, {"1.500.000", 1500000.0},
        {"999999999999.99", 999999999999.99},       {"-999999999999", -999999999999.0},
        {"R$\u00a01.234,56", 1234.56}, {"\t150,50\n", 150.5}, {"12.50\u00a0", 12.5},
    };
    for (const auto& c : cases) {
        auto value = parse_money_text(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

// Points after a decimal comma were dropped and a thousands comma was taken for the decimal
// one, so "2,500.00" read 2.5 and "1,234.56" read 1.23456.
TEST(Money, TheLastOfTwoSeparatorKindsIsTheDecimalOne) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1.234,56", 1234.56},
        {"2,500.00", 2500.0},
        {"1,234.56", 1234.56},
        {"12.345.678,9", 12345678.9},
        {"12,345,678.9", 12345678.9},
        {"R$ 2,500.00", 2500.0},
        {"-1.234,5", -1234.5},
        {"1.234.567", 1234567.0},
        {"1,5e2", 150.0},
        {"1.500e2", 150.0},
    };
    for (const auto& c : cases) {
        auto value = parse_money_text(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

// A lone separator before three digits was read as the decimal one, so "R$ 2.500" booked
// 2.5 where a Brazilian reader sees two thousand five hundred. Either reading may be meant.
TEST(Money, ALoneSeparatorBeforeThreeDigitsDoesNotRead) {
    for (const char* text : {"1.500", "R$ 2.500", "12.345", "1,500", "-1.500", "+1.500",
                             "999.999", "R$ 1.000", "1.000", "1,000", " 2.500 ", "R$ -1,500",
                             // Other white space around the amount is no way past the rule.
                             "\t2.500", "2.500\n", "R$\u00a02.500", "2.500\u00a0",
                             "\u3000" "1,500\r"}) {
        EXPECT_FALSE(parse_money_text(text).has_value()) << text;
    }
}

// Blanks were dropped wherever they stood, so "150 50" read 15050.
TEST(Money, ABlankBetweenDigitsOnlyGroupsThousands) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1 500", 1500.0},
        {"1 234,56", 1234.56},
        {"R$ 1 234,56", 1234.56},
        {"1 234 567,89", 1234567.89},
        {"1  500", 1500.0},
        {" 1 500 ", 1500.0},
        {"1 234.567", 1234.567},
        {"2 500.00", 2500.0},
        {"1 234.567,5", 1234567.5},
    };
    for (const auto& c : cases) {
        auto value = parse_money_text(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
    for (const char* text :
         {"150 50", "1 50", "1 5000", "12 34,5", "1,500 000", "1.5 000", "1 2 3", "1 234 56"}) {
        EXPECT_FALSE(parse_money_text(text).has_value()) << text;
    }
}

// "1e308" was stored, and two of them made the dashboard's revenue Infinity.
TEST(Money, AmountsOfATrillionOrMoreDoNotRead) {
    for (const char* text : {"1e12", "-1e12", "1e308", "-1e300", "1000000000000",
                             "1.000.000.000.000", "1.000.000.000.000,00", "R$ 1 000 000 000 000"}) {
        EXPECT_FALSE(parse_money_text(text).has_value()) << text;
    }
    for (const Json& value : {Json(1e12), Json(-1e12), Json(1e308), Json(1000000000000),
                              Json(std::uint64_t{18446744073709551615u}), Json("1e308")}) {
        EXPECT_FALSE(money_value(value).has_value()) << value.dump();
        EXPECT_FALSE(money_value_blank_as_zero(value).has_value()) << value.dump();
    }
    EXPECT_EQ(money_value(Json(999999999999.0)), 999999999999.0);
    EXPECT_EQ(money_value(Json(-999999999999)), -999999999999.0);
}

TEST(Money, RefusesWhatDoesNotReadOrIsNotFinite) {
    for (const char* text :
         {"",        "   ",    "R$",       "abc",        "1,2,3",    "12.5.0",
          "inf",     "-inf",   "nan",      "1e999",      "Infinity", "1,5e999",
          "1.5,2",   "2,50.0", "1,2,3.4",  "1.234.56",   "1,234,56", "1.2345,6",
          "1.23,45", ".234,5", "1..234,5", "1.234.5678", "1 OR 1=1", "150,50abc"}) {
        EXPECT_FALSE(parse_money_text(text).has_value()) << text;
    }
}

TEST(Money, JsonValues) {
    EXPECT_EQ(money_value(Json(85.5)), 85.5);
    EXPECT_EQ(money_value(Json(600)), 600.0);
    EXPECT_EQ(money_value(Json("R$ 1.234,56")), 1234.56);
    for (const Json& value : {Json(), Json(true), Json::array({1}), Json::object(), Json("x")}) {
        EXPECT_FALSE(money_value(value).has_value()) << value.dump();
    }
}

TEST(Money, AFieldLeftBlankReadsZero) {
    EXPECT_EQ(money_value_blank_as_zero(Json("")), 0.0);
    EXPECT_EQ(money_value_blank_as_zero(Json("  ")), 0.0);
    EXPECT_EQ(money_value_blank_as_zero(Json("2,500.00")), 2500.0);
    EXPECT_FALSE(money_value(Json("")).has_value());
    for (const Json& value : {Json(), Json("abc"), Json("1.5,2")}) {
        EXPECT_FALSE(money_value_blank_as_zero(value).has_value()) << value.dump();
    }
}

// A field as it is stored: a number kept as sent (an integer stays one), a text read.
TEST(Money, BodyFieldsAsTheyAreStored) {
    const Json body = {{"inteiro", 150}, {"texto", "R$ 1.234,56"}, {"branco", " "},
                       {"nulo", nullptr}, {"ambiguo", "R$ 2.500"}, {"grande", 1e12}};
    EXPECT_EQ(money_field(body, "inteiro")->dump(), "150");
    EXPECT_EQ(*money_field(body, "texto"), 1234.56);
    EXPECT_EQ(*money_field(body, "branco"), 0.0);
    EXPECT_EQ(*money_field(body, "ausente"), 0);
    EXPECT_TRUE(money_field(body, "nulo")->is_null());
    EXPECT_FALSE(money_field(body, "ambiguo").has_value());
    EXPECT_FALSE(money_field(body, "grande").has_value());
}

// The limit is for what is typed: a number already stored was read as 0 in one place and as
// itself in another.
TEST(Money, StoredAmounts) {
    struct Case {
        Json stored;
        double value;
    } cases[] = {
        {2e12, 2e12},      {150, 150.0},        {"150,50", 150.5}, {"R$ 1.234,56", 1234.56},
        {"R$ 1.500", 0.0}, {"abc", 0.0},        {nullptr, 0.0},    {Json::array({1}), 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_amount(c.stored), c.value) << c.stored.dump();
}

}  // namespace
}  // namespace tavolin
