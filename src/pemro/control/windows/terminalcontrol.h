#pragma once

#include <memory>

#include "pemro/terminal/windows/terminalcontrol.h"

// The control interface and the transfers as one piece of the terminal window; main.cpp installs the
// factory.
namespace pemro::control {

std::unique_ptr<ITerminalControl> MakeTerminalControl(ITerminalHost& terminal, ITerminalWidgets& widgets);

} // namespace pemro::control
