#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Makes firmware stream files for tests, the module simulator and the demo: a header (with its checksum)
// and length-prefixed blocks, valid for any boot type and stream version, or broken in one chosen way.
// Written on its own from the format rules, so that it checks the device library's reader rather than
// sharing its mistakes.
namespace streamfile {

// Where the speed word lies: inside the payload of a block.
struct SpeedWordPlace {
    std::size_t Block = 0;       // index of the block
    std::size_t PayloadByte = 0; // position in that block's payload (the word takes two bytes)
};

// The ways a stream can be broken on request.
enum class Breakage {
    None,
    BadChecksum,        // HeaderChecksum off by one
    ShortFile,          // cut to 75 bytes
    HeaderLenZero,      // HeaderLen 0
    HeaderLenTooBig,    // HeaderLen 263
    BlockPastEnd,       // the last block's length names one byte more than the file holds
    StrayByte,          // one byte after the last block
    SpeedOffsetPastEnd, // the speed word starts on the very last byte of the file
    WrongVersion,       // StreamVer 9 (checksum kept right)
    NoBody,             // the file ends right after the header
};

struct StreamRecipe {
    std::uint16_t StreamVer = 5;
    std::uint16_t BootType = 0;  // written for every version (version 4 readers ignore it)
    std::uint16_t HeaderLen = 0; // 0: the natural length of the version (see NaturalHeaderLen)
    std::string SoftwareVersion = "01.02.003.4";
    std::string ProductName = "TEST MODULE";
    std::string VersionSuffix;
    std::string ChipsetTag;      // "QC..." marks a legacy image (versions 6 and 8)
    std::string FlowControlText; // "NO HW FLOW CONTROL" (versions 6 and 8)

    // Body: explicit payloads, or generated ones when Payloads is empty.
    std::vector<std::vector<std::uint8_t>> Payloads;
    std::size_t ImageSize = 4096; // total generated payload bytes
    std::size_t BlockSize = 1024; // generated payload size per block (1 to 65536); the last may be shorter
    std::uint32_t Seed = 1;       // generated payloads are a fixed function of the seed

    std::optional<SpeedWordPlace> SpeedWord;     // none: SpeedOffset 0
    std::optional<std::uint32_t> RawSpeedOffset; // overrides SpeedWord (e.g. 0xFFFF0000)
    // Blocks streamed without acknowledgement: AckBootOffset = the end of block n - 1 (versions 5 and 7;
    // also written for 6 and 8, where the USB sender of boot types 15 and 16 reads it).
    std::optional<std::size_t> AckBootBlocks;
    // Version 8: the body of the synchronized USB sender starts at block n (StreamOffset = its offset).
    std::optional<std::size_t> StreamOffsetBlock;
    // Boot types 13, 18 and 20: the first block becomes the speed block {1, 0, 0, SpeedByte, ...}.
    std::optional<std::uint8_t> SpeedByte;

    Breakage Break = Breakage::None;
};

struct BuiltBlock {
    std::uint64_t Offset = 0;       // of the length field
    std::uint64_t PayloadStart = 0; // Offset + 2
    std::uint64_t End = 0;          // one past the payload
};

struct BuiltStream {
    std::vector<std::uint8_t> Bytes;
    std::uint16_t HeaderLen = 0;
    std::uint16_t HeaderChecksum = 0;
    std::uint32_t SpeedOffset = 0;
    std::uint32_t AckBootOffset = 0;
    std::uint32_t StreamOffset = 0;
    std::vector<BuiltBlock> Blocks;                  // as written (before any breakage)
    std::vector<std::vector<std::uint8_t>> Payloads; // as written, speed word unpatched
};

// 190 for versions 1 to 4 (up to VersionSuffix), 194 for 5, 258 for 6 and 7, 262 for 8 and above.
// Fields that a smaller HeaderLen does not reach are not written.
std::uint16_t NaturalHeaderLen(std::uint16_t streamVer);

// A sound starting point for a boot type: the stream version its sender wants (6 for the synchronized
// boot types 11, 15, 16, 19 and 21, 5 otherwise), a speed word in the first block, and for 13, 18 and 20
// a speed block (index 3, "921600").
StreamRecipe ForBootType(std::uint16_t bootType);

// Builds the stream. Throws std::invalid_argument for a recipe that cannot be written (an empty or
// oversized payload, a speed word outside its block, text too long for its field).
BuiltStream BuildStream(const StreamRecipe& recipe);

// The bytes the module must receive: every payload of the stream from start, with the speed word
// written as the sender writes it (index at base + SpeedOffset when it lies inside).
std::vector<std::uint8_t> ExpectedPayload(const BuiltStream& stream, std::size_t firstBlock,
                                          std::optional<std::uint16_t> speedIndex);

// Writes the bytes to a file; throws std::runtime_error when that fails.
void WriteStreamFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Names of the breakages as the command line takes them ("none", "bad-checksum", ...).
std::optional<Breakage> BreakageFromName(const std::string& name);
std::vector<std::string> BreakageNames();

} // namespace streamfile
