/*
 * Checks umockdev and libudev together, without any code of the program: a made-up USB device, its
 * interface and a tty go into a private bed, and libudev must find the tty, its properties and its
 * parent there. The devices are added from the top down, since an add returns the path that the
 * next one names as its parent.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <libudev.h>
#include <umockdev.h>

#include <string>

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

// Copies the text and frees glib's buffer; a null, as a failed add returns, becomes an empty
// string.
std::string Take(gchar* text)
{
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

TEST(UdevTestBed, LibudevSeesTheBedsTtyWithItsPropertiesAndParents)
{
    TestBed bed;
    std::string usb = Take(umockdev_testbed_add_device(bed.get(), "usb", "1-1", nullptr, "product", "LTE",
                                                       nullptr, "DEVTYPE", "usb_device", nullptr));
    std::string itf =
        Take(umockdev_testbed_add_device(bed.get(), "usb", "1-1:1.0", usb.c_str(), "interface", "USB Modem",
                                         nullptr, "DEVTYPE", "usb_interface", nullptr));
    // The nullptr after the parent path ends an empty attribute list; the pairs behind it are udev
    // properties.
    Take(umockdev_testbed_add_device(bed.get(), "tty", "ttyUSB0", itf.c_str(), nullptr, "DEVNAME",
                                     "/dev/ttyUSB0", "ID_MODEL", "LTE", nullptr));

    udev* u = udev_new();
    ASSERT_NE(u, nullptr);
    udev_device* tty = udev_device_new_from_subsystem_sysname(u, "tty", "ttyUSB0");
    ASSERT_NE(tty, nullptr);
    EXPECT_STREQ(udev_device_get_devnode(tty), "/dev/ttyUSB0");
    EXPECT_STREQ(udev_device_get_property_value(tty, "ID_MODEL"), "LTE");
    // The parent belongs to tty, so it gets no unref of its own.
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    ASSERT_NE(parent, nullptr);
    EXPECT_STREQ(udev_device_get_sysattr_value(parent, "interface"), "USB Modem");
    udev_device_unref(tty);
    udev_unref(u);
}

} // namespace
