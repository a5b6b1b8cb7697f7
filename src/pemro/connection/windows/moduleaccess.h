#pragma once

#include <string>

#include "pemro/connection/moduleport.h"

class QWidget;

namespace pemro {

// Takes the module for a window's exchange. When somebody else has it (a call whose window is hidden, a
// transfer), a warning box says who, at once, and the hold comes back empty: the window gives up instead
// of freezing the program until the other one is done.
[[nodiscard]] ModulePort::Hold HoldForWindow(ModulePort& port, std::string who, QWidget* parent);

// For a command made of several exchanges that each hold the module on their own: true when none of them
// would be refused now; else the box says who has the module, once for the whole command.
[[nodiscard]] bool ModuleFreeForWindow(ModulePort& port, QWidget* parent);

} // namespace pemro
