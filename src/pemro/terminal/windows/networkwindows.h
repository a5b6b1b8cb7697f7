#pragma once

#include <memory>

// The windows the terminal opens for the network (the network analyzer, the band selection window). They
// live in a higher folder (network/), so the terminal sees them only through this interface and main.cpp
// installs them.
namespace pemro {

class CCustomDlg;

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

} // namespace pemro
