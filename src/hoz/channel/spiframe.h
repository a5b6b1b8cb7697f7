#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hoz/channel/device.h"

// The SPI framing between the host and the module over an MPSSE adapter, as pure functions: one frame
// command clocks a fixed 2048-byte host frame out while 2048 bytes of the module's frame come in.
namespace hoz {

inline constexpr int kSpiFrameSize = 2048;
inline constexpr int kSpiPayloadMax = 2044;
inline constexpr int kSpiHeadSize = kSpiFrameSize - kSpiPayloadMax;
inline constexpr int kSpiCommandSize = kSpiFrameSize + 3;

// MPSSE command bytes.
inline constexpr unsigned char kMpsseClockBytesInOut = 0x35; // bytes, MSB first, out and in on -ve edge
inline constexpr unsigned char kMpsseSetLow = 0x80;
inline constexpr unsigned char kMpsseGetLow = 0x81;
inline constexpr unsigned char kMpsseSetHigh = 0x82;
inline constexpr unsigned char kMpsseLoopbackOn = 0x84;
inline constexpr unsigned char kMpsseLoopbackOff = 0x85;
inline constexpr unsigned char kMpsseBadCommand = 0xAB;

// Low GPIO byte before the request line is used, and its directions then (clock, data out, chip select).
inline constexpr unsigned char kSpiLowInitial = 0x02;
inline constexpr unsigned char kSpiLowInitialDirs = 0x0B;
// Heartbeat: bit 0 of the high GPIO byte.
inline constexpr unsigned char kSpiHeartbeatBit = 0x01;
inline constexpr unsigned char kSpiHighDirs = 0x03;

// GPIO lines that pace the exchange; the two programs wire them differently.
struct SpiPins {
    unsigned char request; // output bit in the low byte, driven by the host
    unsigned char requestDirs;
    int readyShift; // input bit in the low byte, driven by the module
};
SpiPins SpiPinsFor(bool pemro);

// Low and high GPIO bytes, loop-back off, 60 MHz base clock, divisor 1 (15 MHz SPI clock).
inline constexpr std::array<unsigned char, 11> kSpiSetup = {0x80, 0x02, 0x0B, 0x82, 0x00, 0x00,
                                                            0x85, 0x8A, 0x86, 0x01, 0x00};

using SpiCommand = std::array<unsigned char, kSpiCommandSize>;
using SpiFrame = std::array<unsigned char, kSpiFrameSize>;

// Bytes of a queue of `queued` that the next frame carries.
constexpr int SpiPayloadLength(int queued)
{
    return queued < 0 ? 0 : (queued > kSpiPayloadMax ? kSpiPayloadMax : queued);
}

// Host line flags (byte 3) from the line-status word: 0x40 when RTS is off, 0x80 when DTR is off.
unsigned char SpiHostLineFlags(int lineStatus);

// Fills `out` with the whole frame command: the clock command and length, then the host frame carrying
// `length` bytes (at most kSpiPayloadMax) of `tx` from its read index, wrapping at the buffer's end.
// The ring itself is not changed.
void BuildSpiCommand(const Ring& tx, int length, int lineStatus, SpiCommand& out);

// What the host takes from a module frame's head.
struct SpiModuleHead {
    int length = 0; // payload bytes; above kSpiPayloadMax the frame is not valid
    int lines = 0;  // CTS, DSR, DCD and RI as line-status bits
};
SpiModuleHead DecodeSpiModuleHead(const unsigned char* frame);

// The line-status word with its CTS, DSR, DCD and RI bits replaced by the module's.
constexpr int SpiApplyModuleLines(int lineStatus, int moduleLines)
{
    constexpr int inputs = kSignalCts | kSignalDsr | kSignalDcd | kSignalRi;
    return (lineStatus & ~inputs) | (moduleLines & inputs);
}

// The adapter's answer to a bad command: 0xFA first, or the bad command echoed second. Only the bytes
// present are looked at.
bool IsSpiBadCommandAnswer(const unsigned char* answer, int count);

// Three-byte GPIO writes.
std::array<unsigned char, 3> SpiGpioLow(unsigned char value, unsigned char dirs);
std::array<unsigned char, 3> SpiGpioHigh(unsigned char value);

} // namespace hoz
