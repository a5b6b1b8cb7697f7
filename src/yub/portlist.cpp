#include "yub/portlist.h"

#include "hoz/ports/modeminfo.h"
#include "hoz/ports/portdetect.h"
#include "platform/portnames.h"

#include <string>

namespace yub {

namespace {

// "<description> (COMn)" of the present devices gives the description of COMn.
std::string DescriptionOf(const std::string& name, const std::vector<std::string>& friendlyNames)
{
    const std::string tail = " (" + name + ")";
    for (const std::string& friendly : friendlyNames) {
        if (friendly.size() > tail.size() &&
            friendly.compare(friendly.size() - tail.size(), tail.size(), tail) == 0)
            return friendly.substr(0, friendly.size() - tail.size());
    }
    return {};
}

void ListComPortsByInterface(std::vector<PortEntry>& ports)
{
    ports.clear();
    const auto devices = DeviceInfoSet::Present();
    const std::vector<std::string> none;
    const std::vector<std::string>& friendlyNames = devices ? devices->FriendlyNames() : none;
    for (const auto& port : platform::ListPorts())
        ports.push_back({port.name, DescriptionOf(port.name, friendlyNames)});
}

std::string ComName(int number)
{
    return "COM" + std::to_string(number);
}

// A modem's tty is also a port of the first listing; it is listed once.
void AddPort(std::vector<PortEntry>& ports, const std::string& name, const std::string& description)
{
    for (const auto& port : ports) {
        if (port.name == name)
            return;
    }
    ports.push_back({name, description});
}

void AddModemPorts(std::vector<PortEntry>& ports)
{
    ModemSubkeyList.clear();
    DeviceFriendlyNameCache.filled = false;
    CModemInfo info;

    const std::string lte1 = "Vorel LTE USB Modem #1";
    const std::string lte2 = "Vorel LTE USB Modem #2";
    bool found = false;
    std::string first;
    std::string second;
    if (info.ModemExists(lte1)) {
        first = ComName(info.GetModemPort(lte1));
        found = true;
    }
    if (info.ModemExists("Vorel LTE USB Modem")) {
        found = true;
        if (info.ModemExists(lte2))
            second = ComName(info.GetModemPort(lte2));
    }
    if (first.find("COM") != std::string::npos)
        AddPort(ports, first, lte1);
    if (second.find("COM") != std::string::npos)
        AddPort(ports, second, lte2);
    if (found)
        return;

    for (const char* family : {"Vorel TROX Family USB Modem", "Vorel USB Modem"}) {
        if (!info.ModemExists(family))
            continue;
        const auto devices = DeviceInfoSet::Present();
        if (!devices)
            return;
        std::vector<int> indexes;
        info.FindModemsByName(family, indexes);
        for (int index : indexes) {
            if (info.FindPortByFriendlyName(index, devices.get()))
                AddPort(ports, ComName(info.GetModemPort(index)), info.GetModemFriendlyName(index));
        }
        return;
    }
    for (const char* family :
         {"Vorel SYIB691 Family USB Modem", "Vorel BZOX Family USB Modem", "Vorel ZIMB Family USB Modem"}) {
        if (info.ModemExists(family)) {
            AddPort(ports, ComName(info.GetModemPort(family)), family);
            return;
        }
    }
}

} // namespace

std::vector<PortEntry> BuildPortList()
{
    std::vector<PortEntry> ports;
    ListComPortsByInterface(ports);
    AddModemPorts(ports);
    return ports;
}

std::vector<unsigned> EnumerateDosComPorts()
{
    std::vector<unsigned> numbers;
    hoz::ListComPortNumbers(numbers);
    return numbers;
}

} // namespace yub
