/*
 * Checks the conversion between CP1252 and UTF-8 in both directions, and the ASCII case folding
 * that works on the same bytes. Text from CP1252 must come back unchanged, including bytes the
 * code page leaves undefined, whereas UTF-8 that has no CP1252 form, or is malformed, turns into
 * question marks.
 */
#include "platform/cp1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1252, ConvertsToUtf8)
{
    const struct {
        const char* what;
        std::string cp1252;
        std::string utf8;
    } cases[] = {
        {"ASCII unchanged", "AT+CGMR\r\n", "AT+CGMR\r\n"},
        {"euro sign", "\x80", "\xE2\x82\xAC"},
        {"quotes and dashes", "\x93x\x94\x96", "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x93"},
        {"last of the table", "\x9F", "\xC5\xB8"},
        {"Latin-1 part", "\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},
        {"undefined bytes become C1 controls", "\x81\x8D\x8F\x90\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(platform::Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip)
{
    // An int counter, since a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(platform::Utf8ToCp1252(platform::Cp1252ToUtf8(one)), one) << b;
    }
}

TEST(Cp1252, WhatItCannotHoldBecomesAQuestionMark)
{
    const struct {
        const char* what;
        std::string utf8;
        std::string cp1252;
    } cases[] = {
        {"C1 control CP1252 uses for the euro", "\xC2\x80", "?"},
        {"Greek letter",
         "a\xCE\xB1"
         "b",
         "a?b"},
        {"four-byte character", "\xF0\x9F\x98\x80", "?"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence at the end", "a\xE2\x82", "a??"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond Unicode", "\xF4\x90\x80\x80", "????"},
        {"Latin-1 byte that is not UTF-8", "caf\xE9", "caf?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

TEST(Cp1252, FoldsOnlyAsciiCapitals)
{
    // The brackets and the at sign border the capital letters in ASCII, so a range off by one
    // would show here.
    EXPECT_EQ(platform::FoldAsciiCase("AZaz09[@]\xC9\x8A"), "azaz09[@]\xC9\x8A");
    EXPECT_TRUE(platform::EqualsNoCase("System", "SYSTEM"));
    EXPECT_FALSE(platform::EqualsNoCase("\xC9", "\xE9")); // accented capitals are not folded
    EXPECT_FALSE(platform::EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(platform::EqualsNoCase("[", "{")); // 0x5B and 0x7B differ by the case bit only
}

} // namespace
