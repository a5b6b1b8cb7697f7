/*
 * Runs the modem lookups over device trees in a umockdev bed, down to the real libudev calls. A
 * test adds records to the bed, the ttys found there become the modem keys, and CModemInfo turns
 * them into models, COM numbers and friendly names. The key list and the name cache are globals
 * that outlive a bed, so the fixture clears them around each test, and a test that changes the bed
 * after a lookup must call Reset to see it.
 */
#include "hoz/ports/modeminfo.h"
#include "platform/portnames.h"

#include <gtest/gtest.h>

#include "support/pty.h"

#include <glib.h>
#include <libudev.h>
#include <umockdev.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A private device tree that libudev sees in place of the real one for the life of the object.
class TestBed {
public:
    TestBed() : bed_(umockdev_testbed_new()) {}
    ~TestBed() { g_object_unref(bed_); }
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    UMockdevTestbed* get() const { return bed_; }

private:
    UMockdevTestbed* bed_;
};

// Takes over a string that glib allocated: the text is copied before the buffer is freed, and a
// null becomes an empty string.
std::string Take(gchar* text)
{
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

// Checks the bed without the modem lookups, so a failure here points at the test setup rather than
// at CModemInfo.
TEST(UdevTestBed, LibudevSeesTheBedsTtyWithItsPropertiesAndParents)
{
    TestBed bed;
    // Attributes come first and properties second, each list closed by its own nullptr.
    std::string usb = Take(umockdev_testbed_add_device(bed.get(), "usb", "1-1", nullptr, "product", "LTE",
                                                       nullptr, "DEVTYPE", "usb_device", nullptr));
    std::string itf =
        Take(umockdev_testbed_add_device(bed.get(), "usb", "1-1:1.0", usb.c_str(), "interface", "USB Modem",
                                         nullptr, "DEVTYPE", "usb_interface", nullptr));
    Take(umockdev_testbed_add_device(bed.get(), "tty", "ttyUSB0", itf.c_str(), nullptr, "DEVNAME",
                                     "/dev/ttyUSB0", "ID_MODEL", "LTE", nullptr));

    udev* u = udev_new();
    ASSERT_NE(u, nullptr);
    udev_device* tty = udev_device_new_from_subsystem_sysname(u, "tty", "ttyUSB0");
    ASSERT_NE(tty, nullptr);
    EXPECT_STREQ(udev_device_get_devnode(tty), "/dev/ttyUSB0");
    EXPECT_STREQ(udev_device_get_property_value(tty, "ID_MODEL"), "LTE");
    // Borrowed from tty and released along with it.
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    ASSERT_NE(parent, nullptr);
    EXPECT_STREQ(udev_device_get_sysattr_value(parent, "interface"), "USB Modem");
    udev_device_unref(tty);
    udev_unref(u);
}

// Device trees in umockdev's record form.
const char* const kLteModem = R"(P: /devices/pci0000:00/usb1/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: product=Vorel LTE

P: /devices/pci0000:00/usb1/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: interface=Vorel Serial Diagnostics Interface

P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyUSB0
E: ID_BUS=usb
E: ID_MODEL=Vorel_LTE
E: ID_MODEL_ENC=Vorel\x20LTE
E: ID_USB_INTERFACE_NUM=00
E: ID_USB_DRIVER=option

P: /devices/pci0000:00/usb1/1-1/1-1:1.2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: interface=Vorel LTE USB Modem

P: /devices/pci0000:00/usb1/1-1/1-1:1.2/ttyUSB2/tty/ttyUSB2
N: ttyUSB2
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyUSB2
E: ID_BUS=usb
E: ID_MODEL=Vorel_LTE
E: ID_MODEL_ENC=Vorel\x20LTE
E: ID_USB_INTERFACE_NUM=02
E: ID_USB_DRIVER=option

P: /devices/pci0000:00/usb1/1-1/1-1:1.3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/usb1/1-1/1-1:1.3/ttyUSB10/tty/ttyUSB10
N: ttyUSB10
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyUSB10
E: ID_BUS=usb
E: ID_MODEL=Vorel_LTE
E: ID_MODEL_ENC=Vorel\x20LTE
E: ID_USB_INTERFACE_NUM=03
E: ID_USB_DRIVER=option
)";

// Two ttys that are no USB modems: a serial port below a platform device, and a console with no
// parent device to name it.
const char* const kPlainPort = R"(P: /devices/platform/serial8250
E: SUBSYSTEM=platform
L: driver=../../bus/platform/drivers/serial8250

P: /devices/platform/serial8250/tty/ttyS0
N: ttyS0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyS0
A: type=4

P: /devices/virtual/tty/tty1
N: tty1
E: SUBSYSTEM=tty
E: DEVNAME=/dev/tty1
)";

// A modem with one AT interface, as cdc_acm presents it; k is its USB port and tty number.
std::string AcmModem(int k)
{
    // USB ports count from 1 and ttys from 0, hence k + 1: AcmModem(0) is port 2-1 with ttyACM0,
    // AcmModem(1) is port 2-2 with ttyACM1.
    std::string usb = "/devices/pci0000:00/usb2/2-" + std::to_string(k + 1);
    std::string tty = "ttyACM" + std::to_string(k);
    // Neither the device nor the interface has a name attribute, so the model has to come from the
    // tty's properties. The backslashes are doubled so that the record holds \x20 as four
    // characters, udev's way of writing a space.
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n\n" + "P: " + usb + "/2-" +
           std::to_string(k + 1) + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n" + "P: " + usb +
           "/2-" + std::to_string(k + 1) + ":1.0/tty/" + tty + "\nN: " + tty +
           "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
           "\nE: ID_BUS=usb\nE: ID_MODEL=Vorel_USB_Modem\nE: ID_MODEL_ENC=Vorel\\x20USB\\x20Modem\n" +
           "E: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=cdc_acm\n\n";
}

class ModemInfoUdevTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        ModemSubkeyList.clear();
        DeviceFriendlyNameCache.filled = false;
    }
    // Can be called again in the same test; the new devices join those already in the bed.
    void Add(const std::string& record)
    {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(bed_.get(), record.c_str(), &error))
            << (error ? error->message : "");
    }
    // Tells a set that could not be made, shown as "(no set)", from one that is merely empty.
    static std::vector<std::string> PresentNames()
    {
        auto set = DeviceInfoSet::Present();
        return set ? set->FriendlyNames() : std::vector<std::string>{"(no set)"};
    }

    // Each test gets its own fixture and so its own bed, which lasts until after TearDown.
    TestBed bed_;
    CModemInfo info_;
};

// One device gives three modem keys, one for each tty. They are ordered by number, so ttyUSB10
// comes after ttyUSB2, where plain text order would put it before. The COM number is 33 plus the
// tty number: ttyUSB0 is COM33, ttyUSB2 is COM35 and ttyUSB10 is COM43.
TEST_F(ModemInfoUdevTest, UsbModemWithSeveralInterfaces)
{
    Add(kLteModem);
    EXPECT_EQ(info_.CountModems(), 3);
    EXPECT_EQ(ModemSubkeyList, (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10"}));
    EXPECT_EQ(info_.GetModemModel(0), "Vorel Serial Diagnostics Interface");
    EXPECT_EQ(info_.GetModemModel(2), "Vorel LTE"); // an interface without its own name gives the product's

    EXPECT_TRUE(info_.ModemExists("VOREL LTE USB MODEM"));
    EXPECT_EQ(info_.FindModemIndex("Vorel LTE USB Modem"), 1);
    EXPECT_EQ(info_.GetModemPort("Vorel LTE USB Modem"), 35); // ttyUSB2
    EXPECT_EQ(info_.GetModemFriendlyName(1), "Vorel LTE USB Modem (COM35)");

    // The diagnostics port is found by its name alone, never as a modem.
    EXPECT_FALSE(info_.ModemExists("Vorel Serial Diagnostics Interface"));
    std::vector<int> indexes;
    EXPECT_EQ(info_.FindModemsByName("Vorel Serial Diagnostics Interface", indexes), 1);
    // The index found by name leads to the port, a way that works for entries ModemExists turns
    // down.
    EXPECT_EQ(info_.GetModemPort(indexes.at(0)), 33);
    EXPECT_EQ(info_.GetModemPort(2), 43); // ttyUSB10

    auto present = PresentNames();
    EXPECT_NE(std::find(present.begin(), present.end(), "Vorel LTE (COM43)"), present.end());
}

TEST_F(ModemInfoUdevTest, PlainSerialPortIsNoModemButAPresentDevice)
{
    Add(kPlainPort);
    EXPECT_EQ(info_.CountModems(), 0);
    EXPECT_EQ(info_.GetFirstModemName(), "");
    auto present = PresentNames();
    // Sorted so that the test does not depend on the order in which the devices are listed.
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<std::string>{"", "serial8250 (COM1)"})); // the console has no name
}

// The model is the same for both, so the port is what tells them apart: ttyACM0 is COM65 and
// ttyACM1 is COM66. A lookup that returns one port takes the lower index.
TEST_F(ModemInfoUdevTest, TwoIdenticalModems)
{
    Add(AcmModem(0) + AcmModem(1));
    std::vector<int> indexes;
    EXPECT_EQ(info_.FindModemsByName("Vorel USB Modem", indexes), 2);
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(info_.GetModemPort(indexes[0]), 65);
    EXPECT_EQ(info_.GetModemPort(indexes[1]), 66);
    std::vector<unsigned> ports;
    // The result 1 is not the number of ports; that is the size of the array.
    EXPECT_EQ(info_.GetModemPorts("vorel usb modem", ports), 1);
    EXPECT_EQ(ports, (std::vector<unsigned>{65, 66}));
    EXPECT_EQ(info_.GetModemFriendlyName(1), "Vorel USB Modem (COM66)");
    EXPECT_EQ(info_.GetModemPort("Vorel USB Modem"), 65); // the first of them
}

TEST_F(ModemInfoUdevTest, NoDevicesAtAll)
{
    EXPECT_EQ(info_.CountModems(), 0);
    EXPECT_FALSE(info_.ModemExists("Vorel USB Modem"));
    std::vector<int> indexes;
    EXPECT_EQ(info_.FindModemsByName("Vorel USB Modem", indexes), 0);
    EXPECT_EQ(info_.GetModemPort("Vorel USB Modem"), 0);
    auto set = DeviceInfoSet::Present();
    // An empty system still gives a set, in contrast to a device list that cannot be read.
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->FriendlyNames().empty());
}

// A COM link to the node goes before the number worked out from the tty name: ttyACM0 would be
// COM65, but the link makes it COM7, in the friendly name as well.
TEST_F(ModemInfoUdevTest, ComLinkNamesTheModemsPort)
{
    Add(AcmModem(0));
    // Made before the first lookup, so no friendly name with the old number is in the cache.
    testsupport::ComLink com7(7, "/dev/ttyACM0");
    EXPECT_EQ(info_.GetModemPort("Vorel USB Modem"), 7);
    EXPECT_EQ(info_.GetModemFriendlyName(0), "Vorel USB Modem (COM7)");
}

TEST_F(ModemInfoUdevTest, ArrivalAndRemovalShowAfterAReset)
{
    Add(AcmModem(0));
    EXPECT_TRUE(info_.ModemExists("Vorel USB Modem"));

    Add(kLteModem); // plugged in after the first look
    // The first lookup filled both caches, so the new modem stays unseen until the reset.
    EXPECT_FALSE(info_.ModemExists("Vorel LTE USB Modem"));
    Reset();
    EXPECT_TRUE(info_.ModemExists("Vorel LTE USB Modem"));

    // Removing the USB device takes the interface and the tty below it along. The path begins with
    // /sys here, while the records leave that out.
    umockdev_testbed_remove_device(bed_.get(), "/sys/devices/pci0000:00/usb2/2-1");
    EXPECT_EQ(info_.GetModemPort("Vorel USB Modem"), 0); // its key is still listed, but nothing answers
    Reset();
    // Of four keys the three of the LTE modem are left.
    EXPECT_EQ(info_.CountModems(), 3);
}

} // namespace
