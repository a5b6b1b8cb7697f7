// The ranges box's port list: ports present with their descriptions, then the maker's USB modems.
#include <gtest/gtest.h>

#include "hoz/ports/modeminfo.h"
#include "platform/portnames.h"
#include "support/comlink.h"
#include "support/tempdir.h"
#include "yub/portlist.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One pretend modem. The key is only used to look the record up again, and port must have the
// "COMn" form, because the expected lines name ports that way.
struct Modem {
    std::string key;
    std::string model;
    std::string port; // "COMn"
};

// The system as udev would describe it: modems, and the friendly names of the devices present.
class FakeDevices : public modeminfo::DeviceSource {
public:
    // The two lists are independent, so a case could name a device as present without a modem
    // record, as "Debug Adapter" is, or the other way round.
    FakeDevices(std::vector<Modem> modems, std::vector<std::string> present)
        : modems_(std::move(modems)), present_(std::move(present))
    {
    }
    bool ListModemKeys(std::vector<std::string>& keys) override
    {
        keys.clear();
        for (const Modem& modem : modems_)
            keys.push_back(modem.key);
        return true;
    }
    // The first modem with the key fills the record, and an unknown key gives false with the
    // record untouched. The friendly name is built by the same formatter the test uses for the
    // present devices, so both texts agree.
    bool ReadModem(const std::string& key, modeminfo::ModemRecord& record) override
    {
        for (const Modem& modem : modems_) {
            if (modem.key == key) {
                record.model = modem.model;
                record.attachedTo = modem.port;
                record.friendlyName = modeminfo::FormatFriendlyName(modem.model, modem.port);
                return true;
            }
        }
        return false;
    }
    bool ListPresentDevices(std::vector<std::string>& friendlyNames) override
    {
        friendlyNames = present_;
        return true;
    }

private:
    std::vector<Modem> modems_;
    std::vector<std::string> present_;
};

class PortListTest : public ::testing::Test {
protected:
    // The device source is set for the whole process, so the fake has to be taken out again before
    // another test runs.
    void TearDown() override { modeminfo::SetDeviceSource(nullptr); }
    // COMn mapped to a device that exists (a plain file stands in for it).
    void MapPort(int number)
    {
        // For number 150 the file is "dev150" in the test's own folder. It is written before the
        // link is made, so the link never points at a missing device.
        const fs::path device = dir_ / ("dev" + std::to_string(number));
        testsupport::WriteFile(device, "");
        links_.push_back(std::make_unique<testsupport::ComLink>(number, device));
    }
    // Declared before links_, so it is destroyed after them and the links go while their device
    // files still exist.
    testsupport::TempDir dir_;
    std::vector<std::unique_ptr<testsupport::ComLink>> links_;
};

// The bar is kept even without a description, so such a port reads "COM151|" and differs from one
// with text.
std::vector<std::string> Lines(const std::vector<yub::PortEntry>& ports)
{
    std::vector<std::string> lines;
    for (const auto& port : ports)
        lines.push_back(port.name + "|" + port.description);
    return lines;
}


TEST_F(PortListTest, ListsPortsWithDescriptionsThenTheModemPortsNotYetListed)
{
    struct Case {
        const char* name;
        std::vector<Modem> modems;
        // A modem can be missing here on purpose: COM171, whose LTE model carries no "#" number,
        // is given in the second case and expected nowhere.
        std::vector<std::string> expected; // from COM150 on
    } cases[] = {
        {"no modems", {}, {"COM150|Debug Adapter", "COM151|"}},
        {"both LTE modems, one on a listed port",
         {{"ttyACM0", "Vorel LTE USB Modem #1", "COM170"},
          {"ttyACM1", "Vorel LTE USB Modem", "COM171"},
          {"ttyACM2", "Vorel LTE USB Modem #2", "COM151"}},
         {"COM150|Debug Adapter", "COM151|Vorel LTE USB Modem #2", "COM170|Vorel LTE USB Modem #1"}},
        {"a family whose modems are each listed",
         {{"ttyACM0", "Vorel TROX Family USB Modem", "COM172"},
          {"ttyACM1", "Vorel TROX Family USB Modem", "COM173"}},
         {"COM150|Debug Adapter", "COM151|", "COM172|Vorel TROX Family USB Modem (COM172)",
          "COM173|Vorel TROX Family USB Modem (COM173)"}},
        {"a family listed under its own name",
         {{"ttyACM0", "Vorel BZOX Family USB Modem", "COM174"}},
         {"COM150|Debug Adapter", "COM151|", "COM174|Vorel BZOX Family USB Modem"}},
    };
    // Only these two ports are mapped. COM170 and above can enter the list through the modem
    // records alone.
    MapPort(150);
    MapPort(151);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // COM151 gets no name here, so its description is empty unless a case puts a modem on it,
        // as the second one does.
        std::vector<std::string> present = {"Debug Adapter (COM150)"};
        for (const Modem& modem : c.modems)
            present.push_back(modeminfo::FormatFriendlyName(modem.model, modem.port));
        modeminfo::SetDeviceSource(std::make_shared<FakeDevices>(c.modems, present));

        std::vector<std::string> lines = Lines(yub::BuildPortList());
        // Devices of the machine itself may come first; the mapped ports follow them in number order.
        auto first = std::find(lines.begin(), lines.end(), "COM150|Debug Adapter");
        ASSERT_NE(first, lines.end());
        // Comparing up to the end of the list makes a surplus port after the expected ones fail as
        // well.
        EXPECT_EQ(std::vector<std::string>(first, lines.end()), c.expected);
    }
}

} // namespace
