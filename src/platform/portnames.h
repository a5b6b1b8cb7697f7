#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Port names as on Windows ("COM3"), what device each stands for, and the ports present now.
namespace platform {

// The folder of COM-name links: $XDG_CONFIG_HOME/vorel/dosdevices
std::filesystem::path DosDevicesFolder();

// The number n of "COMn" (any case, an optional "\\.\" prefix); 0 when the text is no COM name.
int ComNumber(std::string_view name);

// The device path a port name stands for: a link "comN" in the dosdevices folder, else the fixed rule
// (COM1-32 /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31); an absolute path is
// taken as it is. Empty when the name stands for nothing.
std::string ResolvePortName(std::string_view name);

// The COM name of a device path ("COM33" for /dev/ttyUSB0): a dosdevices link to it first, else the
// fixed rule. Empty when the device has no COM name.
std::string PortNameForDevice(std::string_view devicePath);

struct PortEntry {
    int number = 0;     // n of COMn
    std::string name;   // "COMn"
    std::string device; // the device path
};

// The ports present now, ordered by number: every dosdevices link whose target exists, and every present
// device of the fixed rule that no link has taken the number of.
std::vector<PortEntry> ListPorts();

} // namespace platform
