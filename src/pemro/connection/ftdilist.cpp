/*
 * Lists FTDI adapters by description and picks the one to open. CreateDeviceInfoList takes a
 * snapshot that GetDeviceInfoList then copies from, so the first must run before the second has
 * anything to give. SelectSpiDevice is separate from the library and works on whatever node list
 * it is handed.
 */
#include "pemro/connection/ftdilist.h"

#include "hoz/channel/spiadapter.h"

#include <algorithm>
#include <ftdi.h>

namespace pemro {

namespace {

constexpr std::size_t kDescriptionMax = 63;

// Status of the calls: success, and the devices could not be listed (the library's "device not found").
constexpr int kFtdiOk = 0;
constexpr int kFtdiDeviceNotFound = 2;

class FtdiLibrary final : public IFtdiLibrary {
public:
    int GetLibraryVersion(unsigned& version) override
    {
        const ftdi_version_info info = ftdi_get_library_version();
        // One byte each for minor and micro: 1.5.0 becomes 0x010500.
        version = (static_cast<unsigned>(info.major) << 16) | (static_cast<unsigned>(info.minor) << 8) |
                  static_cast<unsigned>(info.micro);
        return kFtdiOk;
    }

    int CreateDeviceInfoList(unsigned& count) override
    {
        // Emptied before listing, so a failed call leaves no devices from an earlier one.
        count = 0;
        listed_.clear();
        std::vector<std::string> descriptions;
        if (!hoz::ListFtdiDescriptions(descriptions))
            return kFtdiDeviceNotFound;
        for (const std::string& description : descriptions) {
            FtdiNode node;
            node.Description = description.substr(0, kDescriptionMax);
            listed_.push_back(std::move(node));
        }
        count = static_cast<unsigned>(listed_.size());
        return kFtdiOk;
    }

    int GetDeviceInfoList(std::vector<FtdiNode>& nodes, unsigned& count) override
    {
        // Keeps the copy inside the snapshot: room for 2 with 5 listed gives 2.
        const std::size_t given = std::min<std::size_t>(count, listed_.size());
        nodes.assign(listed_.begin(), listed_.begin() + static_cast<std::ptrdiff_t>(given));
        count = static_cast<unsigned>(given);
        return kFtdiOk;
    }

private:
    std::vector<FtdiNode> listed_;
};

std::string DevicesListed(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " FTDI device listed" : " FTDI devices listed");
}

} // namespace

std::unique_ptr<IFtdiLibrary> MakeFtdiLibrary()
{
    return std::make_unique<FtdiLibrary>();
}

SpiSelection SelectSpiDevice(const std::vector<FtdiNode>& nodes, int spiDeviceNumber)
{
    if (nodes.empty())
        return {false, {}, "No FTDI device found"};
    // The empty list was refused above, so back() is valid.
    if (spiDeviceNumber == -1)
        return {true, nodes.back().Description, {}};
    // Zero and negatives are refused first, so the cast only sees positive numbers.
    if (spiDeviceNumber < 1 || static_cast<std::size_t>(spiDeviceNumber) > nodes.size())
        return {false,
                {},
                "SPI device " + std::to_string(spiDeviceNumber) +
                    " not found: " + DevicesListed(nodes.size())};
    return {true, nodes[static_cast<std::size_t>(spiDeviceNumber) - 1].Description, {}};
}

} // namespace pemro
