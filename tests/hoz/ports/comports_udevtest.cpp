// The maker's modem ports among the listed ports, over a udev test bed.
#include "hoz/ports/comports.h"
#include "hoz/ports/modeminfo.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <umockdev.h>

#include <string>
#include <vector>

namespace {

// One USB tty of the bed: ttyACM<k> is COM<65+k>. Without a node it is no serial port here, only a modem
// (as a modem whose port is not a COM port interface), so only the modem lookup can list it.
struct Tty {
    // Serves as both the USB port number and the tty number. BedLines keeps COM65 to COM69, so a
    // row can use 0 to 4; a 5 would become COM70 and drop out of the comparison.
    int k;
    // Becomes the interface's sysfs attribute, from which the expected descriptions come.
    const char* interfaceName;
    bool node;
};

// Builds three records, each closed by a blank line: the USB device, its interface and the tty.
// For k = 1 they are 2-1, 2-1:1.0 and ttyACM1.
std::string Record(const Tty& t)
{
    const std::string n = std::to_string(t.k);
    const std::string usb = "/devices/pci0000:00/usb2/2-" + n;
    const std::string itf = usb + "/2-" + n + ":1.0";
    const std::string tty = "ttyACM" + n;
    std::string r = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n\n";
    r += "P: " + itf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: interface=" + t.interfaceName +
         "\n\n";
    // libudev finds parents by path, so the tty has to sit below the interface for its name to be
    // found.
    r += "P: " + itf + "/tty/" + tty + "\n";
    if (t.node)
        r += "N: " + tty + "\n";
    // DEVNAME and the USB properties are written with or without a node, so a tty without one can
    // still be read as a modem.
    r += "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
         "\nE: ID_BUS=usb\nE: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=cdc_acm\n\n";
    return r;
}

class ComPortsUdevTest : public ::testing::Test {
protected:
    // The lookups keep their results in these two globals, which outlive the bed; left filled,
    // they would show its devices to the next test.
    void TearDown() override
    {
        ModemSubkeyList.clear();
        DeviceFriendlyNameCache.filled = false;
    }
    // A fresh bed with these ttys, for the life of the returned object.
    static UMockdevTestbed* Bed(const std::vector<Tty>& ttys)
    {
        // The caller owns the bed and must unref it.
        UMockdevTestbed* bed = umockdev_testbed_new();
        std::string records;
        for (const Tty& t : ttys)
            records += Record(t);
        // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
        // value.
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_add_from_string(bed, records.c_str(), &error))
            << (error ? error->message : "");
        return bed;
    }
    // "NAME|DESCRIPTION" of the bed's ports (COM65 on); the machine's own ports may be listed besides.
    static std::vector<std::string> BedLines(const hoz::PortList& ports)
    {
        // Keeps the order of the list, so the comparisons check the order of the ports as well.
        // COM64 fails the last-digit test and COM650 the length test.
        std::vector<std::string> lines;
        for (const hoz::PortEntry& port : ports) {
            if (port.name.size() == 5 && port.name.compare(0, 4, "COM6") == 0 && port.name[4] >= '5')
                lines.push_back(port.name + "|" + port.description);
        }
        return lines;
    }
};

// Rows without nodes show what the modem lookup adds by itself; in the last row both searches find
// COM65 and one entry must remain. The order of the names decides, not that of the ports: TROX on
// COM66 wins over the plain USB modem on COM65. The form of the description depends on the family,
// not on how many ports it has: a lone TROX port carries "(COM66)", a lone ZIMB port does not.
TEST_F(ComPortsUdevTest, DiscoveryAddsTheModemPortsTheFirstPresentNameDecides)
{
    struct Case {
        const char* name;
        std::vector<Tty> ttys;
        std::vector<std::string> expected;
    } cases[] = {
        {"LTE #1 present: the families are not looked up",
         {{0, "Vorel TROX Family USB Modem", false}, {1, "Vorel LTE USB Modem #1", false}},
         {"COM66|Vorel LTE USB Modem #1"}},
        {"the second LTE port needs the plain LTE modem",
         {{0, "Vorel LTE USB Modem", false}, {1, "Vorel LTE USB Modem #2", false}},
         {"COM66|Vorel LTE USB Modem #2"}},
        {"the second LTE port alone is not listed", {{1, "Vorel LTE USB Modem #2", false}}, {}},
        {"every present instance of a family, each by its own name",
         {{0, "Vorel TROX Family USB Modem", false}, {1, "Vorel TROX Family USB Modem", false}},
         {"COM65|Vorel TROX Family USB Modem (COM65)", "COM66|Vorel TROX Family USB Modem (COM66)"}},
        {"the first family present decides",
         {{0, "Vorel USB Modem", false}, {1, "Vorel TROX Family USB Modem", false}},
         {"COM66|Vorel TROX Family USB Modem (COM66)"}},
        {"a single family port under the family's name",
         {{2, "Vorel ZIMB Family USB Modem", false}},
         {"COM67|Vorel ZIMB Family USB Modem"}},
        {"a modem port that is a serial port too is listed once",
         {{0, "Vorel LTE USB Modem #1", true}, {1, "Vorel Diagnostics", true}},
         {"COM65|Vorel LTE USB Modem #1", "COM66|Vorel Diagnostics"}},
    };
    // Nothing here clears the caches between the rows, so they pass only if DiscoverComPorts looks
    // at the devices afresh on each call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UMockdevTestbed* bed = Bed(c.ttys);
        hoz::PortList ports;
        hoz::DiscoverComPorts(ports);
        EXPECT_EQ(BedLines(ports), c.expected);
        // Ends this bed before the next row makes its own, so two beds never overlap.
        g_object_unref(bed);
    }
}

// Unlike discovery, this list takes LTE port #2 without the plain LTE modem, and it leaves the
// BZOX family out. The modems added beside the NMEA port do not raise the flag: the second row
// expects false although both their names contain "USB".
TEST_F(ComPortsUdevTest, ReflashListAddsTheLteModemsOnlyBesideAnNmeaPort)
{
    struct Case {
        const char* name;
        std::vector<Tty> ttys;
        std::vector<std::string> expected;
        bool usbOrSerial;
    } cases[] = {
        {"without an NMEA port only the serial ports",
         {{0, "Vorel Diagnostics", true}, {1, "Vorel LTE USB Modem #1", false}},
         {"COM65|Vorel Diagnostics"},
         false},
        {"beside an NMEA port both LTE ports, without the plain LTE modem",
         {{0, "Vorel NMEA Port", true},
          {1, "Vorel LTE USB Modem #1", false},
          {2, "Vorel LTE USB Modem #2", false},
          {3, "Vorel BZOX Family USB Modem", false}},
         {"COM65|Vorel NMEA Port", "COM66|Vorel LTE USB Modem #1", "COM67|Vorel LTE USB Modem #2"},
         false},
        {"the name is compared with case",
         {{0, "Vorel NMEA port", true}, {1, "Vorel LTE USB Modem #1", false}},
         {"COM65|Vorel NMEA port"},
         false},
        {"a USB port present", {{0, "Vorel USB Diagnostics", true}}, {"COM65|Vorel USB Diagnostics"}, true},
        {"a serial port present", {{0, "Debug Serial Port", true}}, {"COM65|Debug Serial Port"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UMockdevTestbed* bed = Bed(c.ttys);
        // An old entry that the call has to remove.
        hoz::PortList ports = {{"COM200", "stale"}};
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails in every row.
        bool usbOrSerial = !c.usbOrSerial;
        EXPECT_EQ(hoz::ListComPortsWithNmea(ports, usbOrSerial), 0);
        EXPECT_EQ(BedLines(ports), c.expected);
        EXPECT_EQ(usbOrSerial, c.usbOrSerial);
        for (const hoz::PortEntry& port : ports)
            EXPECT_NE(port.name, "COM200") << "the list is emptied first";
        g_object_unref(bed);
    }
}

} // namespace
