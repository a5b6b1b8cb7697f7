#pragma once

#include "hoz/ports/comports.h"
#include "pemro/connection/links.h"

#include <string>
#include <vector>

// The port list as the user sees it: in the terminal (VH##SHOW_COM_PORTS) and on the port page.
namespace pemro {

// The entry that stands for the FTDI adapter in SPI mode; its devices are only counted once it is chosen.
inline constexpr const char* kFtdiSpiEntry = "FTDI(SPI)";

// "NAME --DESCRIPTION"; the port name is the text before " --".
[[nodiscard]] std::string PortEntryText(const hoz::PortEntry& port);

// The entry texts of a port list, followed by "FTDI(SPI)".
[[nodiscard]] std::vector<std::string> PortListTexts(const hoz::PortList& ports);

// The ports present with their descriptions, the maker's modem ports and the COM numbers known only by
// their names (empty description), in that order.
[[nodiscard]] hoz::PortList ListAllComPorts();

// Writes each entry of ListAllComPorts and "FTDI(SPI)", one line each, then "Current COM: " and the port
// the program is connected to (currentComPort is empty when it is not connected).
void ShowComPorts(ITerminalOutput& terminal, const std::string& currentComPort);

} // namespace pemro
