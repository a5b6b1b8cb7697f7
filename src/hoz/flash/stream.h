#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The firmware image ("stream file"): a header followed by length-prefixed blocks. Everything here reads
// outside data, so every offset is checked in 64 bits before a byte is touched; a byte that a field would
// need beyond the data reads as 0, as in the window's zero-filled header copy.
namespace hoz {

// Offsets and widths of the header fields. The readers take each field from its fixed offset whatever
// HeaderLen says.
namespace streamfield {
constexpr std::size_t HeaderLen = 0;
constexpr std::size_t SoftwareVersion = 2;
constexpr std::size_t SoftwareVersionWidth = 32;
constexpr std::size_t ProductName = 34;
constexpr std::size_t ProductNameWidth = 34;
constexpr std::size_t StreamVer = 68;
constexpr std::size_t SpeedOffset = 70;
constexpr std::size_t HeaderChecksum = 74;
constexpr std::size_t BootType = 76;
constexpr std::size_t VersionSuffix = 78;
constexpr std::size_t VersionSuffixWidth = 112;
constexpr std::size_t AckBootOffset = 190;
constexpr std::size_t ChipsetTag = 194;
constexpr std::size_t ChipsetTagWidth = 32;
constexpr std::size_t FlowControlText = 226;
constexpr std::size_t FlowControlTextWidth = 32;
constexpr std::size_t StreamOffset = 258;
} // namespace streamfield

constexpr std::size_t kMaxHeaderLen = 262;
constexpr std::size_t kMinStreamFileLength = 76;
constexpr std::uint16_t kMaxStreamVer = 8;
// A SpeedOffset of 0 or of this value means the stream carries no speed word.
constexpr std::uint32_t kNoSpeedWord = 0xFFFF0000u;

// Error codes and texts of the senders about the body.
constexpr int kStreamOverrunCode = -7;
constexpr int kStreamNotCompletedCode = -12;
constexpr int kWrongStreamVersionCode = -77;
constexpr const char* kWrongStreamVersionText = "Wrong Stream version!";

// Texts of the window's header check.
constexpr const char* kHeaderOpenErrorText = "error opening file  for header";
constexpr const char* kBadStreamVersionText = "Bad stream version";

// Little-endian readers over outside data; missing bytes read as 0.
std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::uint64_t offset);
std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::uint64_t offset);
// The text up to its first NUL, at most width bytes (a field without a terminator is cut at its width).
std::string ReadText(std::span<const std::uint8_t> data, std::uint64_t offset, std::size_t width);

// All header fields, each read from its fixed offset of the data (the window's 262-byte copy or the
// whole stream).
struct StreamHeader {
    std::uint16_t HeaderLen = 0;
    std::string SoftwareVersion;
    std::string ProductName;
    std::uint16_t StreamVer = 0;
    std::uint32_t SpeedOffset = 0;
    std::uint16_t HeaderChecksum = 0;
    std::uint16_t BootType = 0;
    std::string VersionSuffix;
    std::uint32_t AckBootOffset = 0;
    std::string ChipsetTag;
    std::string FlowControlText;
    std::uint32_t StreamOffset = 0;

    // "QC" in the first two bytes of ChipsetTag marks a legacy image.
    bool IsLegacyTag() const { return ChipsetTag.size() >= 2 && ChipsetTag.compare(0, 2, "QC") == 0; }
};

StreamHeader ParseStreamHeader(std::span<const std::uint8_t> data);

// The 16-bit wrapping sum of bytes 0 to headerLen - 1 of the data, leaving out SpeedOffset and
// HeaderChecksum, AckBootOffset from version 5 on and StreamOffset in version 8. Bytes beyond the data
// count as 0.
std::uint16_t ComputeHeaderChecksum(std::span<const std::uint8_t> data, std::uint16_t headerLen,
                                    std::uint16_t streamVer);

// The boot type the flash programmer's job uses, from the stream's own StreamVer:
// Program from memory (with the version-2 fix-up and the SoftwareVersion rule of versions 4, 0, 1 and
// above 8).
int JobBootType(std::span<const std::uint8_t> stream);
// The overload of Program that takes a file name (other versions give 0).
int FileJobBootType(std::span<const std::uint8_t> stream);
// FlashSendStreamOnce (versions 2, 3, 5, 6, 7, no fix-up; 0 otherwise).
int OnceBootType(std::span<const std::uint8_t> stream);
// The version-2 fix-up: with a HeaderLen of 78, 15 becomes 17 and 13 becomes 20.
int FixUpBootType(std::uint16_t streamVer, std::uint16_t headerLen, int bootType);

// The speed index written into the stream for a program speed (exact text comparison).
int GetSpeedIndex(const std::string& speed);

// One block of the body: a u16 length L at Offset and L + 1 payload bytes after it.
struct StreamBlock {
    std::uint64_t Offset = 0;       // of the length field
    std::uint64_t PayloadStart = 0; // Offset + 2
    std::uint64_t End = 0;          // Offset + L + 3: one past the payload, the next block's offset
    std::uint32_t PayloadLength() const { return static_cast<std::uint32_t>(End - PayloadStart); }
};

// The block at offset. False when it does not fit in the stream (its length field included); the block
// is still filled in (a missing length byte reads as 0) so the overrun text can name it.
bool ReadStreamBlock(std::span<const std::uint8_t> stream, std::uint64_t offset, StreamBlock& block);

// "Error  overrun file (0x%08X - 0x%08X)" with the first payload offset and end - 1.
std::string OverrunText(const StreamBlock& block);
// "Not completed (0x%08X - 0x%08X)" with the two values.
std::string NotCompletedText(std::uint64_t first, std::uint64_t last);

// The whole body cut into blocks from start: Code 0 and every block, or the sender's failure: an
// overrunning block (-7, the blocks before it kept) or a body without any block (-12, with the start
// offset and the stream length).
struct BlockWalk {
    std::vector<StreamBlock> Blocks;
    int Code = 0;
    std::string ErrorText;
};
BlockWalk WalkStreamBlocks(std::span<const std::uint8_t> stream, std::uint64_t start);

// Outcome of the speed-word patch.
enum class SpeedPatch {
    Patched,
    NoSpeedWord, // SpeedOffset 0 or 0xFFFF0000
    OutOfRange,  // the word would not lie wholly inside the stream: left alone
};
// Writes GetSpeedIndex(programSpeed) as a u16 at base + speedOffset of the caller's copy of the stream,
// only when both of its bytes lie inside it.
SpeedPatch PatchSpeedWord(std::span<std::uint8_t> stream, std::uint64_t base, std::uint32_t speedOffset,
                          const std::string& programSpeed);

// The senders and the header fields each reads.
enum class StreamSender { FlashSendStream, FlashSendStreamUSB1, FlashSendStream_Synchronized };

// The boot types whose streams go through the synchronized sender (11, 15, 16, 19, 21 to 25).
bool IsSynchronizedBootType(int bootType);

struct SenderFields {
    int Code = 0;                    // 0, or -77 for a version the synchronized sender refuses
    std::string ErrorText;           // "Wrong Stream version!" with -77
    std::uint32_t SpeedOffset = 0;   // 0 when the sender reads none (then nothing is patched)
    std::uint32_t AckBootOffset = 0; // 0 when the sender reads none
    std::uint64_t StartOffset = 0;   // where the walk of the body begins
    bool LegacyMode = false;         // the "QC" tag made the sender set the job's LegacyMode
    bool ResumeUsed = false;         // the pending resume offset became the start (no speed word then)
};

// Reads the fields the sender uses by StreamVer, boot type and channel type. resumeOffset (synchronized
// sender only) is the pending resume offset of the customization phase, 0 when none.
SenderFields ReadSenderFields(StreamSender sender, std::span<const std::uint8_t> stream, int bootType,
                              int channelType, std::uint64_t resumeOffset = 0);

// The window's header check. Everything it would show, for the window to render.
struct HeaderCheckResult {
    std::array<std::uint8_t, kMaxHeaderLen> Header{}; // the window's header copy
    bool HeaderValid = false;                         // Program proceeds only when set
    std::string MessageBox;                           // text of the message box to show, empty for none
    bool FieldsChanged = false;      // false: both fields keep their text ("Bad stream version")
    std::string SoftwareVersionText; // control 1004
    std::string ProductNameText;     // control 1005
    int BootType = 0;                // as logged, from the copy

    bool ProgramMayProceed() const { return HeaderValid; }
    StreamHeader Fields() const { return ParseStreamHeader(Header); }
};

// The dotted-version splitter of the port-detection code, passed in so this file needs no window code.
using VersionShortener = std::function<std::string(const std::string&)>;

HeaderCheckResult UpdateHeaderInfo(const std::filesystem::path& path, const VersionShortener& shorten);

} // namespace hoz
