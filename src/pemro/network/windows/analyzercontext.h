#pragma once

#include "pemro/connection/moduleport.h"
#include "pemro/network/analyzerstate.h"
#include "pemro/terminal/terminalhost.h"

class QWidget;

namespace pemro::network {

// What the analyzer's window and pages work with: the terminal that opened it (its window and output), the
// module's port (the holds that give the channel, the identity values, the model text), the main window
// (disabled while the analyzer is open) and the state kept for the run.
struct AnalyzerContext {
    QWidget& terminal;
    ITerminalText& output;
    ModulePort& port;
    IProgramHost& host;
    NetworkAnalyzerState& state;

    // A module is connected and its port is still there.
    [[nodiscard]] bool Linked() const { return port.Connected() && !port.Lost(); }
};

} // namespace pemro::network
