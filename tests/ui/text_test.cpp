/*
 * Checks the conversion between CP1252 byte strings and QString in both directions, then the
 * numbered string table that other tests fill before they build controls.
 */
#include "ui/strings.h"
#include "ui/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, EveryByteSurvivesTheRoundTrip)
{
    // Includes the five bytes CP1252 leaves undefined, such as 0x81, which must come back
    // unchanged too. Byte 0 is left to the next test.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(ui::FromQString(ui::ToQString(all)), all);
}

TEST(Text, MapsTheWindowsRangeAndReplacesWhatItCannotHold)
{
    struct Case {
        std::string cp1252;
        QString text;
    };
    // The embedded zero needs explicit lengths, or both strings would end after \"a\".
    const Case cases[] = {
        {"\x80 5", QStringLiteral("\u20AC 5")},
        {"caf\xE9", QStringLiteral("caf\u00E9")},
        {"\x93quoted\x94", QStringLiteral("\u201Cquoted\u201D")},
        {std::string("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::ToQString(c.cp1252), c.text) << c.cp1252;
        EXPECT_EQ(ui::FromQString(c.text), c.cp1252) << c.cp1252;
    }
    // Outside CP1252: a CJK character and a character beyond the BMP each become one '?'.
    EXPECT_EQ(ui::FromQString(QStringLiteral("x\u4E2Dy\U0001F600z")), "x?y?z");
}

TEST(Strings, LoadsWhatWasSetAndEmptyForUnknownNumbers)
{
    ui::SetResourceString(103, "Press Program to start");
    ui::SetResourceString(104, "first");
    // Setting a number again replaces its string.
    ui::SetResourceString(104, "second");
    EXPECT_EQ(ui::LoadResourceString(103), "Press Program to start");
    EXPECT_EQ(ui::LoadResourceString(104), "second");
    EXPECT_EQ(ui::LoadResourceString(1324), "");
}

} // namespace
