/*
 * Pins down how loosely typed JSON request values are read: which count as empty, what an absent
 * key gives, how a value is written as text and which values read as a whole number. Most tests
 * walk a table of inputs and expected results. Bodies go through parse_json where the wire form
 * matters and are built in code where JSON has no spelling for the value, such as NaN.
 */
#include "core/text/values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavolin {
namespace {

struct PresenceCase {
    const char* body;
    bool empty;
};

TEST(Values, EmptyAndPresentRequestValues) {
    const PresenceCase cases[] = {
        {R"({})", true},
        {R"({"v": null})", true},
        {R"({"v": false})", true},
        {R"({"v": 0})", true},
        {R"({"v": 0.0})", true},
        {R"({"v": -0.0})", true},
        {R"({"v": ""})", true},
        {R"({"v": []})", true},
        {R"({"v": {}})", true},
        {R"({"v": " "})", false},
        {R"({"v": "0"})", false},
        {R"({"v": "false"})", false},
        {R"({"v": 1})", false},
        {R"({"v": -1})", false},
        {R"({"v": 0.5})", false},
        {R"({"v": 18446744073709551615})", false},
        {R"({"v": true})", false},
        {R"({"v": [0]})", false},
        {R"({"v": [null]})", false},
        {R"({"v": {"a": null}})", false},
        {R"({"V": 1})", true},
    };
    for (const auto& c : cases) {
        const Json body = parse_json(c.body);
        EXPECT_EQ(is_empty(body, "v"), c.empty) << c.body;
        // An absent key can be asked about only through the body, so the `{}` and `{"V": 1}` cases
        // skip this second check; keys are case-sensitive.
        if (body.contains("v")) {
            EXPECT_EQ(is_empty_value(body["v"]), c.empty) << c.body;
        }
    }
}

TEST(Values, EmptyValueOfRealsBuiltInCode) {
    EXPECT_TRUE(is_empty_value(Json(std::uint64_t{0})));
    EXPECT_FALSE(is_empty_value(Json(std::numeric_limits<double>::quiet_NaN())));
    // 5e-324 is the smallest positive double: only an exact comparison with zero, without a
    // tolerance, reports it as not empty.
    EXPECT_FALSE(is_empty_value(Json(5e-324)));
}

TEST(Values, BodiesThatAreNotObjectsHaveNoValues) {
    for (const char* text : {"[1]", "null", "\"v\"", "3"}) {
        const Json body = parse_json(text);
        EXPECT_TRUE(is_empty(body, "v")) << text;
        // A body of the wrong type throws runtime_error, while a key missing from an object throws
        // out_of_range. The latter derives from logic_error, so a handler for one does not catch
        // the other.
        EXPECT_THROW(value_or(body, "v", Json("x")), std::runtime_error) << text;
        EXPECT_THROW(required(body, "v"), std::runtime_error) << text;
    }
}

TEST(Values, ValueOrFallsBackOnlyWhenAbsent) {
    const Json body = parse_json(R"({"nome": "Ana", "obs": null, "qtd": 0})");
    EXPECT_EQ(value_or(body, "nome", Json("")), Json("Ana"));
    // The key is there with a null, so the fallback is not used.
    EXPECT_TRUE(value_or(body, "obs", Json("padrao")).is_null());
    EXPECT_EQ(value_or(body, "qtd", Json(5)), Json(0));
    EXPECT_EQ(value_or(body, "cor", Json("azul")), Json("azul"));
    EXPECT_TRUE(value_or(body, "cor", Json()).is_null());
}

TEST(Values, RequiredNamesTheMissingKey) {
    const Json body = parse_json(R"({"nome": "Ana", "obs": null})");
    // Equal addresses show that the result refers into the body rather than to a copy, so it must
    // not outlive the body.
    EXPECT_EQ(&required(body, "nome"), &body["nome"]);
    EXPECT_TRUE(required(body, "obs").is_null());
    try {
        required(body, "cpf");
        FAIL() << "no exception for a missing key";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "'cpf'");
    }
}

struct TextCase {
    Json value;
    const char* text;
};

TEST(Values, TextFormOfScalars) {
    const TextCase cases[] = {
        {Json("S\xC3\xA3o Jo\xC3\xA3o"), "S\xC3\xA3o Jo\xC3\xA3o"},
        {Json("it's \"x\"\n"), "it's \"x\"\n"},
        {Json(12), "12"},
        {Json(-3), "-3"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(150.0), "150.0"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(1e16), "1e+16"},
        {Json(1e-05), "1e-05"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {Json(-std::numeric_limits<double>::infinity()), "-inf"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
    };
    // Scalars follow Python's spelling: a real keeps its ".0", and 0.1 + 0.2 needs 17 digits to
    // read back as the same double. A text on its own is neither quoted nor escaped.
    for (const auto& c : cases) {
        EXPECT_EQ(text_form(c.value), c.text) << c.text;
    }
}

TEST(Values, TextFormOfListsAndObjects) {
    const TextCase cases[] = {
        {parse_json(R"(["a", 1, null, true, 1.5, []])"), "['a', 1, None, True, 1.5, []]"},
        {parse_json(R"({"k": "v", "b": {"n": [0.0]}, "a": {}})"),
         "{'k': 'v', 'b': {'n': [0.0]}, 'a': {}}"},
        {parse_json(R"(["it's"])"), "[\"it's\"]"},
        {parse_json(R"(["a'b\"c"])"), "['a\\'b\"c']"},
        {parse_json(R"(["say \"hi\""])"), "['say \"hi\"']"},
        {parse_json(R"(["linha\nnova\ttab\r\\"])"), "['linha\\nnova\\ttab\\r\\\\']"},
        {parse_json(R"(["\u0007\u001f\u007f\u0085"])"), "['\\x07\\x1f\\x7f\\x85']"},
        {parse_json(R"(["a\u00a0b\u00adc\u200bd\u2028e\ufeff"])"),
         "['a\\xa0b\\xadc\\u200bd\\u2028e\\ufeff']"},
        {parse_json(R"(["\ue000\udb80\udc00"])"), "['\\ue000\\U000f0000']"},
        {parse_json(R"({"cora\u00e7\u00e3o \ud83d\ude00": "\u20ac"})"),
         "{'cora\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80': '\xE2\x82\xAC'}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_form(c.value), c.text) << c.text;
    }
}

TEST(Values, TextFormOfBadUtf8InsideAList) {
    // 0xFF never occurs in UTF-8; it becomes U+FFFD (EF BF BD) and the "z" after it survives.
    EXPECT_EQ(text_form(Json::array({"a\xFFz"})), "['a\xEF\xBF\xBDz']");
}

TEST(Values, WholeNumbersFromNumbersAndTexts) {
    struct Case {
        Json value;
        std::int64_t number;
    } cases[] = {
        {12, 12},
        {"12", 12},
        {" 12 ", 12},
        {"\t+7\n", 7},
        {"-3", -3},
        {"007", 7},
        {12.7, 12},
        {-12.7, -12},
        {true, 1},
        {false, 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"1_000", 1000},
        {"-1_2_3", -123},
    };
    // Reals are cut toward zero, so -12.7 gives -12 and not -13. Texts may have outer blanks, a
    // sign, leading zeros and single underscores between digits.
    for (const auto& c : cases) EXPECT_EQ(whole_number(c.value), c.number) << c.value.dump();

    // A real is cut but the text "3.0" is refused. "9223372036854775808" is one above INT64_MAX
    // and must throw rather than wrap round.
    for (const Json& bad :
         {Json(), Json(""), Json("  "), Json("12a"), Json("3.0"), Json("1 2"), Json("+"),
          Json("--1"), Json("_1"), Json("1_"), Json("1__0"), Json("+_1"), Json("1_a"),
          Json("9223372036854775808"), Json(18446744073709551615u), Json(1e19),
          Json::array({1}), Json::object()}) {
        EXPECT_THROW(whole_number(bad), std::invalid_argument) << bad.dump();
    }
    try {
        whole_number("12a");
    } catch (const std::invalid_argument& e) {
        // The message quotes the refused text.
        EXPECT_STREQ(e.what(), "não é um número inteiro: '12a'");
    }
}

}  // namespace
}  // namespace tavolin
