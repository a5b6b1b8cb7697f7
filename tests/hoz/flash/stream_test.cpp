/*
 * Checks how a stream image is parsed, checksummed, walked block by block, patched with a speed
 * index and accepted or refused before programming. Most tests take one path: fill a StreamRecipe,
 * let BuildStream turn it into bytes plus the offsets it chose, run the hoz functions on those
 * bytes and compare with the recipe or the offsets. Tables hold the rules that depend on version,
 * boot type and sender, and hand-made byte vectors cover extreme lengths. The window's check runs
 * on real files in temporary folders. Tests share the global logger and its trace file, which
 * LogPath starts on first use.
 */
#include "hoz/flash/stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "log/log.h"
#include "streamfile/streambuilder.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hoz::HeaderCheckResult;
using hoz::SpeedPatch;
using hoz::StreamSender;
using streamfile::Breakage;
using streamfile::BuildStream;
using streamfile::StreamRecipe;

namespace {

// Built from two iterators, not from a char pointer, so zero bytes inside the image are kept and
// the file gets its full length.
std::string Bytes(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> Read(const fs::path& path)
{
    // The text needs a name because both iterators must come from one live string; two ReadFile
    // calls would give iterators of different objects. Converting char to uint8_t works modulo
    // 256, so bytes from 0x80 up come back unchanged.
    std::string text = testsupport::ReadFile(path);
    return {text.begin(), text.end()};
}

// Makes the shortener visible in the shown text without restating its rule.
std::string Mark(const std::string& version)
{
    return "<" + version + ">";
}

// Starts the global logger on the first call and returns the trace file's path on every call. A
// test that looks for a log line must call this before the action that logs it.
fs::path LogPath()
{
    // Must stay above the logger's start: local statics are initialised in order, and the lambda
    // below opens its file inside this folder.
    static testsupport::TempDir dir("stream-log");
    static bool started = [] {
        logging::global_logger.set_level(2);
        logging::global_logger.start((dir / "trace.log").string());
        return true;
    }();
    (void)started;
    return dir / "trace.log";
}

// Reads the whole trace file again and again until the text turns up or Eventually gives up, so a
// line that reaches the file late is still found.
bool LogShows(const std::string& text)
{
    return testsupport::Eventually(
        [&] { return testsupport::ReadFile(LogPath()).find(text) != std::string::npos; });
}

// ---- header fields per version ----

struct VersionCase {
    // The lengths in the table show where the optional fields sit: version 5 adds the 4 bytes of
    // AckBootOffset to 190, version 6 another 64 for the two texts, and version 8 the 4 bytes of
    // StreamOffset, which gives 262.
    std::uint16_t ver;
    std::uint16_t headerLen; // the builder's natural length for the version
    bool ackBoot;            // AckBootOffset lies inside the header
    bool chipset;            // ChipsetTag and FlowControlText lie inside
    bool streamOffset;       // StreamOffset lies inside
};

class HeaderPerVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(HeaderPerVersion, FieldsReadBackAndChecksumHolds)
{
    const VersionCase c = GetParam();
    StreamRecipe recipe;
    recipe.StreamVer = c.ver;
    recipe.BootType = 23;
    recipe.SoftwareVersion = "19.00.512";
    recipe.ProductName = "LE910 TEST";
    recipe.VersionSuffix = "B2";
    recipe.ChipsetTag = "QC-MDM9206";
    recipe.FlowControlText = "NO HW FLOW CONTROL";
    // Block 1, payload byte 7. Using the second block keeps the expected offset from being right
    // by accident, as it could be with the first block, where a forgotten block length would not
    // show.
    recipe.SpeedWord = streamfile::SpeedWordPlace{1, 7};
    recipe.AckBootBlocks = 2;
    recipe.StreamOffsetBlock = 1;
    const auto built = BuildStream(recipe);

    // The header alone, as the window's copy holds it; read from the whole stream, the fields beyond
    // HeaderLen would be body bytes.
    const hoz::StreamHeader h = hoz::ParseStreamHeader(std::span(built.Bytes).first(c.headerLen));
    EXPECT_EQ(h.HeaderLen, c.headerLen);
    EXPECT_EQ(h.SoftwareVersion, "19.00.512");
    EXPECT_EQ(h.ProductName, "LE910 TEST");
    EXPECT_EQ(h.StreamVer, c.ver);
    EXPECT_EQ(h.BootType, 23);
    EXPECT_EQ(h.VersionSuffix, "B2");
    // SpeedOffset counts from the end of the header, so the header length is taken off here.
    // AckBootOffset and StreamOffset below count from the start of the stream and are compared as
    // they are.
    EXPECT_EQ(h.SpeedOffset, built.Blocks[1].PayloadStart + 7 - c.headerLen);
    // The recipe asks for two boot blocks, so the offset is the end of block 1. Where the header
    // is too short for the field, the parser must give 0 and not the body bytes that follow.
    EXPECT_EQ(h.AckBootOffset, c.ackBoot ? built.Blocks[1].End : 0u);
    EXPECT_EQ(h.ChipsetTag, c.chipset ? "QC-MDM9206" : "");
    EXPECT_EQ(h.IsLegacyTag(), c.chipset);
    EXPECT_EQ(h.FlowControlText, c.chipset ? "NO HW FLOW CONTROL" : "");
    EXPECT_EQ(h.StreamOffset, c.streamOffset ? built.Blocks[1].Offset : 0u);
    // The whole stream is passed here, so the sum must stop at HeaderLen by itself; the stored
    // value was computed by the builder, which makes this a comparison of two implementations.
    EXPECT_EQ(hoz::ComputeHeaderChecksum(built.Bytes, h.HeaderLen, h.StreamVer), h.HeaderChecksum);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, HeaderPerVersion,
    testing::Values(VersionCase{1, 190, false, false, false}, VersionCase{2, 190, false, false, false},
                    VersionCase{3, 190, false, false, false}, VersionCase{4, 190, false, false, false},
                    VersionCase{5, 194, true, false, false}, VersionCase{6, 258, true, true, false},
                    VersionCase{7, 258, true, true, false}, VersionCase{8, 262, true, true, true}));

TEST(StreamHeader, TextsAreBoundedByTheirFieldsAndShortDataReadsZero)
{
    // A software version that fills its field without a terminator must not run into the product name.
    std::vector<std::uint8_t> data(80, 'A');
    EXPECT_EQ(hoz::ParseStreamHeader(data).SoftwareVersion, std::string(32, 'A'));
    EXPECT_EQ(hoz::ParseStreamHeader(data).ProductName, std::string(34, 'A'));
    // Nothing beyond the data is read: a 3-byte buffer gives the low byte of HeaderLen and zeros.
    std::vector<std::uint8_t> tiny{0x4C, 0x00, 0x31};
    const hoz::StreamHeader h = hoz::ParseStreamHeader(tiny);
    EXPECT_EQ(h.HeaderLen, 0x4C);
    // The third byte, 0x31, is the character '1' and the first byte of the software version; the
    // text ends where the data ends.
    EXPECT_EQ(h.SoftwareVersion, "1");
    EXPECT_EQ(h.StreamVer, 0);
    EXPECT_EQ(h.StreamOffset, 0u);
}

// ---- checksum ----

struct ChecksumCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as gtest demands.
    const char* name;
    std::uint16_t ver;
    std::uint16_t headerLen;
    std::size_t offset; // the byte changed
    bool counts;        // whether the checksum sees the change
};

class HeaderChecksum : public testing::TestWithParam<ChecksumCase> {};

// Changes one byte and compares the sums before and after. Every offset is judged together with
// version and header length, because the same byte may be an excluded field in one version and
// counted in another.
TEST_P(HeaderChecksum, LeavesOutExactlyTheExcludedBytes)
{
    const ChecksumCase c = GetParam();
    StreamRecipe recipe;
    recipe.StreamVer = c.ver;
    recipe.HeaderLen = c.headerLen;
    auto bytes = BuildStream(recipe).Bytes;
    const std::uint16_t before = hoz::ComputeHeaderChecksum(bytes, c.headerLen, c.ver);
    // Adding 0x11 moves the byte by +17, or by -239 if it wraps; neither is a multiple of 65536,
    // so a counted byte cannot change without changing the 16-bit sum.
    bytes[c.offset] = static_cast<std::uint8_t>(bytes[c.offset] + 0x11);
    const std::uint16_t after = hoz::ComputeHeaderChecksum(bytes, c.headerLen, c.ver);
    EXPECT_EQ(before != after, c.counts);
}

// The cases come in pairs around each limit. Byte 191 lies in AckBootOffset and is skipped for
// version 5 but counted for version 4; byte 259 does the same for StreamOffset in versions 8 and
// 7. With a header of 80 bytes, byte 79 still counts and byte 80 is body.
INSTANTIATE_TEST_SUITE_P(Offsets, HeaderChecksum,
                         testing::Values(ChecksumCase{"v5_SpeedOffset", 5, 194, 72, false},
                                         ChecksumCase{"v5_Checksum", 5, 194, 75, false},
                                         ChecksumCase{"v5_AckBootOffset", 5, 194, 191, false},
                                         ChecksumCase{"v4_AckBootOffsetCounts", 4, 194, 191, true},
                                         ChecksumCase{"v8_StreamOffset", 8, 262, 259, false},
                                         ChecksumCase{"v7_StreamOffsetCounts", 7, 262, 259, true},
                                         ChecksumCase{"v5_Name", 5, 194, 40, true},
                                         ChecksumCase{"v5_HeaderLenField", 5, 194, 0, true},
                                         ChecksumCase{"v5_LastHeaderByte", 5, 194, 193, false},
                                         ChecksumCase{"v3_LastHeaderByte", 3, 80, 79, true},
                                         ChecksumCase{"v3_FirstBodyByte", 3, 80, 80, false}),
                         [](const testing::TestParamInfo<ChecksumCase>& info) { return info.param.name; });

TEST(HeaderChecksum, SumWrapsAt16Bits)
{
    // 294 counted bytes of 0xFF sum to 74970, past 16 bits.
    std::vector<std::uint8_t> header(300, 0xFF);
    // Six of the 300 bytes are left out, the speed offset and the checksum itself. 294 * 255 =
    // 74970, and 74970 - 65536 leaves 9434.
    EXPECT_EQ(hoz::ComputeHeaderChecksum(header, 300, 1), 74970 & 0xFFFF);
}

// ---- boot type ----

struct BootCase {
    std::uint16_t ver;
    std::uint16_t headerLen;
    std::uint16_t bootType;
    const char* software;
    int job;  // Program from memory
    int file; // Program with a file name
    int once; // FlashSendStreamOnce
};

class BootTypeOfJob : public testing::TestWithParam<BootCase> {};

// Runs one image through three derivations that may disagree: programming from memory, programming
// from a file, and sending once. A change to one of them must not be carried over to the others
// unless this table says so.
TEST_P(BootTypeOfJob, DerivedByVersion)
{
    const BootCase c = GetParam();
    StreamRecipe recipe;
    recipe.StreamVer = c.ver;
    recipe.HeaderLen = c.headerLen;
    recipe.BootType = c.bootType;
    recipe.SoftwareVersion = c.software;
    const auto bytes = BuildStream(recipe).Bytes;
    EXPECT_EQ(hoz::JobBootType(bytes), c.job);
    EXPECT_EQ(hoz::FileJobBootType(bytes), c.file);
    EXPECT_EQ(hoz::OnceBootType(bytes), c.once);
}

// Version 2 with a header of 78 bytes turns 15 into 17 and 13 into 20 for both jobs, while the
// once path keeps the stored value; at 80 bytes nothing is changed. Versions 0, 1, 4 and 9 ignore
// the stored type: from memory a software version starting with 19 or 14 gives 8 and the others
// here give 0, and from a file the result is 0. Versions 5, 7 and 8 use the stored type for jobs,
// but version 8 sent once gives 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, BootTypeOfJob,
    testing::Values(BootCase{2, 78, 15, "01", 17, 17, 15}, BootCase{2, 78, 13, "01", 20, 20, 13},
                    BootCase{2, 80, 15, "01", 15, 15, 15}, BootCase{3, 78, 15, "01", 15, 15, 15},
                    BootCase{4, 190, 5, "19.00.123", 8, 0, 0}, BootCase{4, 190, 5, "14.01", 8, 0, 0},
                    BootCase{4, 190, 5, "21.01", 0, 0, 0}, BootCase{4, 190, 5, "1.9", 0, 0, 0},
                    BootCase{1, 190, 3, "19", 8, 0, 0}, BootCase{0, 190, 3, "14", 8, 0, 0},
                    BootCase{9, 262, 3, "19", 8, 0, 0}, BootCase{5, 194, 12, "19", 12, 12, 12},
                    BootCase{7, 258, 22, "19", 22, 22, 22}, BootCase{8, 262, 16, "19", 16, 16, 0}));

// ---- speed index ----

TEST(GetSpeedIndex, Table)
{
    // The match is on the exact text, so a blank before or after the digits makes it fail.
    // Failures return 9, the same index as "1000000", which means a caller cannot tell an unknown
    // speed from that one.
    const std::pair<const char*, int> cases[] = {
        {"115200", 1},   {"230400", 2},  {"460800", 3},   {"921600", 4},   {"57600", 5},    {"38400", 6},
        {"19200", 7},    {"9600", 8},    {"3000000", 10}, {"6000000", 11}, {"2000000", 12}, {"3200000", 13},
        {"4000000", 14}, {"1000000", 9}, {"", 9},         {" 115200", 9},  {"115200 ", 9},
    };
    for (const auto& [speed, index] : cases)
        EXPECT_EQ(hoz::GetSpeedIndex(speed), index) << '"' << speed << '"';
}

// ---- blocks ----

TEST(StreamBlocks, WalkFindsEveryBlockTheBuilderWrote)
{
    StreamRecipe recipe;
    // One byte and 65536 bytes are the smallest and largest payloads a block can hold: the 16-bit
    // length field stores the length minus one, so they are written as 0 and 0xFFFF.
    recipe.Payloads = {{9}, std::vector<std::uint8_t>(65536, 0x5A), {1, 2, 3}};
    const auto built = BuildStream(recipe);
    const hoz::BlockWalk walk = hoz::WalkStreamBlocks(built.Bytes, built.HeaderLen);
    // ASSERT rather than EXPECT, because the loop below indexes the blocks and must not run on a
    // shorter list.
    ASSERT_EQ(walk.Code, 0) << walk.ErrorText;
    ASSERT_EQ(walk.Blocks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(walk.Blocks[i].Offset, built.Blocks[i].Offset);
        EXPECT_EQ(walk.Blocks[i].PayloadStart, built.Blocks[i].PayloadStart);
        EXPECT_EQ(walk.Blocks[i].End, built.Blocks[i].End);
        EXPECT_EQ(walk.Blocks[i].PayloadLength(), recipe.Payloads[i].size());
    }
    // The last block has to end exactly at the end of the data; a gap would mean bytes the walk
    // passed over in silence.
    EXPECT_EQ(walk.Blocks.back().End, built.Bytes.size());
}

TEST(StreamBlocks, BrokenBodiesFailWithTheSendersTexts)
{
    StreamRecipe recipe;
    recipe.Payloads = {{1, 2, 3, 4}, {5, 6}}; // blocks at 194 (end 200) and 200 (end 204)
    struct Case {
        Breakage breakage;
        int code;
        const char* text;
        // Whole blocks found before the failure. The walk keeps them, and the broken block itself
        // is not added.
        std::size_t blocksBefore;
    } cases[] = {
        // The stray byte is a length field cut in half: its missing byte reads as 0.
        {Breakage::StrayByte, -7, "Error  overrun file (0x000000CE - 0x000000CE)", 2},
        {Breakage::BlockPastEnd, -7, "Error  overrun file (0x000000CA - 0x000000CB)", 1},
        {Breakage::NoBody, -12, "Not completed (0x000000C2 - 0x000000C2)", 0},
    };
    // The texts give the payload's first and last byte in hex. For the stray byte the third block
    // starts at 204, its payload at 206 (0xCE), and a length field of 0 means one byte, so first
    // and last are the same. Without a body both numbers are 194 (0xC2), the header length and the
    // file's size.
    for (const Case& c : cases) {
        recipe.Break = c.breakage;
        const auto built = BuildStream(recipe);
        const hoz::BlockWalk walk = hoz::WalkStreamBlocks(built.Bytes, built.HeaderLen);
        EXPECT_EQ(walk.Code, c.code) << c.text;
        EXPECT_EQ(walk.ErrorText, c.text);
        EXPECT_EQ(walk.Blocks.size(), c.blocksBefore) << c.text;
    }
}

TEST(StreamBlocks, LengthFieldReachingFarPastTheEndIsAnOverrunNotARead)
{
    // L = 0xFFFF right at the end: the block claims 64 KiB that are not there.
    std::vector<std::uint8_t> stream(10, 0);
    stream.push_back(0xFF);
    stream.push_back(0xFF);
    stream.push_back(0x42);
    hoz::StreamBlock block;
    // A false result still fills the block, and the error text depends on that: it is made from
    // the block's fields alone.
    EXPECT_FALSE(hoz::ReadStreamBlock(stream, 10, block));
    // Two length bytes plus L + 1 payload bytes give L + 3 past the start: 10 + 65535 + 3 = 65548,
    // or 0x1000C. The text below shows the last byte, 0x1000B, and the payload's start, 12.
    EXPECT_EQ(block.End, 10u + 0xFFFF + 3);
    EXPECT_EQ(hoz::OverrunText(block), "Error  overrun file (0x0000000C - 0x0001000B)");
    // A start beyond the data is a body without blocks.
    const hoz::BlockWalk walk = hoz::WalkStreamBlocks(stream, 0x100000000ull);
    EXPECT_EQ(walk.Code, -12);
    EXPECT_EQ(walk.ErrorText, "Not completed (0x00000000 - 0x0000000D)");
}

// ---- speed word ----

TEST(SpeedWordPatch, OnlyAWordWhollyInsideIsWritten)
{
    constexpr std::size_t kLength = 40;
    constexpr std::uint64_t kBase = 10;
    // The word is two bytes. With base 10, offset 28 puts it on bytes 38 and 39, the last two of
    // 40, while offset 29 would need byte 40. The far base wraps even in 64 bits:
    // 0xFFFFFFFFFFFFFFF0 + 0x20 is 0x10, which lies inside the stream, so comparing the plain sum
    // with the length is not enough.
    struct Case {
        const char* name;
        std::uint64_t base;
        std::uint32_t offset;
        SpeedPatch result;
    } cases[] = {
        {"ends on the last byte", kBase, kLength - kBase - 2, SpeedPatch::Patched},
        {"starts on the last byte", kBase, kLength - kBase - 1, SpeedPatch::OutOfRange},
        {"starts at the end", kBase, kLength - kBase, SpeedPatch::OutOfRange},
        // In 32 bits base + offset would wrap to 9, inside the stream.
        {"sum wraps in 32 bits", kBase, 0xFFFFFFFFu, SpeedPatch::OutOfRange},
        {"no speed word (0)", kBase, 0, SpeedPatch::NoSpeedWord},
        {"no speed word (0xFFFF0000)", kBase, 0xFFFF0000u, SpeedPatch::NoSpeedWord},
        {"far base", 0xFFFFFFFFFFFFFFF0ull, 0x20, SpeedPatch::OutOfRange},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> stream(kLength, 0xEE);
        const auto before = stream;
        EXPECT_EQ(hoz::PatchSpeedWord(stream, c.base, c.offset, "1000000"), c.result) << c.name;
        if (c.result == SpeedPatch::Patched) {
            const std::size_t at = static_cast<std::size_t>(c.base + c.offset);
            // The word is written low byte first: index 9 for "1000000" becomes the bytes 9 and 0.
            EXPECT_EQ(stream[at], 9) << c.name;
            EXPECT_EQ(stream[at + 1], 0) << c.name;
            // Puts the filler back over the two written bytes, so that the comparison below covers
            // the whole stream and catches a write next to the word.
            stream[at] = stream[at + 1] = 0xEE;
        }
        EXPECT_EQ(stream, before) << c.name << ": nothing else may change";
    }
}

TEST(SpeedWordPatch, BuilderSpeedOffsetPastEndIsLeftAlone)
{
    StreamRecipe recipe = streamfile::ForBootType(0);
    recipe.Break = Breakage::SpeedOffsetPastEnd;
    auto built = BuildStream(recipe);
    const auto before = built.Bytes;
    const hoz::StreamHeader h = hoz::ParseStreamHeader(built.Bytes);
    // Shows that the builder really made the edge case: the word starts on the last byte, so its
    // second byte would lie just past the end.
    EXPECT_EQ(std::uint64_t{h.HeaderLen} + h.SpeedOffset + 1, built.Bytes.size());
    EXPECT_EQ(hoz::PatchSpeedWord(built.Bytes, h.HeaderLen, h.SpeedOffset, "921600"), SpeedPatch::OutOfRange);
    EXPECT_EQ(built.Bytes, before);
}

// ---- the fields each sender reads ----

struct SenderCase {
    const char* name;
    StreamSender sender;
    std::uint16_t ver;
    std::uint16_t bootType;
    const char* chipset;
    int channelType;
    // 0 stands for a send from the beginning; another value is the absolute offset at which a
    // broken-off send goes on.
    std::uint64_t resume;
    int code;
    bool speed;        // SpeedOffset taken
    bool ackBoot;      // AckBootOffset taken
    const char* start; // "header", "stream" (StreamOffset) or "resume"
    bool legacy;
};

class SenderFieldsTable : public testing::TestWithParam<SenderCase> {};

// Builds an image in which every optional field holds a usable value, then checks which of them
// the sender takes. A field the sender must ignore has to come back as 0 although the image
// contains it.
TEST_P(SenderFieldsTable, ReadsWhatTheSenderUses)
{
    const SenderCase c = GetParam();
    StreamRecipe recipe;
    recipe.StreamVer = c.ver;
    recipe.HeaderLen = 262; // every field present, so "not read" cannot hide behind a short header
    recipe.BootType = c.bootType;
    recipe.ChipsetTag = c.chipset;
    recipe.SpeedWord = streamfile::SpeedWordPlace{0, 4};
    recipe.AckBootBlocks = 1;
    // Block 2 keeps StreamOffset apart from the header's end at 262, so the two possible starts
    // cannot be mistaken for each other.
    recipe.StreamOffsetBlock = 2;
    const auto built = BuildStream(recipe);
    const hoz::SenderFields f =
        hoz::ReadSenderFields(c.sender, built.Bytes, c.bootType, c.channelType, c.resume);
    EXPECT_EQ(f.Code, c.code);
    if (c.code != 0) {
        EXPECT_EQ(f.ErrorText, "Wrong Stream version!");
        // After a refusal only the code and the text are checked; the other columns of such a row
        // carry no meaning.
        return;
    }
    EXPECT_EQ(f.SpeedOffset, c.speed ? built.SpeedOffset : 0u);
    EXPECT_EQ(f.AckBootOffset, c.ackBoot ? built.AckBootOffset : 0u);
    const std::string start = c.start;
    const std::uint64_t expected = start == "header"   ? 262
                                   : start == "stream" ? built.StreamOffset
                                                       : c.resume;
    EXPECT_EQ(f.StartOffset, expected);
    EXPECT_EQ(f.LegacyMode, c.legacy);
    EXPECT_EQ(f.ResumeUsed, start == "resume");
}

constexpr auto kPlain = StreamSender::FlashSendStream;
constexpr auto kUsb1 = StreamSender::FlashSendStreamUSB1;
constexpr auto kSync = StreamSender::FlashSendStream_Synchronized;

// The same version is read differently by each sender: the QC tag in version 6 switches the plain
// and synchronized senders to legacy mode but not the USB1 one. The synchronized sender refuses
// version 5 with boot type 15 (-77) yet accepts it with 22. A resume offset wins over both other
// starts; with it, version 6 and boot type 15 no longer take the speed word, while version 8 and
// boot type 16 still take AckBootOffset.
INSTANTIATE_TEST_SUITE_P(
    Senders, SenderFieldsTable,
    testing::Values(
        SenderCase{"plain_v3", kPlain, 3, 0, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"plain_v4", kPlain, 4, 0, "", 1, 0, 0, false, false, "header", false},
        SenderCase{"plain_v5", kPlain, 5, 0, "", 1, 0, 0, true, true, "header", false},
        SenderCase{"plain_v6", kPlain, 6, 0, "", 1, 0, 0, false, false, "header", false},
        SenderCase{"plain_v6_QC", kPlain, 6, 0, "QC", 1, 0, 0, true, false, "header", true},
        SenderCase{"plain_v7", kPlain, 7, 0, "", 1, 0, 0, true, true, "header", false},
        SenderCase{"plain_v8", kPlain, 8, 0, "QC", 1, 0, 0, false, false, "header", false},
        SenderCase{"plain_v9", kPlain, 9, 0, "", 1, 0, 0, false, false, "header", false},
        SenderCase{"usb1_v1", kUsb1, 1, 0, "", 6, 0, 0, true, false, "header", false},
        SenderCase{"usb1_v5", kUsb1, 5, 0, "", 6, 0, 0, true, true, "header", false},
        SenderCase{"usb1_v6_QC", kUsb1, 6, 0, "QC", 6, 0, 0, false, false, "header", false},
        SenderCase{"usb1_v7", kUsb1, 7, 0, "", 6, 0, 0, false, false, "header", false},
        SenderCase{"sync_v5_refused", kSync, 5, 15, "", 1, 0, -77, false, false, "header", false},
        SenderCase{"sync_v5_bt22", kSync, 5, 22, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"sync_v4_bt25", kSync, 4, 25, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"sync_v6_bt15", kSync, 6, 15, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"sync_v8_bt16_usb", kSync, 8, 16, "", 17, 0, 0, false, true, "stream", false},
        SenderCase{"sync_v6_QC", kSync, 6, 0, "QCX", 1, 0, 0, true, false, "header", true},
        SenderCase{"sync_v8_bt19", kSync, 8, 19, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"sync_v6_bt21", kSync, 6, 21, "", 1, 0, 0, true, false, "header", false},
        SenderCase{"sync_v6_bt11", kSync, 6, 11, "", 1, 0, 0, false, false, "header", false},
        SenderCase{"sync_v8_bt23", kSync, 8, 23, "", 1, 0, 0, false, false, "header", false},
        SenderCase{"sync_v6_bt15_resume", kSync, 6, 15, "", 1, 700, 0, false, false, "resume", false},
        SenderCase{"sync_v8_bt16_usb_resume", kSync, 8, 16, "", 17, 700, 0, false, true, "resume", false}),
    [](const testing::TestParamInfo<SenderCase>& info) { return info.param.name; });

// ---- the window's header check ----

struct HeaderCheckCase {
    const char* name;
    StreamRecipe recipe;
    bool valid;
    const char* message;
    bool fieldsChanged;
    const char* softwareText;
    const char* productText;
    int bootType;
};

// A header length of 0 asks for the builder's natural length for the version; a length of 0 in the
// image itself needs Breakage::HeaderLenZero.
StreamRecipe Recipe(std::uint16_t ver, std::uint16_t headerLen, std::uint16_t bootType,
                    const char* suffix = "", Breakage breakage = Breakage::None)
{
    StreamRecipe recipe;
    recipe.StreamVer = ver;
    recipe.HeaderLen = headerLen;
    recipe.BootType = bootType;
    recipe.SoftwareVersion = "19.00.123.4";
    recipe.ProductName = "MOD 1";
    recipe.VersionSuffix = suffix;
    recipe.Break = breakage;
    return recipe;
}

class HeaderCheck : public testing::TestWithParam<HeaderCheckCase> {};

TEST_P(HeaderCheck, Outcome)
{
    const HeaderCheckCase& c = GetParam();
    testsupport::TempDir dir;
    const fs::path file = dir / "image.bin";
    testsupport::WriteFile(file, Bytes(BuildStream(c.recipe).Bytes));
    const HeaderCheckResult r = hoz::UpdateHeaderInfo(file, Mark);
    EXPECT_EQ(r.HeaderValid, c.valid);
    // ProgramMayProceed has to follow HeaderValid in every row, also for a bad checksum, where no
    // message tells the user why.
    EXPECT_EQ(r.ProgramMayProceed(), c.valid);
    EXPECT_EQ(r.MessageBox, c.message);
    EXPECT_EQ(r.FieldsChanged, c.fieldsChanged);
    EXPECT_EQ(r.SoftwareVersionText, c.softwareText);
    EXPECT_EQ(r.ProductNameText, c.productText);
    EXPECT_EQ(r.BootType, c.bootType);
    // The boot type read again through Fields() must agree with the reported one, also where the
    // check replaced it, as with 15 becoming 17.
    EXPECT_EQ(r.Fields().BootType, c.bootType);
}

// Failures differ in what they leave behind. A bad checksum gives no message but clears the texts
// and counts as a change; a bad length or version gives the message and changes no fields. The
// stored boot type 12 is still reported for version 9, but stays 0 when the length is refused.
// With a header of 76 bytes the boot type, which starts at byte 76, is outside and reads 0.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderCheck,
    testing::Values(
        HeaderCheckCase{"v5_with_suffix", Recipe(5, 0, 12, "B2"), true, "", true, "<19.00.123.4>-B2", "MOD 1",
                        12},
        HeaderCheckCase{"v8_no_suffix", Recipe(8, 0, 16), true, "", true, "<19.00.123.4>", "MOD 1", 16},
        HeaderCheckCase{"v2_len78_bt15_fixed", Recipe(2, 78, 15), true, "", true, "<19.00.123.4>", "MOD 1",
                        17},
        HeaderCheckCase{"v2_len78_bt13_fixed", Recipe(2, 78, 13), true, "", true, "<19.00.123.4>", "MOD 1",
                        20},
        HeaderCheckCase{"v2_len80_bt15_kept", Recipe(2, 80, 15), true, "", true, "<19.00.123.4>", "MOD 1",
                        15},
        // The window keeps the stored boot type of a version-4 image; only the job derives 8.
        HeaderCheckCase{"v4_keeps_field", Recipe(4, 0, 5), true, "", true, "<19.00.123.4>", "MOD 1", 5},
        HeaderCheckCase{"len76_no_boot_type", Recipe(5, 76, 12), true, "", true, "<19.00.123.4>", "MOD 1", 0},
        HeaderCheckCase{"v0_accepted", Recipe(0, 0, 3), true, "", true, "<19.00.123.4>", "MOD 1", 3},
        HeaderCheckCase{"bad_checksum", Recipe(5, 0, 12, "B2", Breakage::BadChecksum), false, "", true, "",
                        "", 12},
        HeaderCheckCase{"short_file", Recipe(5, 0, 12, "", Breakage::ShortFile), false, "Bad stream version",
                        false, "", "", 0},
        HeaderCheckCase{"header_len_0", Recipe(5, 0, 12, "", Breakage::HeaderLenZero), false,
                        "Bad stream version", false, "", "", 0},
        HeaderCheckCase{"header_len_263", Recipe(5, 0, 12, "", Breakage::HeaderLenTooBig), false,
                        "Bad stream version", false, "", "", 0},
        HeaderCheckCase{"version_9", Recipe(5, 0, 12, "", Breakage::WrongVersion), false,
                        "Bad stream version", false, "", "", 12}),
    [](const testing::TestParamInfo<HeaderCheckCase>& info) { return info.param.name; });

TEST(HeaderCheck, HeaderLongerThanTheFileLeavesTheRestZero)
{
    // HeaderLen 262 in a 100-byte file: the copy holds the 100 bytes and zeros, and the checksum is
    // taken over that copy.
    std::vector<std::uint8_t> bytes(100, 0);
    // 6 and 1 make the length 0x0106, which is 262, the largest one accepted; byte 68 sets the
    // version to 3.
    bytes[0] = 6;
    bytes[1] = 1;
    bytes[2] = 'V';
    bytes[68] = 3;
    const std::uint16_t sum = hoz::ComputeHeaderChecksum(bytes, 262, 3);
    // Written after the sum was taken, low byte first. Bytes 74 and 75 are not counted, so storing
    // the sum does not make it wrong.
    bytes[74] = static_cast<std::uint8_t>(sum);
    bytes[75] = static_cast<std::uint8_t>(sum >> 8);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "short.bin", Bytes(bytes));
    const HeaderCheckResult r = hoz::UpdateHeaderInfo(dir / "short.bin", Mark);
    EXPECT_TRUE(r.HeaderValid);
    EXPECT_EQ(r.SoftwareVersionText, "<V>");
    EXPECT_EQ(std::vector<std::uint8_t>(r.Header.begin() + 100, r.Header.end()),
              std::vector<std::uint8_t>(162, 0));
}

TEST(HeaderCheck, MissingAndUnreadableFiles)
{
    testsupport::TempDir dir;
    // A missing file gives no message, unlike one that exists but cannot be opened. Both still
    // report changed fields with empty texts, so a display does not keep the values of an earlier
    // file.
    const HeaderCheckResult missing = hoz::UpdateHeaderInfo(dir / "none.bin", Mark);
    EXPECT_FALSE(missing.HeaderValid);
    EXPECT_EQ(missing.MessageBox, "");
    EXPECT_TRUE(missing.FieldsChanged);
    EXPECT_EQ(missing.SoftwareVersionText, "");
    EXPECT_EQ(missing.Header, (std::array<std::uint8_t, 262>{}));

    // A folder exists but cannot be opened as a file, for root too.
    const HeaderCheckResult folder = hoz::UpdateHeaderInfo(dir.path(), Mark);
    EXPECT_FALSE(folder.HeaderValid);
    EXPECT_EQ(folder.MessageBox, "error opening file  for header");
    EXPECT_TRUE(folder.FieldsChanged);
    EXPECT_EQ(folder.ProductNameText, "");

    // Root may read a file whatever its mode bits say, so under root the open would succeed and
    // the expected message would not come.
    if (geteuid() != 0) {
        const fs::path locked = dir / "locked.bin";
        testsupport::WriteFile(locked, Bytes(BuildStream(StreamRecipe{}).Bytes));
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(hoz::UpdateHeaderInfo(locked, Mark).MessageBox, "error opening file  for header");
    }
}

TEST(HeaderCheck, LogsTheBootType)
{
    // Called for its effect: the logger has to run before the check below writes its line.
    LogPath();
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.bin", Bytes(BuildStream(Recipe(2, 78, 15)).Bytes));
    hoz::UpdateHeaderInfo(dir / "a.bin", Mark);
    // The stored type is 15, so finding 17 shows that the line is logged after the correction for
    // version 2 with 78 header bytes.
    EXPECT_TRUE(LogShows("DBG: UpdateHeaderInfo Header.BootType: 17\n"));
}

// ---- the builder ----

TEST(StreamBuilder, EveryBootTypeRoundTrips)
{
    // Sends each boot type through the whole chain: build, checksum, derivation, block walk, speed
    // patch and joined payloads. JobBootType has to return the requested type even for values such
    // as 8, which is derived and not simply stored.
    for (std::uint16_t bootType = 0; bootType <= 25; ++bootType) {
        SCOPED_TRACE(bootType);
        StreamRecipe recipe = streamfile::ForBootType(bootType);
        recipe.ImageSize = 3000;
        recipe.BlockSize = 700;
        recipe.Seed = bootType + 1u;
        const auto built = BuildStream(recipe);
        const hoz::StreamHeader h = hoz::ParseStreamHeader(built.Bytes);
        EXPECT_EQ(hoz::ComputeHeaderChecksum(built.Bytes, h.HeaderLen, h.StreamVer), h.HeaderChecksum);
        EXPECT_EQ(hoz::JobBootType(built.Bytes), bootType);
        const hoz::BlockWalk walk = hoz::WalkStreamBlocks(built.Bytes, h.HeaderLen);
        ASSERT_EQ(walk.Code, 0) << walk.ErrorText;
        // 3000 bytes in blocks of 700 make four full blocks and one of 200.
        ASSERT_EQ(walk.Blocks.size(), 5u);

        // The payloads a module receives, patched as the sender patches them.
        std::vector<std::uint8_t> copy = built.Bytes;
        const auto patch = hoz::PatchSpeedWord(copy, h.HeaderLen, h.SpeedOffset, "921600");
        // An image without a speed word must not be patched, so the result has to follow the
        // recipe in both directions.
        EXPECT_EQ(patch == SpeedPatch::Patched, recipe.SpeedWord.has_value());
        std::vector<std::uint8_t> received;
        for (const auto& block : walk.Blocks)
            received.insert(received.end(), copy.begin() + block.PayloadStart, copy.begin() + block.End);
        // The 4 is the speed index of "921600", the speed patched in above, and has to change
        // together with it. Joining the payloads drops the length fields, which is why exactly
        // 3000 bytes remain.
        EXPECT_EQ(received, streamfile::ExpectedPayload(built, 0, 4));
        EXPECT_EQ(received.size(), 3000u);
        if (recipe.SpeedByte) {
            EXPECT_EQ(received[0], 1);
            EXPECT_EQ(received[3], 3);
        }
    }
}

TEST(StreamBuilder, FileRoundTripThroughTheWindowCheck)
{
    testsupport::TempDir dir;
    StreamRecipe recipe = streamfile::ForBootType(16);
    recipe.StreamVer = 8;
    recipe.ProductName = "PRODUCT";
    recipe.VersionSuffix = "X";
    recipe.ChipsetTag = "MDM9205";
    recipe.FlowControlText = "NO HW FLOW CONTROL";
    recipe.AckBootBlocks = 2;
    recipe.StreamOffsetBlock = 1;
    const auto built = BuildStream(recipe);
    streamfile::WriteStreamFile((dir / "s.bin").string(), built.Bytes);
    EXPECT_EQ(Read(dir / "s.bin"), built.Bytes);
    const HeaderCheckResult r = hoz::UpdateHeaderInfo(dir / "s.bin", Mark);
    ASSERT_TRUE(r.HeaderValid);
    const hoz::StreamHeader h = r.Fields();
    EXPECT_EQ(h.HeaderLen, built.HeaderLen);
    EXPECT_EQ(h.StreamVer, 8);
    EXPECT_EQ(h.BootType, 16);
    EXPECT_EQ(h.ChipsetTag, "MDM9205");
    EXPECT_EQ(h.FlowControlText, "NO HW FLOW CONTROL");
    EXPECT_EQ(h.AckBootOffset, built.Blocks[1].End);
    EXPECT_EQ(h.StreamOffset, built.Blocks[1].Offset);
    EXPECT_EQ(r.SoftwareVersionText, "<01.02.003.4>-X");
    // The USB sender of this boot type starts at StreamOffset and still finds whole blocks to the end.
    const auto fields =
        hoz::ReadSenderFields(StreamSender::FlashSendStream_Synchronized, built.Bytes, 16, 17);
    // Starting at block 1 skips block 0, so one block fewer is found. If StreamOffset pointed into
    // the middle of a block, payload bytes would be read as lengths and the walk would lose its
    // place.
    const auto walk = hoz::WalkStreamBlocks(built.Bytes, fields.StartOffset);
    ASSERT_EQ(walk.Code, 0);
    EXPECT_EQ(walk.Blocks.size(), built.Blocks.size() - 1);
}

TEST(StreamBuilder, RefusesWhatCannotBeWritten)
{
    StreamRecipe recipe;
    // A block cannot be empty, since a length field of 0 already means one byte; 65537 bytes,
    // tried next, are one more than 0xFFFF can express.
    recipe.Payloads = {{}};
    EXPECT_THROW(BuildStream(recipe), std::invalid_argument);
    recipe.Payloads = {std::vector<std::uint8_t>(65537)};
    EXPECT_THROW(BuildStream(recipe), std::invalid_argument);
    recipe.Payloads = {{1, 2, 3}};
    // The word would cover payload bytes 2 and 3, but the payload has only bytes 0 to 2.
    recipe.SpeedWord = streamfile::SpeedWordPlace{0, 2};
    EXPECT_THROW(BuildStream(recipe), std::invalid_argument);
    // Takes the previous fault out again, so that the last throw can only come from the name,
    // which is one character longer than its field of 34.
    recipe.SpeedWord.reset();
    recipe.ProductName = std::string(35, 'P');
    EXPECT_THROW(BuildStream(recipe), std::invalid_argument);
}

} // namespace
