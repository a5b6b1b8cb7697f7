#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pemro/terminal/terminalcommands.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/transfers.h"
#include "pemro/terminal/windows/terminalwidgets.h"

// The external control interface (pipe and TCP servers) and the file transfers as the terminal window
// holds them. They live in a higher folder (control/), so the terminal sees them only through this
// interface and main.cpp installs the factory that makes them.
namespace pemro {

class ITerminalControl {
public:
    virtual ~ITerminalControl() = default;
    // A toolbar or posted command it owns (Start/Stop Server, Transfer Data, Upload Kolvane binary file,
    // the download's progress window); false for any other.
    virtual bool OnCommand(TerminalCommand command) = 0;
    // A terminal timer fired (already killed): the servers' start and stop, the application launch.
    // False when it is none of its own.
    virtual bool OnTimer(int id) = 0;
    // A file was dropped on the application picture (1371) or the data picture (1372); only the first of
    // several is given.
    virtual void OnFileDropped(int target, const std::string& path, bool severalFiles) = 0;
    // The receive thread saw a final result code; on the GUI thread, after the text that held it.
    virtual void OnFinalResult() = 0;
    // A download capture ended (its file is closed); on the GUI thread.
    virtual void OnCaptureDone(bool timedOut, bool writeFailed) = 0;
    // Send/Execute handed bytes to the channel.
    virtual void OnTextTransmitted() = 0;
    [[nodiscard]] virtual bool ServersRunning() const = 0;
    virtual ITerminalTransfers& Transfers() = 0;
    // The window is going: servers stopped and their threads joined, transfers ended. Called before the
    // interpreter and the views go; nothing may call into the window afterwards.
    virtual void Shutdown() = 0;
};

// Called once, after the window's controls exist and before the interpreter is made. Null: no control
// interface (the commands are then ignored and transfers are not available).
using TerminalControlFactory =
    std::function<std::unique_ptr<ITerminalControl>(ITerminalHost&, ITerminalWidgets&)>;

} // namespace pemro
