/*
 * Builds firmware streams in memory from a recipe, intact or damaged in one chosen way, and works
 * out the payload bytes a receiver should end up with. BuildStream settles the payloads first,
 * lays them out as blocks behind a zeroed header, derives the header's offsets from the block
 * positions, then adds the checksum and last of all the damage. The block list it returns keeps
 * the intact layout, and ExpectedPayload combines that list with the real bytes. Numbers are
 * stored low byte first, and impossible recipes are refused by throwing.
 */
#include "streamfile/streambuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace streamfile {

namespace {

// Like 0, this SpeedOffset means that there is no word to patch.
constexpr std::uint32_t kNoSpeedWord = 0xFFFF0000u;

struct Field {
    const char* name;
    Breakage value;
};

// Serves lookup by name and the list of names alike. A new breakage needs a row here and a case in
// BuildStream.
constexpr Field kBreakages[] = {
    {"none", Breakage::None},
    {"bad-checksum", Breakage::BadChecksum},
    {"short-file", Breakage::ShortFile},
    {"header-len-zero", Breakage::HeaderLenZero},
    {"header-len-too-big", Breakage::HeaderLenTooBig},
    {"block-past-end", Breakage::BlockPastEnd},
    {"stray-byte", Breakage::StrayByte},
    {"speed-offset-past-end", Breakage::SpeedOffsetPastEnd},
    {"wrong-version", Breakage::WrongVersion},
    {"no-body", Breakage::NoBody},
};

// Writes only what fits below the header's end: the rest of the file is body.
class HeaderWriter {
public:
    // The vector must already hold headerLen bytes, since writes are checked against that length
    // and not against the vector's size.
    HeaderWriter(std::vector<std::uint8_t>& bytes, std::size_t headerLen)
        : bytes_(bytes), headerLen_(headerLen)
    {
    }

    void U16(std::size_t offset, std::uint16_t value)
    {
        Byte(offset, static_cast<std::uint8_t>(value));
        Byte(offset + 1, static_cast<std::uint8_t>(value >> 8));
    }
    void U32(std::size_t offset, std::uint32_t value)
    {
        U16(offset, static_cast<std::uint16_t>(value));
        U16(offset + 2, static_cast<std::uint16_t>(value >> 16));
    }
    // The width is checked even where the field lies beyond the header's end. A shorter text
    // leaves the rest of its field at the zeros already there.
    void Text(std::size_t offset, std::size_t width, const std::string& text, const char* name)
    {
        // A full-width text without terminator is allowed: the readers stop at the width.
        if (text.size() > width)
            throw std::invalid_argument(std::string(name) + " is longer than its field");
        for (std::size_t i = 0; i < text.size(); ++i)
            Byte(offset + i, static_cast<std::uint8_t>(text[i]));
    }

private:
    // With a 190-byte header the field at 190 is dropped whole; written anyway, it would overwrite
    // the first block's length. A field that straddles the end keeps its lower bytes.
    void Byte(std::size_t offset, std::uint8_t value)
    {
        if (offset < headerLen_)
            bytes_[offset] = value;
    }

    std::vector<std::uint8_t>& bytes_;
    std::size_t headerLen_;
};

// Unlike HeaderWriter this does not stop at the header's end, so callers make sure that both bytes
// exist.
void PutU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    PutU16(bytes, offset, static_cast<std::uint16_t>(value));
    PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Written from the format rules on its own; the reader's version is what the tests check.
std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes, std::size_t headerLen, std::uint16_t streamVer)
{
    // A byte sum modulo 65536. Bytes 70 to 73 hold SpeedOffset and 74 to 75 the sum itself; being
    // left out, they can be written afterwards without changing the result. The other two gaps
    // depend on the version: in a version 4 header made longer by hand, bytes 190 to 193 do count.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < headerLen && i < bytes.size(); ++i) {
        const bool speedAndSum = i >= 70 && i < 76;
        const bool ackBoot = streamVer >= 5 && i >= 190 && i < 194;
        const bool streamOffset = streamVer == 8 && i >= 258 && i < 262;
        if (!speedAndSum && !ackBoot && !streamOffset)
            sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    return sum;
}

std::vector<std::vector<std::uint8_t>> GeneratePayloads(const StreamRecipe& recipe)
{
    if (recipe.BlockSize == 0 || recipe.BlockSize > 65536)
        throw std::invalid_argument("block size must be 1 to 65536");
    std::vector<std::vector<std::uint8_t>> payloads;
    // The shifts and exclusive-ors below would keep a zero state at zero for good, so seed 0 gets
    // a fixed replacement. The state runs on from block to block, and equal recipes give equal
    // bytes.
    std::uint32_t state = recipe.Seed ? recipe.Seed : 0x9E3779B9u;
    std::size_t left = recipe.ImageSize;
    while (left > 0) {
        // The last block takes the remainder: 2500 bytes in blocks of 1024 give 1024, 1024 and
        // 452. An image size of 0 gives no blocks.
        std::vector<std::uint8_t> payload(std::min(left, recipe.BlockSize));
        for (std::uint8_t& byte : payload) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        // A leading 1 marks the speed block of some boot types; plain data never starts with it.
        if (payload[0] == 1)
            payload[0] = 2;
        left -= payload.size();
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

} // namespace

// Each length is where the version's last field ends: 78 + 112 = 190, then 4 bytes of
// AckBootOffset make 194, two 32-byte texts 258 and StreamOffset 262.
std::uint16_t NaturalHeaderLen(std::uint16_t streamVer)
{
    if (streamVer <= 4)
        return 190;
    if (streamVer == 5)
        return 194;
    if (streamVer <= 7)
        return 258;
    return 262;
}

StreamRecipe ForBootType(std::uint16_t bootType)
{
    StreamRecipe recipe;
    recipe.BootType = bootType;
    switch (bootType) {
    case 11:
    case 15:
    case 16:
    case 19:
    case 21:
        recipe.StreamVer = 6;
        break;
    default:
        recipe.StreamVer = 5;
        break;
    }
    // A boot type gets a speed block or a speed word, and 11 gets neither. The word at byte 4
    // needs a first payload of at least 6 bytes, so a smaller block size fails in BuildStream
    // unless the word is moved or dropped.
    if (bootType == 13 || bootType == 18 || bootType == 20) {
        recipe.SpeedByte = 3;
    } else if (bootType != 11) {
        recipe.SpeedWord = SpeedWordPlace{0, 4};
    }
    return recipe;
}

BuiltStream BuildStream(const StreamRecipe& recipe)
{
    BuiltStream out;
    // Payloads given in the recipe replace the generated ones, and its image size, block size and
    // seed then have no effect.
    out.Payloads = recipe.Payloads.empty() ? GeneratePayloads(recipe) : recipe.Payloads;
    for (const auto& payload : out.Payloads) {
        if (payload.empty() || payload.size() > 65536)
            throw std::invalid_argument("a payload holds 1 to 65536 bytes");
    }
    // Done after generation, which keeps a leading 1 out of plain data, and before the payloads
    // are copied into the body, so that both hold the same bytes.
    if (recipe.SpeedByte) {
        if (out.Payloads.empty() || out.Payloads[0].size() < 4)
            throw std::invalid_argument("the speed block needs a first payload of at least 4 bytes");
        out.Payloads[0][0] = 1;
        out.Payloads[0][1] = 0;
        out.Payloads[0][2] = 0;
        out.Payloads[0][3] = *recipe.SpeedByte;
    }

    // A HeaderLen of 0 in the recipe asks for the natural length.
    const std::uint16_t headerLen = recipe.HeaderLen ? recipe.HeaderLen : NaturalHeaderLen(recipe.StreamVer);
    out.HeaderLen = headerLen;
    std::vector<std::uint8_t>& bytes = out.Bytes;
    bytes.assign(headerLen, 0);

    std::uint64_t offset = headerLen;
    for (const auto& payload : out.Payloads) {
        BuiltBlock block;
        block.Offset = offset;
        block.PayloadStart = offset + 2;
        block.End = block.PayloadStart + payload.size();
        // Stored as size minus one, so 65536 fits in two bytes as FF FF and 1024 becomes FF 03. An
        // empty payload has no encoding, hence the check above.
        const auto length = static_cast<std::uint16_t>(payload.size() - 1);
        bytes.push_back(static_cast<std::uint8_t>(length));
        bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        out.Blocks.push_back(block);
        offset = block.End;
    }

    if (recipe.RawSpeedOffset) {
        out.SpeedOffset = *recipe.RawSpeedOffset;
    } else if (recipe.SpeedWord) {
        const SpeedWordPlace& place = *recipe.SpeedWord;
        // Both bytes of the word must lie in the same payload. The offset counts from the header's
        // end and includes length bytes: with a 194-byte header, byte 4 of block 0 is at 200,
        // giving 6.
        if (place.Block >= out.Blocks.size() || place.PayloadByte + 2 > out.Payloads[place.Block].size())
            throw std::invalid_argument("the speed word must lie inside its block's payload");
        out.SpeedOffset =
            static_cast<std::uint32_t>(out.Blocks[place.Block].PayloadStart + place.PayloadByte - headerLen);
    }
    if (recipe.AckBootBlocks) {
        const std::size_t n = *recipe.AckBootBlocks;
        if (n > out.Blocks.size())
            throw std::invalid_argument("more acknowledgement-free blocks than blocks");
        // Counted from the start of the file, unlike SpeedOffset: two blocks of 1024 behind a
        // 194-byte header end at 194 + 2 * 1026 = 2246.
        out.AckBootOffset = n == 0 ? 0 : static_cast<std::uint32_t>(out.Blocks[n - 1].End);
    }
    if (recipe.StreamOffsetBlock) {
        if (*recipe.StreamOffsetBlock >= out.Blocks.size())
            throw std::invalid_argument("the stream offset must name a block");
        // Points at the block's length bytes, not at its payload.
        out.StreamOffset = static_cast<std::uint32_t>(out.Blocks[*recipe.StreamOffsetBlock].Offset);
    }

    HeaderWriter header(bytes, headerLen);
    header.U16(0, headerLen);
    header.Text(2, 32, recipe.SoftwareVersion, "SoftwareVersion");
    header.Text(34, 34, recipe.ProductName, "ProductName");
    header.U16(68, recipe.StreamVer);
    header.U32(70, out.SpeedOffset);
    header.U16(76, recipe.BootType);
    header.Text(78, 112, recipe.VersionSuffix, "VersionSuffix");
    header.U32(190, out.AckBootOffset);
    header.Text(194, 32, recipe.ChipsetTag, "ChipsetTag");
    header.Text(226, 32, recipe.FlowControlText, "FlowControlText");
    header.U32(258, out.StreamOffset);
    // Must follow the other header fields, since it sums what they wrote.
    out.HeaderChecksum = Checksum(bytes, headerLen, recipe.StreamVer);
    header.U16(74, out.HeaderChecksum);

    // Damage comes after the checksum, so apart from the chosen fault the header stays consistent.
    switch (recipe.Break) {
    case Breakage::None:
        break;
    case Breakage::BadChecksum:
        header.U16(74, static_cast<std::uint16_t>(out.HeaderChecksum + 1));
        break;
    case Breakage::ShortFile:
        // Ends the file between the two bytes of the checksum.
        bytes.resize(75);
        break;
    case Breakage::HeaderLenZero:
        PutU16(bytes, 0, 0);
        break;
    case Breakage::HeaderLenTooBig:
        PutU16(bytes, 0, 263);
        break;
    case Breakage::BlockPastEnd:
        if (out.Blocks.empty())
            throw std::invalid_argument("no block to break");
        // The last block's length bytes still promise the byte removed here.
        bytes.pop_back();
        break;
    case Breakage::StrayByte:
        // A single byte is too short to be the length of another block.
        bytes.push_back(0);
        break;
    case Breakage::SpeedOffsetPastEnd:
        if (headerLen < 74 || bytes.size() <= headerLen)
            throw std::invalid_argument("no room for a speed offset");
        // Aims at the file's last byte, so the word's second byte falls outside. The checksum
        // leaves these four bytes out and stays valid.
        out.SpeedOffset = static_cast<std::uint32_t>(bytes.size() - 1 - headerLen);
        PutU32(bytes, 70, out.SpeedOffset);
        break;
    case Breakage::WrongVersion:
        if (headerLen < 76)
            throw std::invalid_argument("no room for the version");
        PutU16(bytes, 68, 9);
        // Summed again for version 9, so the version is the one thing wrong with the header.
        out.HeaderChecksum = Checksum(bytes, headerLen, 9);
        PutU16(bytes, 74, out.HeaderChecksum);
        break;
    case Breakage::NoBody:
        bytes.resize(headerLen);
        break;
    }
    return out;
}

std::vector<std::uint8_t> ExpectedPayload(const BuiltStream& stream, std::size_t firstBlock,
                                          std::optional<std::uint16_t> speedIndex)
{
    std::vector<std::uint8_t> bytes = stream.Bytes;
    // Added in 64 bits, so a huge raw offset cannot wrap round to a place inside the file.
    const std::uint64_t at = static_cast<std::uint64_t>(stream.HeaderLen) + stream.SpeedOffset;
    // Without a speed index, or with a word that does not fit in the file, the bytes stay as
    // built.
    if (speedIndex && stream.SpeedOffset != 0 && stream.SpeedOffset != kNoSpeedWord &&
        at + 2 <= bytes.size()) {
        PutU16(bytes, static_cast<std::size_t>(at), *speedIndex);
    }
    std::vector<std::uint8_t> payload;
    for (std::size_t i = firstBlock; i < stream.Blocks.size(); ++i) {
        const BuiltBlock& block = stream.Blocks[i];
        // Damage may have shortened the file below the listed layout: block-past-end loses one
        // byte here, and no-body leaves nothing.
        const std::uint64_t end = std::min<std::uint64_t>(block.End, bytes.size());
        if (block.PayloadStart < end)
            payload.insert(payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block.PayloadStart),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return payload;
}

void WriteStreamFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Checked after closing, so a failed open, write or final flush is reported alike.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::optional<Breakage> BreakageFromName(const std::string& name)
{
    for (const Field& field : kBreakages) {
        if (name == field.name)
            return field.value;
    }
    return std::nullopt;
}

std::vector<std::string> BreakageNames()
{
    std::vector<std::string> names;
    for (const Field& field : kBreakages)
        names.emplace_back(field.name);
    return names;
}

} // namespace streamfile
