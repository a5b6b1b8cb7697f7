/*
 * Opens the network analyzer and the band selection window for a terminal, at most one of each at
 * a time. A successful open keeps the window in a QPointer and disables the terminal's window and
 * the program's main window. The close callback empties the pointer, so a later open call works
 * again. Shutdown deletes whatever is still open.
 */
#include "pemro/network/windows/terminalnetwork.h"

#include "pemro/connection/programhost.h"
#include "pemro/network/windows/analyzer.h"
#include "pemro/network/windows/bandselection.h"

#include <QPointer>
#include <QWidget>

namespace pemro::network {

namespace {

class TerminalNetworkWindows final : public ITerminalNetworkWindows {
public:
    TerminalNetworkWindows(ITerminalHost& terminal, ITerminalWidgets& widgets)
        : terminal_(terminal), window_(widgets.WindowWidget()), context_{window_, terminal, terminal.Port(),
                                                                         terminal.Program(), state_}
    {
    }

    void OpenNetworkAnalyzer() override
    {
        if (analyzer_)
            return;
        analyzer_ = OpenNetworkAnalyzerWindow(context_, [this] { analyzer_ = nullptr; });
        // A null result means no window came up, so the owners are left usable.
        if (analyzer_)
            DisableOwners();
    }
    bool AnalyzerOpen() const override { return analyzer_ != nullptr; }

    void OpenBandSelection() override
    {
        if (bands_)
            return;
        bands_ = OpenBandSelectionWindow(window_, terminal_.Program(), [this] { bands_ = nullptr; });
        if (bands_)
            DisableOwners();
    }
    bool BandSelectionOpen() const override { return bands_ != nullptr; }

    void Shutdown() override
    {
        // The windows are the terminal's children; they go with it, and must not call back here.
        for (QPointer<QWidget>* window : {&analyzer_, &bands_}) {
            if (*window) {
                // The pointer is emptied before the delete, so AnalyzerOpen or BandSelectionOpen
                // already answers false while the widget is being destroyed.
                QWidget* w = *window;
                *window = nullptr;
                delete w;
            }
        }
    }

private:
    void DisableOwners()
    {
        window_.setEnabled(false);
        if (QWidget* main = terminal_.Program().MainWidget())
            main->setEnabled(false);
    }

    ITerminalHost& terminal_;
    QWidget& window_;
    NetworkAnalyzerState state_;
    // Must stay declared after window_ and state_: members are built in declaration order, and the
    // context is made from both.
    AnalyzerContext context_;
    QPointer<QWidget> analyzer_;
    QPointer<QWidget> bands_;
};

} // namespace

std::unique_ptr<ITerminalNetworkWindows> MakeTerminalNetworkWindows(ITerminalHost& terminal,
                                                                    ITerminalWidgets& widgets)
{
    return std::make_unique<TerminalNetworkWindows>(terminal, widgets);
}

} // namespace pemro::network
