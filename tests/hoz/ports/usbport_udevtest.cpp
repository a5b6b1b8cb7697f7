/*
 * Checks how a module's USB tty is found by vendor, and how the USB channel reports a failed
 * search, against device trees made with umockdev. Each case creates its own bed, fills it from a
 * list of ttys and only then starts the lookup, so the bed must outlive the call. The mock tree
 * takes effect only in a process started with umockdev's preload library.
 */
#include "hoz/ports/usbport.h"

#include <gtest/gtest.h>

#include "hoz/channel/usb.h"

#include <glib.h>
#include <umockdev.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Takes over a string allocated by GLib: copies it and frees the original. Null gives an empty
// text, and g_free accepts null.
std::string Take(gchar* text)
{
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

// A private device tree that libudev sees in place of the real one for the life of the object.
class TestBed {
public:
    TestBed() : bed_(umockdev_testbed_new()) {}
    ~TestBed() { g_object_unref(bed_); }
    // A copy would release the same single reference a second time.
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    // A USB serial tty: a USB device of `vendor` (sysfs form, "216f"), its interface, and the tty.
    void AddUsbTty(const std::string& tty, const char* vendor, int bus)
    {
        std::string name = "1-" + std::to_string(bus);
        // Two name and value lists follow the parent: sysfs attributes, then udev properties, each
        // ended by its own nullptr. The returned sysfs path serves as the parent of the interface,
        // and the interface's path as the parent of the tty, so the vendor can be reached by
        // walking up from the tty.
        std::string usb =
            Take(umockdev_testbed_add_device(bed_, "usb", name.c_str(), nullptr, "idVendor", vendor,
                                             "idProduct", "0051", nullptr, "DEVTYPE", "usb_device", nullptr));
        std::string itf = Take(umockdev_testbed_add_device(bed_, "usb", (name + ":1.0").c_str(), usb.c_str(),
                                                           "bInterfaceNumber", "00", nullptr, "DEVTYPE",
                                                           "usb_interface", nullptr));
        Take(umockdev_testbed_add_device(bed_, "tty", tty.c_str(), itf.c_str(), nullptr, "DEVNAME",
                                         ("/dev/" + tty).c_str(), nullptr));
    }
    // A tty on no USB device at all (a built-in UART).
    void AddPlainTty(const std::string& tty)
    {
        // The first nullptr means no parent, the second ends an empty attribute list.
        Take(umockdev_testbed_add_device(bed_, "tty", tty.c_str(), nullptr, nullptr, "DEVNAME",
                                         ("/dev/" + tty).c_str(), nullptr));
    }

private:
    UMockdevTestbed* bed_;
};

struct Tty {
    const char* name;
    const char* vendor; // nullptr: not on USB
};

void Build(TestBed& bed, const std::vector<Tty>& ttys)
{
    int bus = 1;
    for (const auto& t : ttys) {
        // Only USB ttys use up a number, which gives each its own device: 1-1, 1-2 and so on.
        if (t.vendor)
            bed.AddUsbTty(t.name, t.vendor, bus++);
        else
            bed.AddPlainTty(t.name);
    }
}

TEST(ModuleUsbPort, FoundOnlyByTheMakersVendorAndNeverGuessed)
{
    struct Case {
        const char* what;
        // The vendor 216e differs from the module's 216f in the last digit only, so a loose
        // comparison would show up here.
        std::vector<Tty> ttys;
        hoz::UsbPortLookup lookup;
        std::string device;
        // Compared only for ambiguous results, so a Found row may leave it empty, as the one with
        // capitals does.
        std::vector<std::string> candidates;
    } cases[] = {
        {"nothing present", {}, hoz::UsbPortLookup::NotFound, "", {}},
        {"other vendors and a UART",
         {{"ttyS0", nullptr}, {"ttyUSB0", "0403"}, {"ttyACM0", "216e"}},
         hoz::UsbPortLookup::NotFound,
         "",
         {}},
        {"one module port among others",
         {{"ttyS0", nullptr}, {"ttyUSB0", "0403"}, {"ttyUSB1", "216f"}},
         hoz::UsbPortLookup::Found,
         "/dev/ttyUSB1",
         {"/dev/ttyUSB1"}},
        {"vendor written in capitals", {{"ttyACM3", "216F"}}, hoz::UsbPortLookup::Found, "/dev/ttyACM3", {}},
        {"two module ports",
         {{"ttyUSB0", "216f"}, {"ttyUSB2", "216f"}},
         hoz::UsbPortLookup::Ambiguous,
         "",
         {"/dev/ttyUSB0", "/dev/ttyUSB2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop, so the ttys of one case are gone before the next.
        TestBed bed;
        Build(bed, c.ttys);
        hoz::UsbPortResult r = hoz::FindModuleUsbPort();
        EXPECT_EQ(r.lookup, c.lookup);
        EXPECT_EQ(r.device, c.device);
        if (c.lookup == hoz::UsbPortLookup::Ambiguous) {
            // Sorted because the test does not rely on the order in which the ports are
            // enumerated.
            std::vector<std::string> got = r.candidates;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.candidates);
        }
    }
}

TEST(ModuleUsbPort, TheDeviceReportsMissingAndAmbiguousPorts)
{
    struct Case {
        const char* what;
        std::vector<Tty> ttys;
        const char* port;
        std::string error;
    } cases[] = {
        {"none", {{"ttyUSB0", "0403"}}, "USB", " - Cannot open USB Port"},
        {"none, USB 1.1", {}, "USB 1.1", " - Cannot open USB Port"},
        {"none, device namespace", {}, "\\\\.\\USB1", " - Cannot open USB Port"},
        {"two",
         {{"ttyUSB4", "216f"}, {"ttyUSB5", "216f"}},
         "USB",
         " - Cannot open USB Port - more than one module port: /dev/ttyUSB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBed bed;
        Build(bed, c.ttys);
        // The constructor itself searches for the port; a failure shows in IsInited and LastError
        // afterwards.
        hoz::CUsb dev(c.port, false);
        EXPECT_FALSE(dev.IsInited());
        // Only the beginning is compared. The row with two ports stops at /dev/ttyUSB and so holds
        // whichever port is named first.
        EXPECT_EQ(dev.LastError().substr(0, c.error.size()), c.error);
        EXPECT_TRUE(dev.PortDevice().empty());
    }
}

} // namespace
