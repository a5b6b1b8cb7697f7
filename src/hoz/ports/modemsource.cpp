/*
 * Answers which ttys are present, which of them hang on USB and how they are described, by walking
 * udev. The udev source walks afresh for a question or, while a snapshot is in force, reads one
 * shared listing made at the first question. Both ways use the same helpers, so they give the same
 * texts. One mutex guards the snapshot and its nesting count, another the installed source, which
 * is created on first demand.
 */
#include "hoz/ports/modemsource.h"

#include "platform/cp1252.h"
#include "platform/hexdigit.h"
#include "platform/portnames.h"

#include <algorithm>
#include <functional>
#include <libudev.h>
#include <mutex>
#include <tuple>

namespace modeminfo {

namespace {

// Calls visit for every tty udev knows; false when udev cannot list them.
bool ForEachTty(const std::function<void(udev_device*)>& visit)
{
    udev* context = udev_new();
    if (!context)
        return false;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    // Visitors run only when all three steps worked, so a caller that gets false has seen no
    // device.
    bool ok = enumerate && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
              udev_enumerate_scan_devices(enumerate) >= 0;
    if (ok) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // A device can vanish between the scan and this call, and is then skipped. The
            // reference is dropped after the visit, so a visitor must copy what it keeps.
            if (device) {
                visit(device);
                udev_device_unref(device);
            }
        }
    }
    if (enumerate)
        udev_enumerate_unref(enumerate);
    udev_unref(context);
    return ok;
}

std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

// The parent belongs to the tty's own object, so callers must not unreference it or use it after
// the tty is released.
udev_device* UsbInterface(udev_device* tty)
{
    return udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
}

bool IsUsbTty(udev_device* tty)
{
    return UsbInterface(tty) != nullptr || Text(udev_device_get_property_value(tty, "ID_BUS")) == "usb";
}

std::string DescriptionOf(udev_device* tty)
{
    udev_device* itf = UsbInterface(tty);
    std::string interfaceName = itf ? Text(udev_device_get_sysattr_value(itf, "interface")) : std::string();
    std::string driver = Text(udev_device_get_property_value(tty, "ID_USB_DRIVER"));
    // Without the USB driver property the driver bound to the parent device stands in, which can
    // give non-USB ttys a description too.
    if (driver.empty()) {
        udev_device* parent = udev_device_get_parent(tty);
        driver = parent ? Text(udev_device_get_driver(parent)) : std::string();
    }
    return platform::Utf8ToCp1252(
        DeviceDescription(interfaceName, Text(udev_device_get_property_value(tty, "ID_MODEL_ENC")),
                          Text(udev_device_get_property_value(tty, "ID_MODEL")), driver));
}

std::string ComNameOf(udev_device* tty)
{
    std::string node = Text(udev_device_get_devnode(tty));
    if (node.empty())
        node = "/dev/" + Text(udev_device_get_sysname(tty));
    return platform::PortNameForDevice(node);
}

// Kernel names in the order of their prefix and then their number, so ttyUSB10 follows ttyUSB9.
bool NaturalLess(const std::string& a, const std::string& b)
{
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
            --digits;
        // Numbers are compared as text, by length and then by digits, so a long one cannot
        // overflow: ttyUSB10 gives (ttyUSB, 2, 10) and ttyUSB9 gives (ttyUSB, 1, 9).
        std::string number = s.substr(digits);
        // For an empty or all-zero number the search gives npos, which min turns into the full
        // length, leaving an empty string. Names that differ only in leading zeros, such as tty01
        // and tty1, tie until the whole name decides.
        number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
        return std::make_tuple(s.substr(0, digits), number.size(), number, s);
    };
    return split(a) < split(b);
}

// What one listing tells about a tty: all that the source's questions ask.
struct TtyFacts {
    std::string sysname;
    bool usb = false;
    std::string description;
    std::string comName;
};

struct TtyListing {
    bool ok = false;
    std::vector<TtyFacts> ttys;
};

std::mutex gSnapshotMutex;
int gSnapshotDepth = 0;
std::shared_ptr<const TtyListing> gSnapshot;

// The listing of the snapshot in force, made at its first use; null when no snapshot is in force.
std::shared_ptr<const TtyListing> Snapshot()
{
    std::lock_guard lock(gSnapshotMutex);
    if (gSnapshotDepth == 0)
        return nullptr;
    if (!gSnapshot) {
        auto listing = std::make_shared<TtyListing>();
        // The lock is held through the walk, so threads asking meanwhile wait and share the
        // result. A failed listing is kept too, and questions report the failure until the last
        // snapshot ends.
        listing->ok = ForEachTty([&](udev_device* tty) {
            listing->ttys.push_back(
                {Text(udev_device_get_sysname(tty)), IsUsbTty(tty), DescriptionOf(tty), ComNameOf(tty)});
        });
        gSnapshot = std::move(listing);
    }
    return gSnapshot;
}

void FillRecord(const std::string& description, const std::string& comName, ModemRecord& record)
{
    record.model = description;
    record.attachedTo = comName;
    // Built from the two fields above, so they must be set first.
    record.friendlyName = FormatFriendlyName(record.model, record.attachedTo);
}

class UdevSource : public DeviceSource {
public:
    bool ListModemKeys(std::vector<std::string>& keys) override
    {
        keys.clear();
        bool ok = false;
        if (const auto snapshot = Snapshot()) {
            ok = snapshot->ok;
            for (const TtyFacts& tty : snapshot->ttys) {
                if (tty.usb)
                    keys.push_back(tty.sysname);
            }
        } else {
            ok = ForEachTty([&](udev_device* tty) {
                if (IsUsbTty(tty))
                    keys.push_back(Text(udev_device_get_sysname(tty)));
            });
        }
        std::sort(keys.begin(), keys.end(), NaturalLess);
        return ok;
    }

    bool ReadModem(const std::string& key, ModemRecord& record) override
    {
        if (const auto snapshot = Snapshot()) {
            for (const TtyFacts& tty : snapshot->ttys) {
                // A tty plugged in after the listing was made is not found here. Non-USB ttys are
                // refused just as in the direct lookup below.
                if (tty.usb && tty.sysname == key) {
                    FillRecord(tty.description, tty.comName, record);
                    return true;
                }
            }
            return false;
        }
        udev* context = udev_new();
        if (!context)
            return false;
        udev_device* tty = udev_device_new_from_subsystem_sysname(context, "tty", key.c_str());
        bool found = tty && IsUsbTty(tty);
        if (found)
            FillRecord(DescriptionOf(tty), ComNameOf(tty), record);
        if (tty)
            udev_device_unref(tty);
        udev_unref(context);
        return found;
    }

    bool ListPresentDevices(std::vector<std::string>& friendlyNames) override
    {
        friendlyNames.clear();
        if (const auto snapshot = Snapshot()) {
            // Unlike the modem keys, these cover non-USB ttys as well, unsorted, and a tty without
            // a description adds an empty name.
            for (const TtyFacts& tty : snapshot->ttys)
                friendlyNames.push_back(FormatFriendlyName(tty.description, tty.comName));
            return snapshot->ok;
        }
        return ForEachTty([&](udev_device* tty) {
            friendlyNames.push_back(FormatFriendlyName(DescriptionOf(tty), ComNameOf(tty)));
        });
    }
};

std::mutex gSourceMutex;
std::shared_ptr<DeviceSource> gSource;

} // namespace

std::shared_ptr<DeviceSource> CurrentDeviceSource()
{
    std::lock_guard lock(gSourceMutex);
    if (!gSource)
        gSource = std::make_shared<UdevSource>();
    return gSource;
}

std::shared_ptr<DeviceSource> SetDeviceSource(std::shared_ptr<DeviceSource> source)
{
    std::lock_guard lock(gSourceMutex);
    // After the swap the parameter holds the previous source, which is null if none was created
    // yet; handing that null back later restores the udev default.
    std::swap(gSource, source);
    return source;
}

TtySnapshot::TtySnapshot()
{
    std::lock_guard lock(gSnapshotMutex);
    ++gSnapshotDepth;
}

TtySnapshot::~TtySnapshot()
{
    std::lock_guard lock(gSnapshotMutex);
    // Nested snapshots leave the listing in place; going from 1 to 0 drops it, so the next
    // outermost snapshot lists afresh.
    if (--gSnapshotDepth == 0)
        gSnapshot.reset();
}

std::string FormatFriendlyName(const std::string& description, const std::string& comName)
{
    if (description.empty() || comName.empty())
        return description;
    return description + " (" + comName + ")";
}

std::string DecodeUdevString(const std::string& encoded)
{
    using platform::HexDigit;
    std::string text;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' &&
            HexDigit(encoded[i + 2]) >= 0 && HexDigit(encoded[i + 3]) >= 0) {
            // The escape \x20 gives 2 * 16 + 0 = 32, a space; the skip of 3 plus the loop's own
            // step passes all four characters. A cut-off or malformed escape is copied as it
            // stands.
            text += static_cast<char>(HexDigit(encoded[i + 2]) * 16 + HexDigit(encoded[i + 3]));
            i += 3;
        } else {
            text += encoded[i];
        }
    }
    return text;
}

std::string DeviceDescription(const std::string& interfaceName, const std::string& modelEncoded,
                              const std::string& model, const std::string& driver)
{
    if (!interfaceName.empty())
        return interfaceName;
    if (!modelEncoded.empty())
        return DecodeUdevString(modelEncoded);
    if (!model.empty()) {
        std::string text = model;
        // Foo_Bar becomes Foo Bar. An underscore that belongs to the name turns into a space as
        // well, a loss the encoded form, tried first, does not have.
        std::replace(text.begin(), text.end(), '_', ' ');
        return text;
    }
    return driver;
}

} // namespace modeminfo
