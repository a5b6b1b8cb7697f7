#pragma once

#include <memory>
#include <string>
#include <vector>

// Where the modems and the present ttys come from: udev, or a stand-in a test installs.
namespace modeminfo {

// What the system tells about one modem key.
struct ModemRecord {
    std::string model;
    std::string friendlyName;
    std::string attachedTo; // "COMn", empty without a COM name
};

// Where the modems and present devices come from: udev, or a test's stand-in.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // The modem key names in enumeration order; false when they cannot be listed.
    [[nodiscard]] virtual bool ListModemKeys(std::vector<std::string>& keys) = 0;
    // False when no device has that key now.
    [[nodiscard]] virtual bool ReadModem(const std::string& key, ModemRecord& record) = 0;
    // False when the present devices cannot be listed.
    [[nodiscard]] virtual bool ListPresentDevices(std::vector<std::string>& friendlyNames) = 0;
};

// Replaces the source; null goes back to udev. Returns the previous one.
std::shared_ptr<DeviceSource> SetDeviceSource(std::shared_ptr<DeviceSource> source);
// The source in use, udev unless a test replaced it.
std::shared_ptr<DeviceSource> CurrentDeviceSource();

// While one lives, udev's ttys are listed once, at the first question, and every question is answered from
// that listing: a port discovery asks the same questions many times over, and each listing walks sysfs
// for every tty. Nests; threads share the listing.
class TtySnapshot {
public:
    TtySnapshot();
    ~TtySnapshot();
    TtySnapshot(const TtySnapshot&) = delete;
    TtySnapshot& operator=(const TtySnapshot&) = delete;
};

// "<description> (COMn)"; the description alone without a COM name; empty without a description.
std::string FormatFriendlyName(const std::string& description, const std::string& comName);
// The description of a tty: the USB interface's own name, else the product name (udev's encoded form, else
// its underscored form), else the driver.
std::string DeviceDescription(const std::string& interfaceName, const std::string& modelEncoded,
                              const std::string& model, const std::string& driver);
// Undoes udev's \xNN escapes.
std::string DecodeUdevString(const std::string& encoded);
} // namespace modeminfo
