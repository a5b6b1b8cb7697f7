/*
 * Runs tables of inputs through the hoz string helpers, which work on counted bytes, so an
 * embedded NUL is ordinary data.
 */
#include "hoz/support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row feeds both functions. The signs in the second row lie right beside the letter ranges
// and catch a bound that is off by one. UpperLatin1 also moves letters such as 0xE0 down by 0x20,
// to 0xC0.
TEST(Text, UpperCaseRules)
{
    struct Case {
        std::string text;
        std::string ascii;
        std::string latin1;
    } cases[] = {
        {"com3 Modem", "COM3 MODEM", "COM3 MODEM"},
        {"az{}@[`", "AZ{}@[`", "AZ{}@[`"},
        {"\xE0\xE9\xFE", "\xE0\xE9\xFE", "\xC0\xC9\xDE"},
        {"\xF7\xFF\xDF", "\xF7\xFF\xDF",
         "\xF7\xFF\xDF"},                     // division sign, y-diaeresis, sharp s have no capital here
        {"\x9A\x9C", "\x9A\x9C", "\x9A\x9C"}, // CP1252 letters outside Latin-1 stay
        {std::string("a\0b", 3), std::string("A\0B", 3), std::string("A\0B", 3)},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hoz::UpperAscii(c.text), c.ascii) << c.text;
        EXPECT_EQ(hoz::UpperLatin1(c.text), c.latin1) << c.text;
    }
}

TEST(Text, CutAndContains)
{
    struct Case {
        std::string text;
        std::size_t max;
        std::string cut;
    } cuts[] = {
        {"COM12", 3, "COM"},
        {"COM12", 5, "COM12"},
        {"COM12", 99, "COM12"},
        {"COM12", 0, ""},
        {std::string("a\0b", 3), 2, std::string("a\0", 2)}, // bytes, not a C string
    };
    for (const Case& c : cuts)
        EXPECT_EQ(hoz::Cut(c.text, c.max), c.cut) << c.text << " " << c.max;

    EXPECT_TRUE(hoz::Contains("Vorel USB 1.1 port", "USB 1.1"));
    // An empty search text is found in any string.
    EXPECT_TRUE(hoz::Contains("anything", ""));
    EXPECT_FALSE(hoz::Contains("Vorel usb", "USB")); // with case
    EXPECT_FALSE(hoz::Contains("", "USB"));
}

// Zero stands both for a real 0 and for text without a usable number, so a caller cannot tell them
// apart. 4294967295 is the largest value that fits; one more gives 0 and does not wrap round.
TEST(Text, SpeedValueReadsTheLeadingDigits)
{
    struct Case {
        const char* text;
        unsigned value;
    } cases[] = {
        {"115200", 115200},
        {"921600 baud", 921600},
        {"4294967295", 4294967295u},
        {"4294967296", 0}, // does not fit 32 bits
        {"99999999999999999999", 0},
        {"0", 0},
        {"", 0},
        {"x115200", 0},
        {" 115200", 0}, // no blanks skipped
        {"+115200", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hoz::SpeedValue(c.text), c.value) << c.text;
}

} // namespace
