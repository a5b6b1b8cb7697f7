#pragma once

#include "pemro/network/analyzerstate.h"

namespace pemro {
class CCustomDlg;
class IMainWindowHost;
} // namespace pemro

namespace pemro::network {

// What the analyzer's window and pages work with: the terminal that opened it (its owner and output), the
// main window (the link, asked for the channel at each use; the identity values; the model text) and the
// state kept for the run.
struct AnalyzerContext {
    CCustomDlg& terminal;
    IMainWindowHost& host;
    NetworkAnalyzerState& state;
};

} // namespace pemro::network
