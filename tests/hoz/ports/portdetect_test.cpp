/*
 * Runs the port detection against an interface list held in memory, then checks a version text
 * helper and an ini file helper. The fixture installs a fake interface source before each test and
 * puts the previous one back afterwards. A test fills the fake's list or clears its success flag,
 * and the next detection call reads both through the installed source. Results are a code, a port
 * and, when several modules match, the candidate ports.
 */
#include "hoz/ports/portdetect.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

#include <string>
#include <vector>

namespace {

using hoz::UsbInterfaceEntry;

// List hands out the entries even when `ok` is false, so only its return value tells the caller
// that the list failed.
class FakeSource : public hoz::UsbInterfaceSource {
public:
    std::vector<UsbInterfaceEntry> entries;
    bool ok = true;
    bool List(std::vector<UsbInterfaceEntry>& out) override
    {
        out = entries;
        return ok;
    }
};

class Detection : public ::testing::Test {
protected:
    // The previous source is kept for TearDown; otherwise the fake and its entries would stay
    // installed for later tests.
    void SetUp() override { previous_ = hoz::SetUsbInterfaceSource(source_); }
    void TearDown() override { hoz::SetUsbInterfaceSource(previous_); }
    // Appends one interface. The device node follows from the port: COM7 gives /dev/xCOM7, and an
    // empty port gives an empty node. The tests give interfaces of one module the same `device`
    // and serial.
    void Add(const std::string& device, const std::string& description, const std::string& port,
             const std::string& serial = "", unsigned vid = 0x216F, unsigned pid = 0x1234)
    {
        source_->entries.push_back(
            {device, description, port, port.empty() ? "" : "/dev/x" + port, serial, vid, pid});
    }
    // SetUp installs this same object, so a change made through the pointer is seen by the next
    // detection call.
    std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
    std::shared_ptr<hoz::UsbInterfaceSource> previous_;
};

TEST_F(Detection, NameSetsAndTheirComparisons)
{
    struct Case {
        const char* description;
        bool loader;
        // 0 means found; -5 is the code when no description belongs to the searched set.
        int code;
    } cases[] = {
        {"Vorel Diagnostic Port", false, 0},
        {"Vorel Diagnostic Port 2", false, -5}, // whole text only
        {"Vorel Diagnostics Interface", false, 0},
        {"My Vorel Serial Diagnostics Interface (COM4)", false, 0}, // contained
        {"vorel diagnostic port", false, -5},                       // case-sensitive
        {"Vorel USB VDLoader", true, 0},
        {"Qualcomm USB QDLoader", true, 0},
        {"Vorel Diagnostic Port", true, -5},
        {"Qualcomm USB QDLoader 9008", true, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        source_->entries.clear();
        // The entry that does not match comes first, so taking simply the first port would give
        // COM3 and fail.
        Add("usb1", "Other", "COM3");
        Add("usb1", c.description, "COM7");
        const hoz::DetectResult r = hoz::DetectModemPort(c.loader);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.port, c.code == 0 ? "COM7" : "");
    }
}

TEST_F(Detection, ErrorsOfTheListAndOfAnInterfaceWithoutPort)
{
    source_->ok = false;
    EXPECT_EQ(hoz::DetectModemPort(false).code, hoz::kDetectNoList);
    source_->ok = true;
    // A fastboot interface has no tty: found, but there is no port to give.
    Add("usb1", "Android Bootloader Interface", "");
    // The bootloader name belongs to the loader set, so the entry is found and its empty port
    // gives kDetectNoPort, not the code for no device.
    EXPECT_EQ(hoz::DetectModemPort(true).code, hoz::kDetectNoPort);
    Add("usb1", "Vorel Serial Auxiliary Interface", "COM9");
    // The bootloader entry is still in the list; this search passes over it and takes the
    // auxiliary interface.
    const hoz::DetectResult aux = hoz::GetAssignedPortForQCDevice();
    EXPECT_EQ(aux.code, 0);
    EXPECT_EQ(aux.port, "COM9");
}

// Two modules attached: the first match used to be taken, so the wrong module could be flashed.
TEST_F(Detection, SeveralModulesAreReportedUnlessTheChoiceNamesOne)
{
    Add("usb1", "Vorel Diagnostic Port", "COM7", "SN-A");
    Add("usb1", "Vorel Serial Auxiliary Interface", "COM8", "SN-A");
    Add("usb2", "Vorel Diagnostic Port", "COM9", "SN-B");

    hoz::DetectResult r = hoz::DetectModemPort(false);
    EXPECT_EQ(r.code, hoz::kDetectAmbiguous);
    // COM8 is missing from the candidates because its interface does not have a searched name,
    // although its module does match.
    EXPECT_EQ(r.candidates, (std::vector<std::string>{"COM7", "COM9"}));
    EXPECT_EQ(hoz::AmbiguityText(r.candidates), "Several modules found: COM7, COM9");

    struct Case {
        const char* what;
        // The first text is a port or device node, the second a serial. A selector chooses the
        // module, not the port to return: COM8 belongs to usb1, whose diagnostic port is COM7, so
        // COM7 comes back.
        hoz::ModuleSelector selector;
        int code;
        const char* port;
    } cases[] = {
        {"by serial", {"", "SN-B"}, 0, "COM9"},
        {"by the searched port", {"COM9", ""}, 0, "COM9"},
        {"by another port of the module", {"COM8", ""}, 0, "COM7"},
        {"by device node", {"/dev/xCOM8", ""}, 0, "COM7"},
        {"unknown serial", {"", "SN-C"}, hoz::kDetectNoDevice, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r = hoz::DetectModemPort(false, c.selector);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.port, c.port);
    }
}

TEST_F(Detection, VendorAndProductIdentifyTheModuleOnce)
{
    bool noList = false;
    // An empty list that was read successfully gives 0 with `noList` false. A failed list, at the
    // end of this test, also gives 0, and only the flag tells the two apart.
    EXPECT_EQ(hoz::DetectVidPidPort({}, &noList).code, 0);
    EXPECT_FALSE(noList);

    // Several interfaces of one module are one module; the one with a port gives it.
    Add("usb1", "if0", "", "S1", 0x216F, 0x0051);
    Add("usb1", "if1", "COM12", "S1", 0x216F, 0x0051);
    // The vendor is the same but the product differs, so this entry must not make the result
    // ambiguous.
    Add("usb2", "other product", "COM13", "S2", 0x216F, 0x0052);
    hoz::DetectResult r = hoz::DetectVidPidPort({}, &noList);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.port, "COM12");

    // Removes if1, the only interface of the matching module with a port. The module still counts
    // as found, so the code stays 1 and the port is empty.
    source_->entries.erase(source_->entries.begin() + 1);
    r = hoz::DetectVidPidPort({}, &noList);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.port, "");

    // usb1 still matches without a port, so a second matching module makes the result ambiguous
    // even though only COM20 could be given.
    Add("usb3", "if0", "COM20", "S3", 0x216F, 0x0051);
    EXPECT_EQ(hoz::DetectVidPidPort({}, &noList).code, hoz::kVidPidAmbiguous);
    r = hoz::DetectVidPidPort({"", "S3"}, &noList);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.port, "COM20");

    source_->ok = false;
    EXPECT_EQ(hoz::DetectVidPidPort({}, &noList).code, 0);
    EXPECT_TRUE(noList);
}

TEST(PortHelpers, ShortenVersionText)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"1.2.3", "1.2.3"},
        {"1.2.3.4", "1.2.3"},
        {"1.2.3.4-B7\r\n", "1.2.3-B7"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"1-x.2.3.4", "1-x.2.3"}, // a hyphen before the last dot is not kept twice
    };
    for (const auto& c : cases)
        EXPECT_EQ(hoz::ShortenVersionText(c.in), c.out) << c.in;
}

// The check is case-sensitive and does not skip comments: the commented Debug=2 counts, debug=3
// does not. A file that does not exist gives false.
TEST(PortHelpers, HasDebugKey)
{
    testsupport::TempDir dir;
    const auto with = dir.path() / "a.ini";
    const auto without = dir.path() / "b.ini";
    testsupport::WriteFile(with, "[Yub]\r\n; Debug=2 is commented\r\nVerbose=1\r\n");
    testsupport::WriteFile(without, "[Yub]\r\nVerbose=1\r\ndebug=3\r\n");
    EXPECT_TRUE(hoz::HasDebugKey(with.string()));
    EXPECT_FALSE(hoz::HasDebugKey(without.string()));
    EXPECT_FALSE(hoz::HasDebugKey((dir.path() / "missing.ini").string()));
}

} // namespace
