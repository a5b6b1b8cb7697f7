#pragma once

#include "yub/cmdline.h"

#include <vector>

// The ports the ranges box lists: the serial ports present with their device descriptions, then the
// maker's USB modems, and the COM numbers of the system's port names.
namespace yub {

// The ports present (ordered by number, each with its description or empty), followed by the modem
// ports of the maker's USB modems that the first listing did not already name.
std::vector<PortEntry> BuildPortList();

// The COM numbers of the port names present: the dosdevices links and the devices of the fixed rule.
std::vector<unsigned> EnumerateDosComPorts();

} // namespace yub
