#pragma once

#include <optional>
#include <string>

#include "pemro/connection/connectionstate.h"
#include "pemro/connection/links.h"
#include "pemro/connection/maincommand.h"

class QWidget;

// The program as the terminal and its plug-ins (interpreter, control interface, network windows) reach it:
// the main window implements it, and they get nothing else of that window. GUI thread only.
namespace pemro {

struct SettingsRecord;

// What the external control interface reads of the properties window's "Server" page.
struct ServerPageTexts {
    std::string firstPort;
    std::string secondPort;
    std::string pipeName;
};

class IProgramHost {
public:
    virtual ~IProgramHost() = default;

    // The main window, which a window working on the module disables while it is open; null without one.
    virtual QWidget* MainWidget() = 0;
    virtual SettingsRecord& Settings() = 0;
    virtual INotice& Notice() = 0;

    // Connect and Disconnect as the main window's buttons run them; every window follows the connected
    // state on the way, and the caller gets what it came to.
    virtual ConnectResult Connect() = 0;
    virtual DisconnectOutcome Disconnect() = 0;

    // Set and cleared by script commands: while set, opening another window does not hide the terminal.
    virtual bool KeepTerminal() const = 0;
    virtual void SetKeepTerminal(bool on) = 0;
    // While 1 the phone, SMS, call and network windows copy their AT exchanges into the terminal. 0 at
    // start, not kept.
    virtual int ShowAllAtCommands() const { return 0; }
    virtual void SetShowAllAtCommands(int /*on*/) {}
    // Raised when the program was started with CONNECT_AUTORUN_SEQ_AND_CLOSE.
    virtual bool CloseAfterAutorun() const { return false; }
    virtual void ClearCloseAfterAutorun() {}

    // The server port of this run (command line), empty when none.
    virtual const std::string& ServerPort() const = 0;
    // The "Server" page's texts once the properties window has been made; nullopt before.
    virtual std::optional<ServerPageTexts> ServerPage() const { return std::nullopt; }
    // The pipe could not be made: the page's pipe name (and its copy) is emptied.
    virtual void ClearServerPipeName() {}

    // A posted click of the Exit button.
    virtual void ExitProgram() {}
    // Once the program has closed with its settings saved, it starts again.
    virtual void RestartAfterExit() {}
    // A main-window command posted to the module link.
    virtual void PostCommand(MainCommand /*command*/) {}
    // A command number as a script posts it; a number that names no command is dropped.
    void PostCommand(int number)
    {
        if (const std::optional<MainCommand> command = MainCommandFrom(number))
            PostCommand(*command);
    }
};

} // namespace pemro
