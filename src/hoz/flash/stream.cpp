/*
 * Decodes the header and the length-prefixed blocks of a flash stream and derives from them what a
 * job needs, such as boot type, start offset and speed word position. The bounds-checked readers
 * feed ParseStreamHeader, on which the boot type functions, ReadSenderFields and UpdateHeaderInfo
 * build, each with its own rules per stream version. ReadStreamBlock checks one block, and
 * WalkStreamBlocks chains it from a start offset to the end of the stream. No state is kept
 * between calls. PatchSpeedWord writes into the caller's stream, while UpdateHeaderInfo reads a
 * file and edits only its own copy of the header.
 */
#include "hoz/flash/stream.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "hoz/channel/types.h"
#include "log/log.h"

namespace hoz {

namespace {

// A byte past the end reads as 0, so the readers below accept any short stream and need no length
// checks of their own.
std::uint8_t ByteAt(std::span<const std::uint8_t> data, std::uint64_t offset)
{
    return offset < data.size() ? data[static_cast<std::size_t>(offset)] : 0;
}

// True for the header bytes that the checksum leaves out.
bool ExcludedFromChecksum(std::size_t offset, std::uint16_t streamVer)
{
    if (offset >= 70 && offset <= 75)
        return true;
    // Version 8 passes this test as well as the last one, so it leaves out 6 + 4 + 4 = 14 bytes in
    // all.
    if (streamVer >= 5 && offset >= 190 && offset <= 193)
        return true;
    return streamVer == 8 && offset >= 258 && offset <= 261;
}

std::string FormatRange(const char* format, std::uint64_t first, std::uint64_t last)
{
    // The texts show 32-bit values, as the module's offsets always are.
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(first & 0xFFFFFFFFu),
                  static_cast<unsigned>(last & 0xFFFFFFFFu));
    return text;
}

// Two values stand for "no speed word": 0 and kNoSpeedWord. ReadSenderFields relies on the 0 to
// switch patching off for a resumed stream.
bool HasSpeedWord(std::uint32_t speedOffset)
{
    return speedOffset != 0 && speedOffset != kNoSpeedWord;
}

} // namespace

// Low byte first: the bytes 34 12 (hex) give 0x1234. When only the low byte lies inside the data,
// the high byte counts as 0.
std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::uint64_t offset)
{
    return static_cast<std::uint16_t>(ByteAt(data, offset) | (ByteAt(data, offset + 1) << 8));
}

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::uint64_t offset)
{
    return static_cast<std::uint32_t>(ReadU16(data, offset)) |
           (static_cast<std::uint32_t>(ReadU16(data, offset + 2)) << 16);
}

// Ends at the first zero byte or after width bytes, so a field that fills its whole width needs no
// terminator.
std::string ReadText(std::span<const std::uint8_t> data, std::uint64_t offset, std::size_t width)
{
    std::string text;
    for (std::size_t i = 0; i < width; ++i) {
        std::uint8_t byte = ByteAt(data, offset + i);
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Reads every field whatever the version and reports no error; fields beyond the data come out as
// 0 or empty. Which of them mean something for a given StreamVer is decided by the callers.
StreamHeader ParseStreamHeader(std::span<const std::uint8_t> data)
{
    namespace f = streamfield;
    StreamHeader h;
    h.HeaderLen = ReadU16(data, f::HeaderLen);
    h.SoftwareVersion = ReadText(data, f::SoftwareVersion, f::SoftwareVersionWidth);
    h.ProductName = ReadText(data, f::ProductName, f::ProductNameWidth);
    h.StreamVer = ReadU16(data, f::StreamVer);
    h.SpeedOffset = ReadU32(data, f::SpeedOffset);
    h.HeaderChecksum = ReadU16(data, f::HeaderChecksum);
    h.BootType = ReadU16(data, f::BootType);
    h.VersionSuffix = ReadText(data, f::VersionSuffix, f::VersionSuffixWidth);
    h.AckBootOffset = ReadU32(data, f::AckBootOffset);
    h.ChipsetTag = ReadText(data, f::ChipsetTag, f::ChipsetTagWidth);
    h.FlowControlText = ReadText(data, f::FlowControlText, f::FlowControlTextWidth);
    h.StreamOffset = ReadU32(data, f::StreamOffset);
    return h;
}

std::uint16_t ComputeHeaderChecksum(std::span<const std::uint8_t> data, std::uint16_t headerLen,
                                    std::uint16_t streamVer)
{
    // The sum wraps at 16 bits: 0xFFFF plus a byte of 2 gives 1. Header bytes missing from the
    // data add nothing.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < headerLen; ++i) {
        if (!ExcludedFromChecksum(i, streamVer))
            sum = static_cast<std::uint16_t>(sum + ByteAt(data, i));
    }
    return sum;
}

// Only version 2 with a 78-byte header is remapped. 17 and 20 map to themselves, so a header
// already fixed by UpdateHeaderInfo can pass through again unchanged. The remap also matters for
// IsSynchronizedBootType, which accepts 15 but not 17.
int FixUpBootType(std::uint16_t streamVer, std::uint16_t headerLen, int bootType)
{
    if (streamVer == 2 && headerLen == 78) {
        if (bootType == 15)
            return 17;
        if (bootType == 13)
            return 20;
    }
    return bootType;
}

bool IsSynchronizedBootType(int bootType)
{
    switch (bootType) {
    case 11:
    case 15:
    case 16:
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
        return true;
    default:
        return false;
    }
}

int JobBootType(std::span<const std::uint8_t> stream)
{
    StreamHeader h = ParseStreamHeader(stream);
    switch (h.StreamVer) {
    case 2:
        return FixUpBootType(h.StreamVer, h.HeaderLen, h.BootType);
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
        return h.BootType;
    // Versions 0, 1, 4 and those above 8 get here. "14.2" gives 14 and so boot type 8; "9.40"
    // stops at the dot with 9 and gives 0; "145" also counts as 14, as the third character is not
    // looked at.
    default: {
        // The chip generation is the leading decimal number of the first two characters.
        int number = 0;
        for (std::size_t i = 0; i < 2 && i < h.SoftwareVersion.size(); ++i) {
            char c = h.SoftwareVersion[i];
            if (c < '0' || c > '9')
                break;
            number = number * 10 + (c - '0');
        }
        return number == 14 || number == 19 ? 8 : 0;
    }
    }
}

// Takes the header's boot type for the same versions as JobBootType but does not fall back on the
// software version: a version 1 stream whose text starts with "14" gives 0 here and 8 there.
int FileJobBootType(std::span<const std::uint8_t> stream)
{
    StreamHeader h = ParseStreamHeader(stream);
    if (h.StreamVer == 2)
        return FixUpBootType(h.StreamVer, h.HeaderLen, h.BootType);
    if (h.StreamVer == 3 || (h.StreamVer >= 5 && h.StreamVer <= 8))
        return h.BootType;
    return 0;
}

// Returns the header value without FixUpBootType and leaves out version 8. A version 2 stream with
// a 78-byte header and boot type 15 stays 15 here, where JobBootType gives 17.
int OnceBootType(std::span<const std::uint8_t> stream)
{
    StreamHeader h = ParseStreamHeader(stream);
    if (h.StreamVer == 2 || h.StreamVer == 3 || (h.StreamVer >= 5 && h.StreamVer <= 7))
        return h.BootType;
    return 0;
}

// The text must match exactly. Anything else, an empty text included, gives 9, which no table
// entry uses.
int GetSpeedIndex(const std::string& speed)
{
    static const struct {
        const char* text;
        int index;
    } table[] = {
        {"115200", 1},   {"230400", 2},   {"460800", 3},   {"921600", 4},   {"57600", 5},
        {"38400", 6},    {"19200", 7},    {"9600", 8},     {"3000000", 10}, {"6000000", 11},
        {"2000000", 12}, {"3200000", 13}, {"4000000", 14},
    };
    for (const auto& entry : table) {
        if (speed == entry.text)
            return entry.index;
    }
    return 9;
}

// Fills block even when it returns false, because OverrunText needs the range of the block that
// did not fit.
bool ReadStreamBlock(std::span<const std::uint8_t> stream, std::uint64_t offset, StreamBlock& block)
{
    const std::uint64_t length = stream.size();
    block.Offset = offset;
    block.PayloadStart = offset + 2;
    // The 3 covers the two length bytes and one byte after the counted ones. End is exclusive: at
    // offset 100 a length of 5 gives PayloadStart 102 and End 108, and the next block starts at
    // 108.
    block.End = offset + ReadU16(stream, offset) + 3;
    // A length field that is not wholly inside counts as an overrun too.
    return offset + 2 <= length && block.End <= length;
}

// End is exclusive, hence the - 1: a block at offset 100 with length 5 is shown as 0x00000066 -
// 0x0000006B.
std::string OverrunText(const StreamBlock& block)
{
    return FormatRange("Error  overrun file (0x%08X - 0x%08X)", block.PayloadStart, block.End - 1);
}

std::string NotCompletedText(std::uint64_t first, std::uint64_t last)
{
    return FormatRange("Not completed (0x%08X - 0x%08X)", first, last);
}

// Stops at the first block that overruns, and the blocks found before it stay in the result beside
// the error. Each block takes at least 3 bytes, so the offset always advances and the loop ends.
BlockWalk WalkStreamBlocks(std::span<const std::uint8_t> stream, std::uint64_t start)
{
    BlockWalk walk;
    std::uint64_t offset = start;
    while (offset < stream.size()) {
        StreamBlock block;
        if (!ReadStreamBlock(stream, offset, block)) {
            walk.Code = kStreamOverrunCode;
            walk.ErrorText = OverrunText(block);
            return walk;
        }
        walk.Blocks.push_back(block);
        offset = block.End;
    }
    // Every block that fits ends inside the stream, so the walk can only fall short when there was none.
    if (walk.Blocks.empty()) {
        walk.Code = kStreamNotCompletedCode;
        walk.ErrorText = NotCompletedText(start, stream.size());
    }
    return walk;
}

SpeedPatch PatchSpeedWord(std::span<std::uint8_t> stream, std::uint64_t base, std::uint32_t speedOffset,
                          const std::string& programSpeed)
{
    if (!HasSpeedWord(speedOffset))
        return SpeedPatch::NoSpeedWord;
    // Both bytes must lie inside: a word that starts on the last byte would be written one byte past it.
    // Compared by subtraction, so that no sum can wrap back into the stream.
    const std::uint64_t length = stream.size();
    // With length 100 and base 10, a speedOffset of 88 leaves exactly 2 bytes and is accepted; 89
    // leaves 1 and is refused. The first two tests keep the unsigned subtractions from going below
    // zero.
    if (base > length || speedOffset > length - base || length - base - speedOffset < 2) {
        LOG_WRN("PatchSpeedWord", " speed word outside the stream: ", base, " + ", speedOffset,
                " length: ", length);
        return SpeedPatch::OutOfRange;
    }
    const std::uint64_t at = base + speedOffset;
    const int index = GetSpeedIndex(programSpeed);
    // Stored low byte first, matching ReadU16: "921600" has index 4 and is written as 04 00. The
    // high byte is written too, so nothing of the old word remains.
    stream[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(index & 0xFF);
    stream[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>((index >> 8) & 0xFF);
    return SpeedPatch::Patched;
}

// The first two senders choose by version alone and ignore bootType, channelType and resumeOffset;
// a version they do not list gets just the start offset, without an error. The remaining path can
// refuse a stream through Code and ErrorText.
SenderFields ReadSenderFields(StreamSender sender, std::span<const std::uint8_t> stream, int bootType,
                              int channelType, std::uint64_t resumeOffset)
{
    const StreamHeader h = ParseStreamHeader(stream);
    SenderFields fields;
    fields.StartOffset = h.HeaderLen;
    const std::uint16_t ver = h.StreamVer;

    if (sender == StreamSender::FlashSendStream) {
        if (ver >= 1 && ver <= 3) {
            fields.SpeedOffset = h.SpeedOffset;
        } else if (ver == 5 || ver == 7) {
            fields.SpeedOffset = h.SpeedOffset;
            fields.AckBootOffset = h.AckBootOffset;
        } else if (ver == 6 && h.IsLegacyTag()) {
            fields.SpeedOffset = h.SpeedOffset;
            fields.LegacyMode = true;
        }
        return fields;
    }

    if (sender == StreamSender::FlashSendStreamUSB1) {
        if (ver >= 1 && ver <= 3) {
            fields.SpeedOffset = h.SpeedOffset;
        } else if (ver == 5) {
            fields.SpeedOffset = h.SpeedOffset;
            fields.AckBootOffset = h.AckBootOffset;
        }
        return fields;
    }

    const bool synchronizedVersion = ver == 6 || ver == 8;
    const bool lateBootType = bootType >= 22 && bootType <= 25;
    // Boot types 22 to 25 are let through with any version; other boot types need version 6 or 8.
    if (!synchronizedVersion && !lateBootType) {
        fields.Code = kWrongStreamVersionCode;
        fields.ErrorText = kWrongStreamVersionText;
        return fields;
    }
    std::uint32_t streamOffset = 0;
    if (synchronizedVersion) {
        // Tested before the legacy tag, so boot types 15 and 16 never turn on LegacyMode here,
        // even when the tag is present.
        if (bootType == 15 || bootType == 16) {
            if (channelType == kChnlTypeMdm9205Usb) {
                fields.AckBootOffset = h.AckBootOffset;
                streamOffset = h.StreamOffset;
            } else {
                fields.SpeedOffset = h.SpeedOffset;
            }
        } else if (h.IsLegacyTag()) {
            fields.SpeedOffset = h.SpeedOffset;
            fields.LegacyMode = true;
        } else if (bootType == 19 || bootType == 21) {
            fields.SpeedOffset = h.SpeedOffset;
        }
        // Boot type 11, and 22 to 25 with these versions, carry no speed word.
    } else {
        fields.SpeedOffset = h.SpeedOffset;
    }
    // A resume offset wins over the header's stream offset. SpeedOffset becomes 0 so that
    // PatchSpeedWord leaves the stream alone when sending starts in the middle.
    if (resumeOffset != 0) {
        fields.StartOffset = resumeOffset;
        fields.SpeedOffset = 0;
        fields.ResumeUsed = true;
    } else if (streamOffset != 0) {
        fields.StartOffset = streamOffset;
    }
    return fields;
}

HeaderCheckResult UpdateHeaderInfo(const std::filesystem::path& path, const VersionShortener& shorten)
{
    HeaderCheckResult result;
    bool valid = false;
    std::error_code ec;
    // The error_code overloads do not throw; a query that fails counts as a missing file, which
    // sets no MessageBox.
    if (std::filesystem::exists(path, ec)) {
        // A folder or device has attributes but cannot be read as a file.
        std::ifstream file;
        if (std::filesystem::is_regular_file(path, ec))
            file.open(path, std::ios::binary);
        if (!file.is_open()) {
            result.MessageBox = kHeaderOpenErrorText;
        } else {
            std::array<std::uint8_t, 2> lenBytes{};
            file.read(reinterpret_cast<char*>(lenBytes.data()), lenBytes.size());
            const std::uint16_t headerLen = ReadU16(lenBytes, 0);
            // Reading two bytes from a shorter file sets the fail state, in which the seek would
            // do nothing and tellg would return -1.
            file.clear();
            file.seekg(0, std::ios::end);
            const std::streamoff fileLength = file.tellg();
            // An empty file ends up here with headerLen 0. The upper limit is tested before
            // headerLen serves as the read count into Header.
            const bool bad = fileLength < static_cast<std::streamoff>(kMinStreamFileLength) ||
                             headerLen == 0 || headerLen > kMaxHeaderLen;
            if (!bad) {
                // A file shorter than its HeaderLen leaves the rest of the copy zero.
                file.seekg(0);
                file.read(reinterpret_cast<char*>(result.Header.data()), headerLen);
            }
            file.close();
            const StreamHeader h = ParseStreamHeader(result.Header);
            // This exit leaves HeaderValid and FieldsChanged untouched. A bad file was not copied
            // into Header, so its BootType is 0; a version that is too high reports the boot type
            // as stored, without the fix-up.
            if (bad || h.StreamVer > kMaxStreamVer) {
                result.MessageBox = kBadStreamVersionText;
                result.BootType = h.BootType;
                return result;
            }
            // Must run before the boot type is rewritten below, so that the sum is taken over the
            // bytes as read. A mismatch sets no MessageBox and shows only in HeaderValid.
            valid = ComputeHeaderChecksum(result.Header, h.HeaderLen, h.StreamVer) == h.HeaderChecksum;
            if (valid) {
                const int fixed = FixUpBootType(h.StreamVer, h.HeaderLen, h.BootType);
                result.Header[streamfield::BootType] = static_cast<std::uint8_t>(fixed & 0xFF);
                result.Header[streamfield::BootType + 1] = static_cast<std::uint8_t>((fixed >> 8) & 0xFF);
            }
        }
    }

    // Parsed again to pick up the rewritten boot type, for example 17 where the file holds 15. A
    // missing or unopened file comes here too, with a header that was never filled.
    const StreamHeader h = ParseStreamHeader(result.Header);
    result.HeaderValid = valid;
    result.BootType = h.BootType;
    result.FieldsChanged = true;
    LOG_DBG("UpdateHeaderInfo", " Header.BootType: ", result.BootType);
    // BootType above is set even when the checksum fails, but the texts are not, so callers should
    // look at HeaderValid before relying on it.
    if (valid) {
        result.SoftwareVersionText = shorten(h.SoftwareVersion);
        if (!h.VersionSuffix.empty())
            result.SoftwareVersionText += "-" + h.VersionSuffix;
        result.ProductNameText = h.ProductName;
    }
    return result;
}

} // namespace hoz
