#pragma once

#include <memory>
#include <string>
#include <vector>

// The few operations of an FTDI adapter in MPSSE mode that the SPI device needs, so the device can run
// over the real adapter or over a stand-in.
namespace hoz {

// Status numbers of adapter operations. The device's error texts show them, numbered as the adapter
// maker's own library numbers them.
inline constexpr int kSpiOk = 0;
inline constexpr int kSpiDeviceNotFound = 2; // also: the adapter went away
inline constexpr int kSpiDeviceNotOpened = 3;
inline constexpr int kSpiIoError = 4;

class CSpiAdapter {
public:
    virtual ~CSpiAdapter() = default;

    // Opens the adapter whose description is `description`.
    virtual int Open(const std::string& description) = 0;
    virtual int Close() = 0;
    virtual int Reset() = 0;
    // Bytes received and not yet read.
    virtual int QueueStatus(int& bytes) = 0;
    // Takes up to `size` bytes without waiting for more than have arrived.
    virtual int Read(unsigned char* data, int size, int& got) = 0;
    virtual int Write(const unsigned char* data, int size, int& written) = 0;
    virtual int SetUsbParameters(int inSize, int outSize) = 0;
    virtual int SetChars(unsigned char event, bool eventOn, unsigned char error, bool errorOn) = 0;
    virtual int SetTimeouts(int readMs, int writeMs) = 0;
    virtual int SetLatencyTimer(int ms) = 0;
    virtual int SetFlowControlNone() = 0;
    virtual int SetBitMode(unsigned char mask, unsigned char mode) = 0;
    // Drops what waits in both directions.
    virtual int Purge() = 0;
};

inline constexpr unsigned char kSpiBitModeReset = 0x00;
inline constexpr unsigned char kSpiBitModeMpsse = 0x02;

// The real adapter through libftdi1.
std::unique_ptr<CSpiAdapter> MakeFtdiSpiAdapter();

// Descriptions of the FTDI adapters present, one per interface; a chip with several interfaces gives its
// product text followed by " A", " B", ... An empty list when none is present or USB cannot be reached.
std::vector<std::string> ListFtdiDescriptions();
// The same, telling a failure apart from an empty list: false when USB cannot be reached or the devices
// cannot be listed.
[[nodiscard]] bool ListFtdiDescriptions(std::vector<std::string>& descriptions);

} // namespace hoz
