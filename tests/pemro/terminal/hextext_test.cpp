// The text <-> hex conversions of the terminal's mirror.
#include "pemro/terminal/hextext.h"

#include <gtest/gtest.h>

#include <string>

using pemro::BytesToHexText;
using pemro::HexTextToBytes;

namespace {

// The texts are std::string rather than char pointers, so that a row can hold a zero byte.
struct HexCase {
    const char* name;
    std::string hex;
    std::string bytes;
};

class HexToBytes : public testing::TestWithParam<HexCase> {};

TEST_P(HexToBytes, Converts)
{
    EXPECT_EQ(HexTextToBytes(GetParam().hex), GetParam().bytes);
}

using namespace std::string_literals;

// The text is split at blanks and conversion ends at the first token that is not two characters
// long after trimming. "41 424 43" therefore gives "A" and 43 is not reached, and the empty token
// in "41  42" ends it the same way. A bad digit does not end it: "4!" becomes 0x40 and "!1"
// becomes 0x01.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexToBytes,
    testing::Values(HexCase{"Empty", "", ""}, HexCase{"OnePair", "41", "A"},
                    HexCase{"TrailingBlank", "41 ", "A"}, HexCase{"PairsLowerCase", "41 2b ", "A+"},
                    HexCase{"UpperCase", "4A 4F", "JO"}, HexCase{"PairBeingTyped", "41 2", "A"},
                    HexCase{"OddDigitCountFirst", "4", ""}, HexCase{"ThreeCharacterToken", "41 424 43", "A"},
                    HexCase{"DoubleBlankEnds", "41  42", "A"}, HexCase{"LeadingBlankEnds", " 41", ""},
                    // Leading control bytes stay: removing them is the mirror's step, not the conversion's.
                    HexCase{"KeepsLeadingControlBytes", "0d 0a 41", "\r\nA"},
                    HexCase{"TokensTrimmedOfTabsAndLineEnds", "41\t \r\n42\n", "AB"},
                    HexCase{"ZeroByte", "00 41", "\0A"s}, HexCase{"HighBytes", "ff 80 e4", "\xff\x80\xe4"},
                    // Characters that are not hex digits count as 0.
                    HexCase{"NonHexCountsZero", "4! !1 zz", "\x40\x01\x00"s},
                    HexCase{"HighByteCharacterCountsZero",
                            "\xe4"
                            "1",
                            "\x01"},
                    HexCase{"OnlyBlanks", "   ", ""}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

TEST(BytesToHexText, EachByteAsTwoLowerCaseDigitsAndABlank)
{
    EXPECT_EQ(BytesToHexText(""), "");
    // The blank follows the last byte too, which the way back accepts.
    EXPECT_EQ(BytesToHexText("AT\r"), "41 54 0d ");
    // Bytes above 0x7F are two digits like any other, never a sign-extended number.
    EXPECT_EQ(BytesToHexText("\xe4\x80\xff"), "e4 80 ff ");
    // The s suffix keeps the zero byte; a plain literal would arrive as an empty string.
    EXPECT_EQ(BytesToHexText("\0"s), "00 ");
}

TEST(HexText, EveryByteRoundTrips)
{
    std::string all;
    // The counter is an int because an eight-bit one could not reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(HexTextToBytes(BytesToHexText(all)), all);
}

TEST(HexText, LongInputConvertsWhole)
{
    // 200000 bytes become 600000 characters of hex text, three for each byte.
    const std::string bytes(200000, '\x5a');
    EXPECT_EQ(HexTextToBytes(BytesToHexText(bytes)), bytes);
}

} // namespace
