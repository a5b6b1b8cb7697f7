/*
 * Checks the byte form of archived string and number collections: a count, then the elements, with
 * low bytes first. Data is stored, compared with the expected prefix bytes and loaded back, and
 * damaged data must be refused without changing the output collection.
 */
#include "hoz/support/regarchive.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using namespace regarchive;

// Stops after max bytes, so a long payload does not flood a failure message.
std::string Hex(const std::string& bytes, std::size_t max = 12)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The length prefixes switch width exactly at their escape values, and every width reads back.
TEST(RegArchive, LengthPrefixesEscapeAtTheirLimits)
{
    struct Case {
        std::size_t length;
        const char* prefix; // count 1, then the string's length prefix
    } cases[] = {
        {0, "010000"},
        {0xFE, "0100fe"},
        {0xFF, "0100ffff00"},
        {0xFFFD, "0100fffdff"},
        {0xFFFE, "0100fffffffeff0000"},
        {0x10000, "0100ffffff00000100"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> values{std::string(c.length, 'x')};
        std::string bytes = StoreStrings(values);
        // Total size less payload leaves just the prefixes. Length 0xFF no longer fits one byte:
        // ff announces a 16-bit length, ff00. Length 0xFFFE needs 32 bits, because ff followed by
        // feff would equal the wide-string marker.
        EXPECT_EQ(Hex(bytes, bytes.size() - c.length), c.prefix) << c.length;
        std::vector<std::string> back;
        ASSERT_TRUE(LoadStrings(bytes, back)) << c.length;
        EXPECT_EQ(back, values);
    }

    // A count of 0xFFFF is itself the escape value, so it is written as ffff and then as 32 bits.
    std::vector<std::uint8_t> many(0xFFFF, 7);
    std::string bytes = StoreNumbers(many);
    EXPECT_EQ(Hex(bytes, 6), "ffffffff0000");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(LoadNumbers(bytes, back));
    EXPECT_EQ(back, many);
    EXPECT_EQ(
        Hex(StoreNumbers(std::vector<std::uint16_t>{0x0102}) + StoreNumbers(std::vector<std::uint32_t>{1})),
        "01000201"
        "010001000000");
}

TEST(RegArchive, ShortOrForeignDataIsRefusedAndLeavesTheOutputAlone)
{
    const std::string bad[] = {
        "", std::string("\x02\x00\x01", 3),         // two strings announced, the first cut short
        std::string("\x01\x00\xff\xfe\xff", 5),     // a wide-character string
        std::string("\xff\xff\xff\xff\xff\x7f", 6), // a count no data can hold
    };
    // The outputs start with content, because an empty one could not show that a failed load left
    // it alone.
    for (const std::string& bytes : bad) {
        std::list<std::string> strings{"kept"};
        EXPECT_FALSE(LoadStrings(bytes, strings)) << Hex(bytes);
        EXPECT_EQ(strings, std::list<std::string>{"kept"});
        std::vector<std::uint32_t> numbers{9};
        EXPECT_FALSE(LoadNumbers(bytes, numbers)) << Hex(bytes);
        EXPECT_EQ(numbers, std::vector<std::uint32_t>{9});
    }
}

} // namespace
