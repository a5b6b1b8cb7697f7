/*
 * Turns udev events into DeviceChange records for one handler. Start builds the chain of udev
 * context, filtered monitor and socket notifier, and returns a watch only when all of it is in
 * place. From then on the event loop calls Readable when the monitor's descriptor has data; it
 * drains the queue, checks action and kind, rewrites the device path as an identifier and calls
 * the handler directly, on the same thread.
 */
#include "pemro/connection/windows/devicewatch.h"

#include <libudev.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pemro {

namespace {

std::string Upper(std::string text)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// USB devices, disks, HID devices and network adapters; a null device type takes every one.
constexpr std::pair<const char*, const char*> kKinds[] = {
    {"usb", "usb_device"}, {"block", "disk"}, {"hid", nullptr}, {"net", nullptr}};

// The monitor's filter runs in the kernel; a monitor without one (a test bed) hands on everything.
bool Followed(udev_device* device)
{
    const char* subsystem = udev_device_get_subsystem(device);
    const char* devtype = udev_device_get_devtype(device);
    for (const auto& [kind, type] : kKinds)
        if (subsystem && std::strcmp(subsystem, kind) == 0 &&
            (!type || (devtype && std::strcmp(devtype, type) == 0)))
            return true;
    return false;
}

std::string Property(udev_device* device, const char* name)
{
    const char* value = udev_device_get_property_value(device, name);
    return value ? value : "";
}

} // namespace

DeviceChange DescribeDeviceChange(bool arrival, std::string identifier)
{
    DeviceChange change;
    change.arrival = arrival;
    change.identifier = Upper(std::move(identifier));
    change.text = (arrival ? "Adding " : "Removing ") + change.identifier + "\r\n";
    return change;
}

DeviceWatch::DeviceWatch(Handler handler) : handler_(std::move(handler)) {}

DeviceWatch::~DeviceWatch()
{
    // The notifier goes first: it watches the descriptor that the monitor owns and closes when its
    // last reference is dropped.
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

std::unique_ptr<DeviceWatch> DeviceWatch::Start(Handler handler, std::string& error)
{
    std::unique_ptr<DeviceWatch> watch(new DeviceWatch(std::move(handler)));
    // Cleared so that an older error is not reported as the reason for this failure; if it is
    // still zero afterwards, the text is "Unknown error 0x0".
    errno = 0;
    watch->udev_ = udev_new();
    if (watch->udev_)
        watch->monitor_ = udev_monitor_new_from_netlink(watch->udev_, "udev");
    bool ok = watch->monitor_ != nullptr;
    if (ok) {
        // The filters must be in place before receiving is enabled, and the first one that fails
        // skips the remaining calls. The early return below then frees whatever was made, through
        // the destructor.
        for (const auto& [subsystem, devtype] : kKinds)
            ok = ok &&
                 udev_monitor_filter_add_match_subsystem_devtype(watch->monitor_, subsystem, devtype) >= 0;
        ok = ok && udev_monitor_enable_receiving(watch->monitor_) >= 0;
    }
    if (!ok) {
        char text[48];
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(errno));
        error = errno != 0 ? std::string(std::strerror(errno)) : std::string(text);
        return nullptr;
    }
    watch->notifier_ = new QSocketNotifier(udev_monitor_get_fd(watch->monitor_), QSocketNotifier::Read);
    QObject::connect(watch->notifier_, &QSocketNotifier::activated, watch.get(),
                     [w = watch.get()] { w->Readable(); });
    return watch;
}

void DeviceWatch::Readable()
{
    // Reads until nothing is queued; each device comes with a reference that the unref at the end
    // of the loop gives back.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const std::string action = udev_device_get_action(device) ? udev_device_get_action(device) : "";
        if ((action == "add" || action == "remove") && Followed(device)) {
            std::string path = udev_device_get_devpath(device) ? udev_device_get_devpath(device) : "";
            // For example, "/devices/virtual/net/lo" loses its first 9 characters and becomes
            // "VIRTUAL\NET\LO" after the upper-casing, which the prefix test below relies on.
            if (path.starts_with("/devices/"))
                path.erase(0, 9);
            std::replace(path.begin(), path.end(), '/', '\\');
            DeviceChange change = DescribeDeviceChange(action == "add", path);
            // Virtual devices stand where the root enumerator's did: nothing to look up.
            if (!change.identifier.starts_with("VIRTUAL\\")) {
                change.name = Property(device, "ID_MODEL_FROM_DATABASE");
                if (change.name.empty())
                    change.name = Property(device, "ID_MODEL");
                if (change.name.empty())
                    change.name = "Unknown";
            }
            if (handler_)
                handler_(change);
        }
        udev_device_unref(device);
    }
}

} // namespace pemro
