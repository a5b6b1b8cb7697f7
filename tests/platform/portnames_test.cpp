/*
 * Checks the mapping between COM names and device paths in both directions, and the listing of
 * ports. Two sources feed the mapping: symbolic links in the DosDevices folder, which win, and a
 * fixed numbering rule for the usual tty names. The tests set up links, mostly through ComLink,
 * and then ask for names, devices or the list.
 */
#include "platform/portnames.h"

#include <gtest/gtest.h>

#include "support/pty.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using testsupport::ComLink;
using testsupport::Pty;

class PortNames : public ::testing::Test {
protected:
    // One test creates a link directly, so the whole folder goes. A leftover link would change how
    // later tests resolve the same number.
    void TearDown() override { fs::remove_all(platform::DosDevicesFolder()); }
};

TEST_F(PortNames, ResolveByLinkFixedRuleAndPath)
{
    ComLink com1(1, "/dev/pts/77");       // a link takes precedence over the fixed rule
    ComLink com120(120, "/dev/ttyUSB9");  // and reaches numbers the rule does not
    ComLink com7(7, "../elsewhere/tty7"); // relative targets are read from the link's folder
    std::string folder = platform::DosDevicesFolder().string();
    // The expected path has the ".." already folded away: the parent of the link folder, then
    // elsewhere/tty7. The target need not exist for the name to resolve.
    std::string relative = (platform::DosDevicesFolder().parent_path() / "elsewhere" / "tty7").string();

    // The fixed rule has three blocks of 32: COM1 to COM32 are ttyS0 up, COM33 to COM64 ttyUSB0
    // up, COM65 to COM96 ttyACM0 up. So COM64 is ttyUSB with 64 - 33 = 31. Anything else without a
    // link gives an empty string, while a /dev path passes through as it is.
    struct Case {
        const char* name;
        std::string device;
    } cases[] = {
        {"COM1", "/dev/pts/77"},
        {"COM120", "/dev/ttyUSB9"},
        {"COM7", relative},
        {"COM2", "/dev/ttyS1"},
        {"com2", "/dev/ttyS1"},
        {"\\\\.\\COM3", "/dev/ttyS2"},
        {"COM32", "/dev/ttyS31"},
        {"COM33", "/dev/ttyUSB0"},
        {"COM64", "/dev/ttyUSB31"},
        {"COM65", "/dev/ttyACM0"},
        {"COM96", "/dev/ttyACM31"},
        {"COM97", ""},
        {"COM0", ""},
        {"COM", ""},
        {"COM3x", ""},
        {"COM-3", ""},
        {"COM99999999999", ""},
        {"LPT1", ""},
        {"ttyS0", ""},
        {"", ""},
        {"/dev/ttyUSB4", "/dev/ttyUSB4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ResolvePortName(c.name), c.device) << c.name;
}

TEST_F(PortNames, DeviceToComName)
{
    ComLink com5(5, "/dev/ttyUSB1"); // a link names a fixed-rule device under another number
    // The rule runs backwards here: ttyACM2 is 65 + 2 = COM67. ttyS32 has no name, because COM33
    // already belongs to ttyUSB0.
    struct Case {
        const char* device;
        const char* name;
    } cases[] = {
        {"/dev/ttyUSB1", "COM5"}, {"/dev/ttyUSB0", "COM33"}, {"/dev/ttyS0", "COM1"},
        {"/dev/ttyS31", "COM32"}, {"/dev/ttyS32", ""},       {"/dev/ttyACM2", "COM67"},
        {"/dev/ttyACMx", ""},     {"/dev/pts/3", ""},        {"/dev/ttyUSB", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PortNameForDevice(c.device), c.name) << c.device;
}

TEST_F(PortNames, ListingHoldsPresentLinksOnly)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ComLink com140(140, pty.path);
    ComLink com141(141, "/nonexistent/tty");
    // The machine's own ports may be listed too, so the test looks for its two numbers and does
    // not compare the whole list.
    bool seen = false;
    for (const auto& port : platform::ListPorts()) {
        EXPECT_NE(port.number, 141);
        EXPECT_EQ(port.name, "COM" + std::to_string(port.number));
        if (port.number == 140) {
            seen = true;
            EXPECT_EQ(port.device, pty.path);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(platform::PortNameForDevice(pty.path), "COM140");
}

TEST_F(PortNames, ListingTakesOnlyTheLinkNameThatOpeningLooksUp)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    fs::create_directories(platform::DosDevicesFolder());
    // The name reads as number 142 but is not the spelling a lookup of COM142 uses, so listing it
    // would offer a port that cannot be opened.
    fs::create_symlink(pty.path, platform::DosDevicesFolder() / "com0142");
    for (const auto& port : platform::ListPorts())
        EXPECT_NE(port.number, 142) << "listed a port that opening COM142 would not find";
    EXPECT_EQ(platform::ResolvePortName("COM142"), "");
}

} // namespace
