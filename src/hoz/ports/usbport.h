#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hoz {

// The USB vendor id of the maker's modules.
inline constexpr unsigned kModuleUsbVendorId = 0x216F;

// True for the names that stand for the module's own USB serial port rather than a named tty: the port
// list's "USB" and "USB 1.1", and the device-namespace forms "\\.\USBn" the flasher passes.
bool IsModuleUsbPortName(std::string_view name);

enum class UsbPortLookup {
    Found,     // exactly one port: its device node is in `device`
    NotFound,  // no tty of the module's vendor is present
    Ambiguous, // several are: `candidates` lists them, none is chosen
    NoUdev,    // the device list could not be read
};

struct UsbPortResult {
    UsbPortLookup lookup = UsbPortLookup::NotFound;
    std::string device;
    std::vector<std::string> candidates; // device nodes of every match, in udev's order
};

// Finds the module's USB serial port: a device of the `tty` subsystem whose USB device has the maker's
// vendor id.
[[nodiscard]] UsbPortResult FindModuleUsbPort();

} // namespace hoz
