/*
 * Checks whether a port name has one of the accepted USB forms, and searches udev's ttys for those
 * whose USB device carries the module vendor id. The search gathers the matching device nodes
 * first and names a device only when there is exactly one.
 */
#include "hoz/ports/usbport.h"

#include <cstdlib>
#include <libudev.h>
#include <memory>

namespace hoz {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Folds ASCII letters only, independent of the locale.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

unsigned HexValue(const char* text)
{
    // A missing or unreadable id gives a value above the 16 bits of a USB id, so it matches no
    // vendor.
    if (!text)
        return 0xFFFFFFFFu;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    return end == text ? 0xFFFFFFFFu : static_cast<unsigned>(v);
}

} // namespace

bool IsModuleUsbPortName(std::string_view name)
{
    if (name == "USB" || name == "USB 1.1")
        return true;
    constexpr std::string_view prefix = "\\\\.\\";
    // substr stops at the end of a shorter name, so this comparison needs no length check of its
    // own.
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    // At least one digit must follow: after the prefix, usb12 passes, while USB alone has 3
    // characters and fails.
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "USB"))
        return false;
    for (char c : name.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

UsbPortResult FindModuleUsbPort()
{
    UsbPortResult result;
    // Declared before the enumeration and the devices, hence released after them.
    UdevPtr<udev> u(udev_new());
    if (!u) {
        result.lookup = UsbPortLookup::NoUdev;
        return result;
    }
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0) {
        result.lookup = UsbPortLookup::NoUdev;
        return result;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        const char* node = udev_device_get_devnode(tty.get());
        if (!node)
            continue;
        // The parent belongs to the child: not unreferenced here.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        if (!usb || HexValue(udev_device_get_sysattr_value(usb, "idVendor")) != kModuleUsbVendorId)
            continue;
        result.candidates.emplace_back(node);
    }
    // Two or more ttys leave device unset and are reported as Ambiguous, with their nodes in
    // candidates for the caller.
    if (result.candidates.size() == 1) {
        result.lookup = UsbPortLookup::Found;
        result.device = result.candidates.front();
    } else {
        result.lookup = result.candidates.empty() ? UsbPortLookup::NotFound : UsbPortLookup::Ambiguous;
    }
    return result;
}

} // namespace hoz
