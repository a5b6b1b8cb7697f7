/*
 * Gathers the serial ports from two sources into one list and turns it into display lines, which
 * ShowComPorts writes to the terminal.
 */
#include "pemro/connection/portdiscovery.h"

namespace pemro {

std::string PortEntryText(const hoz::PortEntry& port)
{
    // ClassifyPort cuts the name off at this same " --", so the two must change together.
    return port.name + " --" + port.description;
}

std::vector<std::string> PortListTexts(const hoz::PortList& ports)
{
    std::vector<std::string> texts;
    texts.reserve(ports.size() + 1);
    for (const hoz::PortEntry& port : ports)
        texts.push_back(PortEntryText(port));
    texts.emplace_back(kFtdiSpiEntry);
    return texts;
}

hoz::PortList ListAllComPorts()
{
    hoz::PortList ports;
    hoz::DiscoverComPorts(ports);
    std::vector<unsigned> numbers;
    hoz::ListDosComPorts(numbers);
    // Runs last, adding the bare numbers to the ports already discovered.
    hoz::AddDosComPorts(ports, numbers);
    return ports;
}

void ShowComPorts(ITerminalOutput& terminal, const std::string& currentComPort)
{
    for (const std::string& text : PortListTexts(ListAllComPorts()))
        terminal.AppendOutput(text + "\r\n");
    terminal.AppendOutput("Current COM: " + currentComPort + "\r\n");
}

} // namespace pemro
