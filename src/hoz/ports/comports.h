#pragma once

#include <string>
#include <string_view>
#include <vector>

// The COM ports a module can be reached through: the serial ports present with their device descriptions,
// the ports of the maker's USB modems, and the COM numbers of the system's port names. The flasher's
// command line and the controller's port lists all build from these.
namespace hoz {

// One port of a list, with its device description or the modem's friendly name (may be empty).
struct PortEntry {
    std::string name; // "COMn"
    std::string description;

    bool operator==(const PortEntry&) const = default;
};
using PortList = std::vector<PortEntry>;

// The COM numbers of the port names present (the dosdevices links and the devices of the fixed rule).
// Replaces the contents of `numbers`.
void ListDosComPorts(std::vector<unsigned>& numbers);

// Replaces `ports` with the serial ports present, in number order, each with its device description.
// 0; -1 when the descriptions could not be read (the ports are listed without them).
int ListSetupApiComPorts(PortList& ports);

// Appends the ports of the maker's USB modems that `ports` does not already name.
void FindPortsByFriendlyName(PortList& ports);

// ListSetupApiComPorts, then FindPortsByFriendlyName.
void DiscoverComPorts(PortList& ports);

// True when an element equals the text (exact, case-sensitive).
bool IsStringInArray(const std::vector<std::string>& array, std::string_view text);

// Appends "COMn" with an empty description for each DOS COM number whose name is not listed yet.
void AddDosComPorts(PortList& ports, const std::vector<unsigned>& numbers);

// The reflash variant: the serial ports present; usbOrSerialPresent tells whether a description contains
// "USB" or "Serial". Only when a "Vorel NMEA Port" is among them are the two LTE modem ports appended
// (the family names are not looked up). Result as ListSetupApiComPorts.
int ListComPortsWithNmea(PortList& ports, bool& usbOrSerialPresent);

} // namespace hoz
