/*
 * Builds lists of COM ports: the serial listing comes first, described by the friendly names of
 * the present devices, and modem ports that the list lacks are appended. DiscoverComPorts looks
 * for the LTE models and falls back to modem families; ListComPortsWithNmea asks for the two LTE
 * models only when an NMEA port is listed. Both lookups first empty the global key list and name
 * cache used by CModemInfo, and the modem indexes they then use hold only until the list is
 * emptied again.
 */
#include "hoz/ports/comports.h"

#include "hoz/ports/modeminfo.h"
#include "hoz/ports/portdetect.h"
#include "platform/portnames.h"

namespace hoz {

namespace {

constexpr const char* kLte1 = "Vorel LTE USB Modem #1";
constexpr const char* kLte2 = "Vorel LTE USB Modem #2";

// "<description> (COMn)" of the present devices gives the description of COMn.
std::string DescriptionOf(const std::string& name, const std::vector<std::string>& friendlyNames)
{
    // The whole bracketed name is compared, so COM1 does not match "Modem (COM11)".
    const std::string tail = " (" + name + ")";
    for (const std::string& friendly : friendlyNames) {
        if (friendly.size() > tail.size() &&
            friendly.compare(friendly.size() - tail.size(), tail.size(), tail) == 0)
            return friendly.substr(0, friendly.size() - tail.size());
    }
    return {};
}

bool IsListed(const PortList& ports, const std::string& name)
{
    for (const PortEntry& port : ports) {
        if (port.name == name)
            return true;
    }
    return false;
}

// Every modem tty is also a port of the serial listing, so a modem port is added only once. A modem that
// went away between the lookups gives port 0, which names nothing.
void AddModemPort(PortList& ports, int number, const std::string& description)
{
    if (number <= 0)
        return;
    const std::string name = "COM" + std::to_string(number);
    if (!IsListed(ports, name))
        ports.push_back({name, description});
}

// The lookup reads the modems and the present devices as they are now, not as an earlier one saw them.
void ForgetModemCaches()
{
    // Both go together: modems are found through the key list and then checked against the cached
    // names, so with an old cache a newly attached modem would be turned down.
    ModemSubkeyList.clear();
    DeviceFriendlyNameCache.filled = false;
}

} // namespace

void ListDosComPorts(std::vector<unsigned>& numbers)
{
    ListComPortNumbers(numbers);
}

int ListSetupApiComPorts(PortList& ports)
{
    ports.clear();
    const auto devices = DeviceInfoSet::Present();
    const std::vector<std::string> none;
    const std::vector<std::string>& friendlyNames = devices ? devices->FriendlyNames() : none;
    for (const auto& port : platform::ListPorts())
        ports.push_back({port.name, DescriptionOf(port.name, friendlyNames)});
    return devices ? 0 : -1;
}

void FindPortsByFriendlyName(PortList& ports)
{
    ForgetModemCaches();
    CModemInfo info;

    bool found = false;
    int first = 0;
    int second = 0;
    if (info.ModemExists(kLte1)) {
        first = info.GetModemPort(kLte1);
        found = true;
    }
    // The match is on the whole model, so this unnumbered name does not cover "#1" or "#2".
    // Finding it ends the search even if no second port follows.
    if (info.ModemExists("Vorel LTE USB Modem")) {
        found = true;
        if (info.ModemExists(kLte2))
            second = info.GetModemPort(kLte2);
    }
    AddModemPort(ports, first, kLte1);
    AddModemPort(ports, second, kLte2);
    if (found)
        return;

    // The first family that exists ends the search, and each of its present modems is added; the
    // last loop of this function adds one port for its family.
    for (const char* family : {"Vorel TROX Family USB Modem", "Vorel USB Modem"}) {
        if (!info.ModemExists(family))
            continue;
        // ModemExists has already filled the friendly-name cache, so the names in this set are not
        // read; a null set just ends the search.
        const auto devices = DeviceInfoSet::Present();
        if (!devices)
            return;
        std::vector<int> indexes;
        info.FindModemsByName(family, indexes);
        for (int index : indexes) {
            if (info.FindPortByFriendlyName(index, devices.get()))
                AddModemPort(ports, info.GetModemPort(index), info.GetModemFriendlyName(index));
        }
        return;
    }
    for (const char* family :
         {"Vorel SYIB691 Family USB Modem", "Vorel BZOX Family USB Modem", "Vorel ZIMB Family USB Modem"}) {
        if (info.ModemExists(family)) {
            AddModemPort(ports, info.GetModemPort(family), family);
            return;
        }
    }
}

void DiscoverComPorts(PortList& ports)
{
    const modeminfo::TtySnapshot snapshot;
    (void)ListSetupApiComPorts(ports); // without descriptions the ports are still worth offering
    // Has to come second, since ListSetupApiComPorts clears the list.
    FindPortsByFriendlyName(ports);
}

bool IsStringInArray(const std::vector<std::string>& array, std::string_view text)
{
    for (const std::string& element : array) {
        if (element == text)
            return true;
    }
    return false;
}

void AddDosComPorts(PortList& ports, const std::vector<unsigned>& numbers)
{
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const PortEntry& port : ports)
        names.push_back(port.name);
    for (unsigned number : numbers) {
        if (number == 0)
            continue;
        std::string name = "COM" + std::to_string(number);
        if (IsStringInArray(names, name))
            continue;
        // Remembered so that a repeated number, as in {3, 3}, adds COM3 once; the copy must be
        // taken before the name is moved away.
        names.push_back(name);
        ports.push_back({std::move(name), std::string()});
    }
}

int ListComPortsWithNmea(PortList& ports, bool& usbOrSerialPresent)
{
    usbOrSerialPresent = false;
    const modeminfo::TtySnapshot snapshot;
    // With -1 the descriptions are all empty, so the flag stays false and no modem port is looked
    // up.
    const int result = ListSetupApiComPorts(ports);
    bool nmea = false;
    for (const PortEntry& port : ports) {
        if (port.description.find("USB") != std::string::npos ||
            port.description.find("Serial") != std::string::npos)
            usbOrSerialPresent = true;
        if (port.description == "Vorel NMEA Port")
            nmea = true;
    }
    if (!nmea)
        return result;

    ForgetModemCaches();
    CModemInfo info;
    for (const char* name : {kLte1, kLte2}) {
        if (info.ModemExists(name))
            AddModemPort(ports, info.GetModemPort(name), name);
    }
    return result;
}

} // namespace hoz
