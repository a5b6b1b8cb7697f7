#pragma once

#include <functional>
#include <memory>

#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/windows/terminalwidgets.h"

// The windows the terminal opens for the network (the network analyzer, the band selection window). They
// live in a higher folder (network/), so the terminal sees them only through this interface and main.cpp
// installs the factory that makes them.
namespace pemro {

class ITerminalNetworkWindows {
public:
    virtual ~ITerminalNetworkWindows() = default;
    // The Network Analyzer command once its guards have passed (sequencing, connection, brand, model): does
    // nothing while an analyzer is open, else opens one and disables the terminal and the main window.
    virtual void OpenNetworkAnalyzer() = 0;
    [[nodiscard]] virtual bool AnalyzerOpen() const = 0;
    // The Band Selection command after its range query: does nothing while one is open, else opens the
    // window and disables the terminal and the main window.
    virtual void OpenBandSelection() = 0;
    [[nodiscard]] virtual bool BandSelectionOpen() const = 0;
    // The terminal is going: open windows are closed first.
    virtual void Shutdown() {}
};

// Called once, after the interpreter is made. Null: no network windows (the analyzer refuses).
using TerminalNetworkFactory =
    std::function<std::unique_ptr<ITerminalNetworkWindows>(ITerminalHost&, ITerminalWidgets&)>;

} // namespace pemro
