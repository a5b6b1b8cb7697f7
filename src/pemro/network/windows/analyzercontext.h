#pragma once

#include "pemro/network/analyzerstate.h"
#include "pemro/terminal/terminalhost.h"

class QWidget;

namespace pemro {
class IMainWindowHost;
} // namespace pemro

namespace pemro::network {

// What the analyzer's window and pages work with: the terminal that opened it (its window and output), the
// main window (the link, asked for the channel at each use; the identity values; the model text) and the
// state kept for the run.
struct AnalyzerContext {
    QWidget& terminal;
    ITerminalText& output;
    IMainWindowHost& host;
    NetworkAnalyzerState& state;
};

} // namespace pemro::network
