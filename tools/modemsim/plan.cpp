#include "plan.h"

#include "hoz/flash/stream.h"

#include <cstdint>
#include <vector>

namespace modemsim {

namespace {

hoz::StreamSender SenderFor(int bootType)
{
    return hoz::IsSynchronizedBootType(bootType) ? hoz::StreamSender::FlashSendStream_Synchronized
                                                 : hoz::StreamSender::FlashSendStream;
}

bool HasSpeedWord(std::uint32_t speedOffset)
{
    return speedOffset != 0 && speedOffset != hoz::kNoSpeedWord;
}

// Where the speed word lies: the sender patches it relative to the body's start (the synchronized one) or
// to HeaderLen.
std::uint64_t SpeedWordBase(int bootType, const hoz::StreamHeader& header, const hoz::SenderFields& fields)
{
    return hoz::IsSynchronizedBootType(bootType) ? fields.StartOffset : header.HeaderLen;
}

} // namespace

int SerialChannelType(int bootType)
{
    if (hoz::IsSynchronizedBootType(bootType))
        return 11;
    if (bootType == 20)
        return 15;
    if (bootType == 18)
        return 16;
    return 0; // boot type 13 too: its preparation ends with the plain serial entry
}

std::optional<StreamPlan> PlanForStream(std::span<const std::uint8_t> stream, int bootType)
{
    const int channelType = SerialChannelType(bootType);
    hoz::SenderFields fields = hoz::ReadSenderFields(SenderFor(bootType), stream, bootType, channelType);
    if (fields.Code != 0)
        return std::nullopt;
    hoz::StreamHeader header = hoz::ParseStreamHeader(stream);
    hoz::BlockWalk walk = hoz::WalkStreamBlocks(stream, fields.StartOffset);

    StreamPlan plan;
    // The senders compare the offset reached with AckBootOffset as signed numbers.
    const auto ackBoot = static_cast<std::int64_t>(static_cast<std::int32_t>(fields.AckBootOffset));
    bool answered = false;
    std::uint64_t payloadOffset = 0;
    const std::uint64_t wordAt = SpeedWordBase(bootType, header, fields) + fields.SpeedOffset;
    const bool speedWord = HasSpeedWord(fields.SpeedOffset) && !fields.ResumeUsed;
    // Boot type 11 changes no speed unless the image is a legacy one; 17 never does; 13, 18 and 20 follow
    // the speed byte of their blocks, which the module reads itself.
    const bool changes = !(bootType == 11 && !fields.LegacyMode) && bootType != 17 && bootType != 13 &&
                         bootType != 18 && bootType != 20;
    for (std::size_t i = 0; i < walk.Blocks.size(); ++i) {
        const auto& block = walk.Blocks[i];
        plan.blocks.push_back(block.PayloadLength());
        if (!answered && static_cast<std::int64_t>(block.End) <= ackBoot)
            ++plan.unansweredBlocks;
        else
            answered = true;
        if (speedWord && !plan.speedWordAt && wordAt >= block.PayloadStart && wordAt + 2 <= block.End)
            plan.speedWordAt = payloadOffset + (wordAt - block.PayloadStart);
        if (changes && !plan.speedBlock && block.End > header.HeaderLen + std::uint64_t{fields.SpeedOffset})
            plan.speedBlock = i;
        payloadOffset += block.PayloadLength();
    }
    return plan;
}

Bytes ExpectedReceived(std::span<const std::uint8_t> stream, int bootType, const std::string& programSpeed)
{
    const int channelType = SerialChannelType(bootType);
    hoz::SenderFields fields = hoz::ReadSenderFields(SenderFor(bootType), stream, bootType, channelType);
    if (fields.Code != 0)
        return {};
    hoz::StreamHeader header = hoz::ParseStreamHeader(stream);
    std::vector<std::uint8_t> copy(stream.begin(), stream.end());
    // The plain sender leaves the word alone on the channel types of boot types 18 and 20.
    const bool noSpeedPatch =
        !hoz::IsSynchronizedBootType(bootType) && (channelType >= 13 && channelType <= 16);
    if (!fields.ResumeUsed && !noSpeedPatch)
        hoz::PatchSpeedWord(copy, SpeedWordBase(bootType, header, fields), fields.SpeedOffset, programSpeed);
    hoz::BlockWalk walk = hoz::WalkStreamBlocks(copy, fields.StartOffset);
    Bytes payloads;
    for (const auto& block : walk.Blocks)
        payloads.insert(payloads.end(), copy.begin() + static_cast<std::ptrdiff_t>(block.PayloadStart),
                        copy.begin() + static_cast<std::ptrdiff_t>(block.End));
    return payloads;
}

} // namespace modemsim
