#pragma once

#include <array>
#include <memory>

#include "pemro/network/consumeactions.h"

class QWidget;

namespace pemro {
class IMainWindowHost;
}

// How the consumption window and its action tab reach each other: they are built apart, so each sees the
// other only through these interfaces.
namespace pemro::network {

// The consumption window as its pages reach it.
class IConsumeWindow {
public:
    virtual ~IConsumeWindow() = default;
    // The main window: the module's port (a hold gives the channel), the terminal's output, the settings.
    virtual IMainWindowHost& Host() = 0;
    // The owner of the pages' message boxes.
    virtual QWidget* WindowWidget() = 0;
    // 1 supported, 0 not, -2 channel not open: the last support probe.
    [[nodiscard]] virtual int SupportResult() const = 0;
    // The module answered AT#IPCONSUMECFG? with OK during the probe.
    [[nodiscard]] virtual int IpSettingsSupported() const = 0;
    // The tab dialogs show records only while this is 1.
    [[nodiscard]] virtual int RecordsLoaded() const = 0;
    virtual void SetRecordsLoaded(int loaded) = 0;
};

// The "   Actions  " tab.
class IConsumeActionsTab {
public:
    virtual ~IConsumeActionsTab() = default;
    virtual QWidget* Widget() = 0;
    // After a successful action read: the tab's own copy of the five records (ActionsForTab gives them the
    // window's IP settings), then ShowFirstAction.
    virtual void SetActions(const std::array<ConsumeAction, 5>& actions) = 0;
    // The window's Actions tab became active: "Action 1" is selected and its record shown (while the
    // records are loaded).
    virtual void ShowFirstAction() = 0;
    // The status read sets the TCP controls from the IP-settings support flag.
    virtual void SetTcpControls(bool on) = 0;
};

std::unique_ptr<IConsumeActionsTab> MakeActionsTab(IConsumeWindow& window, QWidget* parent);

} // namespace pemro::network
