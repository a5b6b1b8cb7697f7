/*
 * Builds the command that carries one host frame and decodes the head of the module's frame,
 * touching nothing but its arguments. Both heads have the same layout: a 12-bit length in bytes 0
 * and 1, and line flags in byte 3.
 */
#include "hoz/channel/spiframe.h"

#include <algorithm>
#include <cstring>

namespace hoz {

// requestDirs is the initial 0x0B plus the request bit, as in 0x0B | 0x20 = 0x2B; the ready bit
// stays an input.
SpiPins SpiPinsFor(bool pemro)
{
    if (pemro) {
        return {0x20, 0x2B, 4};
    }
    return {0x80, 0x8B, 6};
}

unsigned char SpiHostLineFlags(int lineStatus)
{
    unsigned char flags = 0;
    if (!(lineStatus & kSignalRts)) {
        flags |= 0x40;
    }
    if (!(lineStatus & kSignalDtr)) {
        flags |= 0x80;
    }
    return flags;
}

void BuildSpiCommand(const Ring& tx, int length, int lineStatus, SpiCommand& out)
{
    length = SpiPayloadLength(length);
    out.fill(0);
    out[0] = kMpsseClockBytesInOut;
    // The MPSSE takes the byte count minus one.
    out[1] = static_cast<unsigned char>((kSpiFrameSize - 1) & 0xFF);
    // 2048 - 1 is 0x07FF, sent as 0xFF, then 0x07.
    out[2] = static_cast<unsigned char>((kSpiFrameSize - 1) >> 8);
    unsigned char* frame = out.data() + 3;
    frame[0] = static_cast<unsigned char>(length & 0xFF);
    frame[1] = static_cast<unsigned char>((length >> 8) & 0x0F);
    frame[2] = 0;
    frame[3] = SpiHostLineFlags(lineStatus);
    // With the read index 10 bytes before the ring's end and a length of 30, 10 bytes come from
    // there and 20 from the start.
    const int first = std::min(length, kRingSize - tx.Read);
    std::memcpy(frame + kSpiHeadSize, tx.ReadPtr(), static_cast<std::size_t>(first));
    std::memcpy(frame + kSpiHeadSize + first, tx.Buffer.data(), static_cast<std::size_t>(length - first));
}

SpiModuleHead DecodeSpiModuleHead(const unsigned char* frame)
{
    SpiModuleHead head;
    // Bytes 0xFC, 0x07 give 2044. Twelve bits reach 4095, so the caller must check against
    // kSpiPayloadMax.
    head.length = frame[0] | ((frame[1] & 0x0F) << 8);
    const unsigned char flags = frame[3];
    // RI is active high; DCD, CTS and DSR are active low.
    if (flags & 0x10) {
        head.lines |= kSignalRi;
    }
    if (!(flags & 0x20)) {
        head.lines |= kSignalDcd;
    }
    if (!(flags & 0x40)) {
        head.lines |= kSignalCts;
    }
    if (!(flags & 0x80)) {
        head.lines |= kSignalDsr;
    }
    return head;
}

bool IsSpiBadCommandAnswer(const unsigned char* answer, int count)
{
    return (count >= 1 && answer[0] == 0xFA) || (count >= 2 && answer[1] == kMpsseBadCommand);
}

std::array<unsigned char, 3> SpiGpioLow(unsigned char value, unsigned char dirs)
{
    return {kMpsseSetLow, value, dirs};
}

std::array<unsigned char, 3> SpiGpioHigh(unsigned char value)
{
    return {kMpsseSetHigh, value, kSpiHighDirs};
}

} // namespace hoz
