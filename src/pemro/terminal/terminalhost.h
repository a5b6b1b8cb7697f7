#pragma once

#include <string>

#include "pemro/connection/programhost.h"
#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalcommands.h"

// The terminal as its plug-ins reach it: the interpreter with its waits, the control interface with the
// transfers, the network windows. They live in higher folders and main.cpp installs them; the terminal
// hands itself over as these interfaces, never as its window, and hands on the program as its narrow
// interface, never the main window. GUI thread only, except Program().
namespace pemro {

class ModulePort;
class ITerminalTransfers;
struct ConsoleFlags;
struct ScriptVariables;

// Send/Execute's runs, the posted commands and the terminal's timers.
class ITerminalRuns {
public:
    virtual ~ITerminalRuns() = default;

    // A request that names Send/Execute's command directly: the command edit shows its text and it runs
    // whatever state the button is in, behind a hold like any other run. Its hooks are told when it
    // actually runs and when it has returned.
    virtual void SubmitSendExecute(SendRequest request) = 0;
    // A posted click of Send/Execute for `text`: the command edit shows it and it runs as a posted
    // click does (waiting for the window while another window has it disabled).
    virtual void PostRun(std::string text, SendOrigin origin) = 0;
    // A posted click of Send/Execute: runs what the command edit holds then, when the button is enabled.
    virtual void PostSendExecuteClick(SendOrigin origin) = 0;
    // A script sleep: every run that arrives in the next `milliseconds` is held and released in order.
    virtual void HoldRuns(int milliseconds) = 0;
    // m_bPick: the next run is a line picked from the output view.
    virtual void SetPickFlag(bool on) = 0;
    // An Ins button is sending its control character.
    [[nodiscard]] virtual bool SendingControlChar() const = 0;
    // The sequence timer exists: a sequence or a loop runs.
    [[nodiscard]] virtual bool Sequencing() const = 0;

    // The terminal's timers by identifier (timers.h); each expiry reaches its owner.
    virtual void SetTerminalTimer(int id, int milliseconds) = 0;
    virtual void KillTerminalTimer(int id) = 0;

    // Posted to the terminal's own handler (or its control interface's).
    virtual void PostTerminalCommand(TerminalCommand command) = 0;
    // Posted to the interpreter, through the terminal; nothing without one.
    virtual void PostScriptCommand(ScriptCommand command) = 0;
    // The same for a waiting command, which carries the text and origin of the run that posted it.
    virtual void PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin) = 0;
};

// The output view, the hex view and the log.
class ITerminalText {
public:
    virtual ~ITerminalText() = default;

    // Received text through the output writer: views, hex view and log.
    virtual void AppendOutput(const std::string& text) = 0;
    // A wait's local echo: main view only, in the echo's colours.
    virtual void AppendLocalEcho(const std::string& text) = 0;
    // Both views emptied; the log keeps what it has.
    virtual void ClearOutputViews() = 0;
    // The writer keeps what comes next out of the views (a comment line is running).
    virtual void RaiseCommentFlag() = 0;
    // The writer keeps local echoes out now: a comment or a command's own output is running.
    [[nodiscard]] virtual bool EchoSuppressed() const = 0;
    // The views' texts, a lone CR ending each line.
    [[nodiscard]] virtual std::string MainViewText() const = 0;
    [[nodiscard]] virtual std::string HexViewText() const = 0;
    // One line into the log, stamped with the time of day.
    virtual void WriteLogLine(const std::string& text) = 0;
};

// What the interpreter and the control interface do with the terminal's controls, as a user would.
class ITerminalActions {
public:
    virtual ~ITerminalActions() = default;

    // The command edit (and so the command text), the hex edit and the focus.
    virtual void SetCommandEditText(const std::string& text) = 0;
    virtual void SetHexEditText(const std::string& text) = 0;
    virtual void FocusCommandEdit() = 0;
    // One character typed into the hex edit.
    virtual void TypeHexCharacter(char character) = 0;
    // Command edit and command text emptied; the hex edit keeps its text.
    virtual void ClearCommandEdit() = 0;
    // Command edit, command text, hex edit and hex text emptied.
    virtual void ClearCommandAndHexEdits() = 0;
    virtual void DisableSendExecute() = 0;

    // Check box 1360, 1361, 1362, 1363 or 1369 (terminal_ids) set and its handler run.
    virtual void SetViewBox(int checkId, bool checked) = 0;
    [[nodiscard]] virtual bool ViewBoxChecked(int checkId) const = 0;
    // Logging on (only when it is off) and the Logging button checked.
    virtual void StartLogging() = 0;
    [[nodiscard]] virtual std::string CharDelayText() const = 0;
    // The Char Delay edit's text; with applyNow a valid value is the delay in force at once.
    virtual void SetCharDelayText(const std::string& text, bool applyNow) = 0;
    // Stop Loop pressed.
    virtual void OnStopLoop() = 0;
    virtual void EnableStopLoop(bool on) = 0;
    // DTR or RTS raised (only when low) or dropped (only when high), with its icon, when flow control is
    // manual and a channel is open; a line whose state cannot be read is left alone.
    virtual void DriveLine(StatusLine line, bool high) = 0;

    // Status bar panes: the port, the speed, and the servers' text with their running or stopped icon.
    virtual void ShowPortPane(const std::string& port) = 0;
    virtual void ShowSpeedPane(const std::string& speed) = 0;
    virtual void SetServerPane(const std::string& text) = 0;
    virtual void SetServerStatusIcon(bool running) = 0;
    // Start Server enabled and Stop Server disabled, or the other way round.
    virtual void EnableServerCommands(bool startEnabled) = 0;
    // The box listing the serial ports.
    virtual void ShowComPorts() = 0;
};

// Everything a plug-in is handed: the three sides above and the parts the terminal owns.
class ITerminalHost : public ITerminalRuns, public ITerminalText, public ITerminalActions {
public:
    // The program behind the terminal: settings, notices, Connect and Disconnect, exit and restart, the
    // main window's posted commands and flags. It only hands the reference out, so any thread may ask.
    virtual IProgramHost& Program() = 0;
    // The module's one owner: holds, exchanges, the modem lines and whether there is a link.
    virtual ModulePort& Port() = 0;
    virtual SendExecute& Sender() = 0;
    virtual ScriptVariables& Variables() = 0;
    virtual ConsoleFlags& Console() = 0;
    // The control interface's transfers; null without one.
    virtual ITerminalTransfers* Transfers() = 0;
    // The count VH##GET_SEQ_ERRORS reports, set from outside (a control request that could not run);
    // nothing without an interpreter.
    virtual void SetSequenceErrors(int count) = 0;
    // The Band Selection window opened (nothing while one is open); false when the terminal has no
    // network windows.
    virtual bool OpenBandWindow() = 0;
};

} // namespace pemro
