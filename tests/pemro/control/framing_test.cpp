/*
 * Pins the byte format of the control messages, mostly through tables of input and expected
 * result. A SEND_FILE header is split into name and size, the name is held to the plain file name
 * rule, and an offset tells where the file data begins. GET_FILE only strips its prefix and leaves
 * the name check to a separate call. Many literals carry the s suffix, because NUL bytes are part
 * of the format and a plain literal would stop at the first.
 */
#include "pemro/control/framing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pemro::control {
namespace {

using namespace std::string_literals;

TEST(ControlFraming, LengthPrefixIsBigEndianBothWays)
{
    struct Case {
        std::uint32_t length;
        std::string bytes;
    };
    // 10000 is 0x2710, so 0x27 comes third and 0x10 last.
    for (const Case& c : std::vector<Case>{{0, "\0\0\0\0"s},
                                           {10000, "\x00\x00\x27\x10"s},
                                           {0x01020304, "\x01\x02\x03\x04"s},
                                           {0xffffffff, "\xff\xff\xff\xff"s}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(LengthPrefix(c.length), c.bytes);
        EXPECT_EQ(ReadLengthPrefix(c.bytes), c.length);
        EXPECT_EQ(ReadLengthPrefix(c.bytes + "text"), c.length);
    }
    // Fewer than four bytes give no value at all, which stays distinct from a length of 0.
    EXPECT_EQ(ReadLengthPrefix("\0\0\x27"s), std::nullopt);
    EXPECT_EQ(ReadLengthPrefix(""), std::nullopt);
}

// The text ends at the first NUL within the first four bytes and must then be exactly OK. "OK\0X"
// therefore passes, "OK\r\n" keeps its line end and fails, and a leading NUL leaves an empty text.
TEST(ControlFraming, AcknowledgementIsOkAsATerminatedText)
{
    struct Case {
        std::string received;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"OK", true},
                                           {"OK\0"s, true},
                                           {"OK\0\0"s, true},
                                           {"OK\0\0junk"s, true}, // only four bytes are read
                                           {"OK\0X"s, true},
                                           {"OK\r\n", false},
                                           {"O", false},
                                           {"OKK", false},
                                           {"ok", false},
                                           {"", false},
                                           {"\0OK"s, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.received));
        EXPECT_EQ(IsAcknowledgement(c.received), c.ok);
    }
}

// Only a leading dot is refused, so "a..b" and "x.." pass while "." and ".." fail. A name of 255
// bytes passes and one of 256 does not. The accented name shows that bytes above 0x7f are
// accepted, unlike control bytes, DEL, both slashes and the colon.
TEST(ControlFraming, PlainFileNames)
{
    struct Case {
        std::string name;
        bool plain;
    };
    for (const Case& c : std::vector<Case>{{"a.txt", true},
                                           {"with space", true},
                                           {"a..b", true},
                                           {"x..", true},
                                           {"\xc3\xa9t\xc3\xa9.bin", true},
                                           {std::string(255, 'n'), true},
                                           {std::string(256, 'n'), false},
                                           {"", false},
                                           {".", false},
                                           {"..", false},
                                           {".hidden", false},
                                           {"../x", false},
                                           {"a/b", false},
                                           {"/etc", false},
                                           {"a\\b", false},
                                           {"C:x", false},
                                           {"a\0b"s, false},
                                           {"name\r\n", false},
                                           {"tab\t", false},
                                           {"del\x7f", false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        EXPECT_EQ(IsPlainFileName(c.name), c.plain);
    }
}

// dataOffset is one past the first NUL, or the length of the input if none has come:
// "SEND_FILE:a.txt:5" is 17 bytes, so its data starts at 18. Colons behind that NUL are data and
// do not count as parts. The limit itself is accepted, and a number past 64 bits is clamped to the
// largest value instead of wrapping round to a small one that would pass.
TEST(ControlFraming, SendFileHeader)
{
    constexpr std::uint64_t limit = 0xffffffffull; // 4 GiB - 1
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::string received;
        SendFileRefusal refusal;
        std::string name;
        std::uint64_t size;
        std::size_t dataOffset;
    };
    for (const Case& c : std::vector<Case>{
             {"name, size and first bytes", "SEND_FILE:a.txt:5\0hello"s, SendFileRefusal::None, "a.txt", 5,
              18},
             {"data holding colons and NULs", "SEND_FILE:b:4\0:\0:x"s, SendFileRefusal::None, "b", 4, 14},
             {"size 0 and no data", "SEND_FILE:empty:0\0"s, SendFileRefusal::None, "empty", 0, 18},
             {"no NUL yet", "SEND_FILE:a:5", SendFileRefusal::None, "a", 5, 13},
             {"empty parts are skipped", "SEND_FILE::a::7:\0"s, SendFileRefusal::None, "a", 7, 17},
             {"leading digits of the size", "SEND_FILE:a:12abc\r\n\0"s, SendFileRefusal::None, "a", 12, 20},
             {"no digits is size 0", "SEND_FILE:a:abc\0"s, SendFileRefusal::None, "a", 0, 16},
             {"at the limit", "SEND_FILE:a:4294967295\0"s, SendFileRefusal::None, "a", limit, 23},
             {"4 GiB is over the limit", "SEND_FILE:a:4294967296\0"s, SendFileRefusal::TooLarge, "a",
              limit + 1, 23},
             {"size saturates", "SEND_FILE:a:99999999999999999999999\0"s, SendFileRefusal::TooLarge, "a",
              most, 36},
             {"largest size exactly", "SEND_FILE:a:18446744073709551615\0"s, SendFileRefusal::TooLarge, "a",
              most, 33},
             {"two parts", "SEND_FILE:a\0"s, SendFileRefusal::Malformed, "", 0, 12},
             {"four parts", "SEND_FILE:a:1:2\0"s, SendFileRefusal::Malformed, "", 0, 16},
             {"nothing", "", SendFileRefusal::Malformed, "", 0, 0},
             {"parent folder", "SEND_FILE:..:1\0"s, SendFileRefusal::BadName, "..", 1, 15},
             {"slash", "SEND_FILE:../etc/x:1\0"s, SendFileRefusal::BadName, "../etc/x", 1, 21},
             {"backslash", "SEND_FILE:..\\x:1\0"s, SendFileRefusal::BadName, "..\\x", 1, 17},
             {"leading dot", "SEND_FILE:.profile:1\0"s, SendFileRefusal::BadName, ".profile", 1, 21},
             {"control byte", "SEND_FILE:a\tb:1\0"s, SendFileRefusal::BadName, "a\tb", 1, 16},
         }) {
        SCOPED_TRACE(c.what);
        const SendFileRequest parsed = ParseSendFile(c.received, limit);
        EXPECT_EQ(parsed.refusal, c.refusal);
        EXPECT_EQ(parsed.header.dataOffset, c.dataOffset);
        // A malformed header promises no name or size, but BadName and TooLarge still carry both
        // as parsed.
        if (c.refusal != SendFileRefusal::Malformed) {
            EXPECT_EQ(parsed.header.name, c.name);
            EXPECT_EQ(parsed.header.size, c.size);
        }
    }
}

// Nothing is trimmed: a trailing line end stays in the name, where IsPlainFileName refuses it. A
// missing colon gives an empty name, the same as a missing name does, and the plain name rule
// refuses that too.
TEST(ControlFraming, GetFileNameIsTheRestUnchanged)
{
    EXPECT_EQ(GetFileName("GET_FILE:name.bin"), "name.bin");
    EXPECT_EQ(GetFileName("GET_FILE:name\r\n"), "name\r\n");
    EXPECT_FALSE(IsPlainFileName(GetFileName("GET_FILE:name\r\n")));
    EXPECT_EQ(GetFileName("GET_FILE:"), "");
    EXPECT_EQ(GetFileName("GET_FILE"), "");
}

// The NUL is a counted byte of the reply, so a size of 0 gives 8 bytes: six for "FOUND:", one
// digit and the NUL.
TEST(ControlFraming, FoundReplyEndsWithNul)
{
    EXPECT_EQ(FoundReply(0), "FOUND:0\0"s);
    EXPECT_EQ(FoundReply(10000), "FOUND:10000\0"s);
    EXPECT_EQ(FoundReply(std::numeric_limits<std::uint64_t>::max()), "FOUND:18446744073709551615\0"s);
}

} // namespace
} // namespace pemro::control
