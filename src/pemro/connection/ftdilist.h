#pragma once

#include <memory>
#include <string>
#include <vector>

// The FTDI adapters Connect chooses the SPI device from.
namespace pemro {

// One device as the FTDI library lists it. Connect uses the description alone.
struct FtdiNode {
    unsigned Flags = 0, Type = 0, ID = 0, LocId = 0;
    std::string SerialNumber; // at most 15 characters
    std::string Description;  // at most 63 characters
};

// The three queries Connect makes of the FTDI library, in this order; each returns 0 on success.
class IFtdiLibrary {
public:
    virtual ~IFtdiLibrary() = default;
    virtual int GetLibraryVersion(unsigned& version) = 0;
    // Lists the devices present now; count is how many.
    virtual int CreateDeviceInfoList(unsigned& count) = 0;
    // The devices of the last CreateDeviceInfoList; count: in, the room the caller has; out, the nodes given.
    virtual int GetDeviceInfoList(std::vector<FtdiNode>& nodes, unsigned& count) = 0;
};

// Over libftdi1.
std::unique_ptr<IFtdiLibrary> MakeFtdiLibrary();

struct SpiSelection {
    bool ok;
    std::string description; // of the chosen device, when ok
    std::string error;       // for the user, when not ok
};

// The device Connect opens: spiDeviceNumber counts from 1; -1 is the last device listed. A number that
// names no listed device is refused rather than opening whatever the description happens to hold.
[[nodiscard]] SpiSelection SelectSpiDevice(const std::vector<FtdiNode>& nodes, int spiDeviceNumber);

} // namespace pemro
