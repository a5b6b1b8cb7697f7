// Stream files come from anywhere: every reader of the header and the block walk must stay inside the
// bytes, whatever the fields say.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <vector>

#include "hoz/flash/stream.h"
#include "hoz/ports/portdetect.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

// Blocks follow each other from start, and each lies inside the stream.
void CheckWalk(std::span<const std::uint8_t> stream, std::uint64_t start)
{
    // The start comes from header fields and may lie past the end of the stream; the walk has to
    // answer that with an error code, not with blocks.
    const hoz::BlockWalk walk = hoz::WalkStreamBlocks(stream, start);
    std::uint64_t offset = start;
    for (const hoz::StreamBlock& block : walk.Blocks) {
        // Two bytes lie between a block's offset and its payload, and the payload is never empty,
        // so each block moves the walk on by at least three bytes.
        Check(block.Offset == offset && block.PayloadStart == offset + 2 && block.End > block.PayloadStart);
        Check(block.End <= stream.size());
        offset = block.End;
    }
    // Code 0 promises at least one block and that the last one ends exactly at the end of the
    // stream: with 10 bytes, a last End of 9 must be an error. An error must carry a text.
    if (walk.Code == 0)
        Check(!walk.Blocks.empty() && offset == stream.size());
    else
        Check(!walk.ErrorText.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> stream(data, size);
    const hoz::StreamHeader header = hoz::ParseStreamHeader(stream);
    (void)hoz::ComputeHeaderChecksum(stream, header.HeaderLen, header.StreamVer);
    // What the four readers make of this input, and three fixed values that are tried whatever the
    // input holds.
    const int bootTypes[] = {hoz::JobBootType(stream),
                             hoz::FileJobBootType(stream),
                             hoz::OnceBootType(stream),
                             hoz::FixUpBootType(header.StreamVer, header.HeaderLen, header.BootType),
                             11,
                             15,
                             21};

    CheckWalk(stream, header.HeaderLen);
    CheckWalk(stream, header.StreamOffset);
    CheckWalk(stream, header.AckBootOffset);

    const hoz::StreamSender senders[] = {hoz::StreamSender::FlashSendStream,
                                         hoz::StreamSender::FlashSendStreamUSB1,
                                         hoz::StreamSender::FlashSendStream_Synchronized};
    // Kept outside the loops so that its memory is reused; each round fills it again from the
    // untouched stream.
    std::vector<std::uint8_t> copy(stream.begin(), stream.end());
    for (hoz::StreamSender sender : senders) {
        for (int bootType : bootTypes) {
            for (int channelType : {0, 1, 3}) {
                const hoz::SenderFields fields =
                    hoz::ReadSenderFields(sender, stream, bootType, channelType, header.StreamOffset);
                // The offsets are used only when the reader reports success.
                if (fields.Code != 0)
                    continue;
                CheckWalk(stream, fields.StartOffset);
                // The patch writes the two bytes of the word and nothing else.
                copy.assign(stream.begin(), stream.end());
                // Only the copy is patched, so the stream stays the reference for the count below.
                const hoz::SpeedPatch patch =
                    hoz::PatchSpeedWord(copy, fields.StartOffset, fields.SpeedOffset, "921600");
                // A patched word may change fewer than two bytes, when the new value shares bytes
                // with the old one. Any other result must leave the copy as it was.
                std::size_t changed = 0;
                for (std::size_t i = 0; i < copy.size(); ++i)
                    changed += copy[i] != stream[i];
                Check(changed <= (patch == hoz::SpeedPatch::Patched ? 2u : 0u));
            }
        }
    }

    // The window's check reads the file itself.
    const std::filesystem::path file = fuzzsupport::Scratch() / "image.bin";
    {
        // The stream closes at the end of this block, so the bytes are on file before
        // UpdateHeaderInfo reads them, and trunc removes what the previous input left.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const hoz::HeaderCheckResult check = hoz::UpdateHeaderInfo(file, hoz::ShortenVersionText);
    if (check.HeaderValid)
        (void)check.Fields();
    return 0;
}
