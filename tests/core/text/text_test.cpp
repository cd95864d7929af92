/*
 * Checks, from tables of literal cases, how white space is stripped, characters are counted and
 * cut, and header names are compared on UTF-8 text.
 */
#include "core/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavolin {
namespace {

TEST(Text, StripRemovesUnicodeSpaceAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* stripped;
    } cases[] = {
        {" \t Sala 1 \r\n", "Sala 1"},
        {"\u00a0Sala\u2003", "Sala"},
        {"\u3000\u2028\u0085x\u001f\u000b", "x"},
        {"a \u00a0 b", "a \u00a0 b"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // a zero-width space is not white space
        {"\u00a0 \t", ""},
        {"", ""},
        {"ação", "ação"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_space(c.text), c.stripped) << c.text;
}

TEST(Text, LengthsAndPrefixesCountCharactersNotBytes) {
    EXPECT_EQ(code_point_count("ÁÉÍ😀a"), 5u);
    EXPECT_EQ(code_point_count(""), 0u);
    // The five characters take eleven bytes (2+2+2+4+1), so a cut by bytes at 4 would keep only
    // "ÁÉ".
    EXPECT_EQ(code_point_prefix("ÁÉÍ😀a", 4), "ÁÉÍ😀");
    EXPECT_EQ(code_point_prefix("ÁÉ", 20), "ÁÉ");
    EXPECT_EQ(code_point_prefix("abc", 0), "");
}

TEST(Text, HeaderNamesCompareWithoutCaseOfAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"ETAG", "ETag", true},
        {"", "", true},
        {"Range", "Ranges", false},
        {"a-b", "a_b", false},
        {"Ç", "ç", false},
    };
    // "Ç" and "ç" differ only by 0x20 in their second byte, as ASCII capitals do, so folding must
    // leave bytes above 0x7F alone.
    for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tavolin
