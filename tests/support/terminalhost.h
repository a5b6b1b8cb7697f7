/*
 * Runs a terminal window and a module link against each other without the real main window. The
 * factory builds the window with this host as its main window; the window's connect and disconnect
 * requests go on to the link, and the link's button and state changes come back through the host
 * to the window. Requests such as closing the program or reflashing are only counted, so a test
 * reads the outcome from the public fields.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakeftdi.h"
#include "hoz/support/variant.h"
#include "pemro/connection/connectview.h"
#include "pemro/connection/ftdilist.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/connection/windows/featurewindows.h"

// The main window as a feature window reaches it, for tests of the AT terminal: the settings, a real
// module link with its receive thread, recorded message boxes and the calls the window makes back. It owns
// the terminal it makes, and stops the link before the terminal goes.
namespace testsupport {

class TerminalHost final : public pemro::IMainWindowHost,
                           public pemro::IConnectionView,
                           public pemro::INotice {
public:
    using Factory = std::unique_ptr<pemro::ITerminalWindow> (*)(pemro::IMainWindowHost&);
    using FactoryFunction = std::function<std::unique_ptr<pemro::ITerminalWindow>(pemro::IMainWindowHost&)>;

    // Lets a test pass a plain function, which is wrapped and handed to the constructor below.
    explicit TerminalHost(Factory factory) : TerminalHost(FactoryFunction(factory)) {}
    explicit TerminalHost(const FactoryFunction& factory)
    {
        // Set before the factory runs, so the window is built under the Pemro variant; the
        // destructor sets Yub.
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        // The fields with initializers are ready here, but terminal and link are still null. A
        // window may take Settings, Notice or Port while it is being built, yet a call that goes
        // through terminal or link, such as ShowPortPane or Connect, has to wait until both are
        // set.
        terminal = factory(*this);
        // The sink is in place before the link exists, so nothing received over a connection finds
        // the port without one.
        port_->SetReceiveSink(&terminal->ReceiveSink());
        link = std::make_unique<pemro::CModuleLink>(pemro::CModuleLink::Parts{
            .settings = settings,
            .view = *this,
            .notice = *this,
            .terminal = terminal->Output(),
            .ftdi = ftdi,
            .port = *port_,
        });
    }
    ~TerminalHost() override
    {
        // The port was given a pointer to the terminal's sink, so it goes before the terminal.
        // Left to themselves the fields would go in reverse order of declaration, which destroys
        // port_ after terminal.
        link.reset();
        port_.reset();
        terminal.reset();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    // IMainWindowHost
    QWidget* MainWidget() override { return nullptr; }
    pemro::SettingsRecord& Settings() override { return settings; }
    pemro::INotice& Notice() override { return *this; }
    pemro::ModulePort& Port() override { return *port_; }
    void DockFeatureWindow(QWidget*, pemro::FeatureSlot slot, pemro::DockTrigger trigger) override
    {
        // The widget is dropped; the slot and trigger are kept in call order.
        docks.emplace_back(slot, trigger);
    }
    void FeatureWindowClosed(pemro::FeatureSlot slot) override { closed.push_back(slot); }
    bool KeepTerminal() const override { return keepTerminal; }
    void SetKeepTerminal(bool on) override { keepTerminal = on; }
    const std::string& ServerPort() const override { return serverPort; }
    pemro::ConnectResult Connect() override
    {
        // Counted before the link tries, so a failed attempt counts too.
        ++connects;
        return link->Connect();
    }
    pemro::DisconnectOutcome Disconnect() override
    {
        ++disconnects;
        return link->Disconnect();
    }
    void OpenConnectionProperties() override { ++propertiesOpened; }
    void ShowPortPane(const std::string& port) override { terminal->ShowPortPane(port); }
    void ShowSpeedPane(const std::string& speed) override { terminal->ShowSpeedPane(speed); }
    void OnShowTerminal() override {}
    void ReflashModule() override { ++reflashes; }
    void OpenUserGuide() override { ++userGuides; }
    void CloseProgram() override { ++closes; }
    void SetTerminalCustomOnly(int state) override { customOnly = state; }
    pemro::ITerminalOutput& TerminalOutput() override { return terminal->Output(); }
    pemro::PreferredStorages& SavedStorages() override { return storages; }

    // IConnectionView: what the main window forwards to the terminal.
    void SetWaitCursor(bool) override {}
    void SetConnectionButtons(const pemro::ConnectionButtons& buttons) override
    {
        terminal->SetConnectionButtons(buttons);
    }
    void WriteIdentityLabels(const pemro::LabelTexts&, bool) override {}
    void ClearIdentityLabels() override {}
    void SetConnectedState(const pemro::ConnectedState& state) override
    {
        terminal->SetConnectedState(state);
    }
    pemro::PreferredStorages StoragesToGiveBack() const override { return {}; }
    // Goes through the public method below, which a test can also call directly.
    void DisconnectAsked() override { KillUrcSlotTimers(); }
    void KillUrcSlotTimers() { terminal->KillUrcSlotTimers(); }
    bool AutorunSequenceEnabled() const override { return false; }
    void EnableAutorunSequence() override {}
    void PostAutorunSequence(bool) override {}

    // INotice: recorded instead of shown.
    void Show(const std::string& text, pemro::NoticeIcon) override { notices.push_back(text); }

    FakeFtdi ftdi; // no FTDI devices here
    pemro::SettingsRecord settings;
    pemro::PreferredStorages storages;
    // Declared ahead of flags and receiver, whose initializers reach through it. Both references
    // are dead once the destructor resets the port.
    std::unique_ptr<pemro::ModulePort> port_ = std::make_unique<pemro::ModulePort>();
    pemro::ReceiveFlags& flags = port_->Flags();
    pemro::CThreadEx1& receiver = port_->Receiver();
    std::unique_ptr<pemro::ITerminalWindow> terminal;
    std::unique_ptr<pemro::CModuleLink> link;

    // Texts in the order they were shown; the icon is not kept.
    std::vector<std::string> notices;
    std::vector<pemro::FeatureSlot> closed;
    std::vector<std::pair<pemro::FeatureSlot, pemro::DockTrigger>> docks;
    std::string serverPort;
    bool keepTerminal = false;
    int connects = 0;
    int disconnects = 0;
    int propertiesOpened = 0;
    int reflashes = 0;
    int userGuides = 0;
    int closes = 0;
    int customOnly = -1; // the terminal's Custom Only as last handed over; -1: never
};

} // namespace testsupport
