#pragma once

#include <memory>

#include "pemro/terminal/windows/treepanel.h"

namespace pemro {

// Makes the command tree for the terminal window; main.cpp installs it as the terminal's tree factory.
std::unique_ptr<ITreePanel> MakeCommandTreePanel(ITreePanelHost& host);

} // namespace pemro
