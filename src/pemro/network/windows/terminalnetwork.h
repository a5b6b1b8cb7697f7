#pragma once

#include <memory>

#include "pemro/terminal/windows/networkwindows.h"

namespace pemro::network {

// The analyzer and the band selection window as the terminal opens them; holds the analyzer's state for
// the whole run.
std::unique_ptr<ITerminalNetworkWindows> MakeTerminalNetworkWindows(ITerminalHost& terminal,
                                                                    ITerminalWidgets& widgets);

} // namespace pemro::network
