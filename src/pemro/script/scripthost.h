#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/terminalcommands.h"
#include "pemro/terminal/transfers.h"

class CChannel;

// What the script interpreter needs of the windows around it. The terminal window, the main window and
// the command tree live in lower folders; main.cpp installs an adapter that implements these over them,
// and the tests install recorders. Everything runs on the GUI thread.
namespace pemro {
struct SettingsRecord;
}

namespace pemro::script {

// The display check boxes a script switches, each with its handler.
enum class ViewBox : std::uint8_t { HexView, TimeStamp, LocalEcho, LocEchoTs, TextVsHex };

// The two output lines a script drives, and the four whose changes run script actions.
enum class ModemLine : std::uint8_t { Dtr, Rts, Cts, Ri };

class IScriptHost {
public:
    virtual ~IScriptHost() = default;

    // ---- output ----
    // The output writer: output view, hex view and log.
    virtual void AppendOutput(const std::string& text) = 0;
    // Both views emptied; the log is not touched.
    virtual void ClearOutputViews() = 0;
    // A box with the exclamation icon, an OK button and the application's name as its title.
    virtual void ShowWarning(const std::string& text) = 0;
    // The framework's wait cursor, shown for a command's work.
    virtual void SetWaitCursor(bool on) = 0;

    // ---- edits and Send/Execute ----
    virtual void SetCommandEditText(const std::string& text) = 0;
    virtual void FocusCommandEdit() = 0;
    virtual void SetHexEditText(const std::string& text) = 0;
    // One character typed into the hex edit, as the user would type it.
    virtual void TypeHexCharacter(char character) = 0;
    // A continuation: the text goes into the command edit and Send/Execute runs it after the current run.
    virtual void PostSendExecute(const std::string& text, SendOrigin origin) = 0;
    // A posted click of Send/Execute: runs what the edits hold when it is handled.
    virtual void PostSendExecuteClick(SendOrigin origin) = 0;
    // The console enabled Send/Execute for one click while no module is connected: disabled again.
    virtual void DisableSendExecute() = 0;
    // CommentRunFlag: the output writer logs this run's lines as comments and nothing is transmitted.
    virtual void RaiseCommentFlag() = 0;
    // A script sleep: every Send/Execute run and sequencer step that comes in the next `milliseconds`
    // waits, in order, until the time has passed; the windows stay responsive meanwhile.
    virtual void HoldRuns(int milliseconds) = 0;

    // ---- posted commands ----
    // To the interpreter itself, through the terminal window (its stopwatch).
    virtual void PostScriptCommand(ScriptCommand command) = 0;
    // A waiting command, carrying the text and origin of the run that posted it: whatever runs before it
    // arrives cannot change what it waits for. (Nothing reads m_strCommandText again.)
    virtual void PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin) = 0;
    virtual void PostMainWindowCommand(int id) = 0;
    // With the origin of the run that posts it: a sequence it starts keeps that origin's rules.
    virtual void PostTreeCommand(int id, SendOrigin origin) = 0;
    // A one-shot timer of the terminal window (IDT_SLEEP_AND_RUN_SEQ clicks Send/Execute when it fires).
    virtual void SetTerminalTimer(int id, int milliseconds) = 0;

    // ---- main window ----
    [[nodiscard]] virtual bool Connected() const = 0;
    virtual SettingsRecord& Settings() = 0;
    virtual void ShowPortPane(const std::string& port) = 0;
    virtual void ShowSpeedPane(const std::string& speed) = 0;
    // The option that makes the feature windows copy their AT exchanges into the terminal.
    virtual void SetShowAllAtCommands(bool on) = 0;
    // The option that keeps the terminal shown when another feature window comes forward.
    virtual void SetKeepTerminal(bool on) = 0;
    // Posted WM_CLOSE: the terminal hides itself.
    virtual void CloseTerminal() = 0;
    virtual void Disconnect() = 0;
    // A posted click of the main window's Exit button: the program closes after this run.
    virtual void ExitProgram() = 0;
    // Set when the program was started with CONNECT_AUTORUN_SEQ_AND_CLOSE.
    [[nodiscard]] virtual bool CloseAfterAutorun() const = 0;
    virtual void ClearCloseAfterAutorun() = 0;
    virtual void ShowComPorts() = 0;

    // ---- terminal controls ----
    [[nodiscard]] virtual bool ViewBoxChecked(ViewBox box) const = 0;
    // Checks or unchecks the box and runs its handler.
    virtual void SetViewBox(ViewBox box, bool checked) = 0;
    // Logging on (the Logging command when it is off) and the toolbar button shown checked and pressed.
    // Stopping comes after the run's own line was logged (SendRun::StopLoggingPending).
    virtual void StartLogging() = 0;
    [[nodiscard]] virtual std::string CharDelayText() const = 0;
    // The Char Delay edit's text; with applyNow the delay in force follows at once.
    virtual void SetCharDelayText(const std::string& text, bool applyNow) = 0;
    // The Stop Loop button's action, and its enabled state.
    virtual void StopLoopButton() = 0;
    virtual void EnableStopLoop(bool on) = 0;

    // ---- modem lines (the raise and drop operations of the script waits) ----
    // Raises (high) or drops the line when flow control is manual and a channel is open, and only when it
    // is in the other state; shows its icon.
    virtual void DriveLine(ModemLine line, bool high) = 0;

    // ---- the program ----
    // The per-user data folder ("C:\MyProgramData\Vorel\RUVO\DATA\").
    [[nodiscard]] virtual std::filesystem::path DataFolder() const = 0;
    // The per-user transfer folder ("C:\temp\"), created private; empty when it cannot be had.
    [[nodiscard]] virtual std::filesystem::path TransferFolder() const = 0;
    // The whole text of each view as a restart keeps it.
    [[nodiscard]] virtual std::string MainViewText() const = 0;
    [[nodiscard]] virtual std::string HexViewText() const = 0;
    // Starts the program again with this argument vector (argv[0] first), never through a shell. Returns
    // the system's text when it failed, else empty.
    virtual std::string SpawnProgram(const std::vector<std::string>& argv) = 0;
    // Re-executes the program ("/proc/self/exe") once the main window has closed with its settings saved.
    virtual void RestartAfterExit() = 0;
    // The file-error box for a file that could not be written.
    virtual void FileError(const std::filesystem::path& path, const std::string& why) = 0;
    // The control interface may run commands that start processes, restart or end the program, replace
    // command files or take PC paths (a setting, off by default).
    [[nodiscard]] virtual bool ControlInterfaceMayRunProgramCommands() const = 0;
};

// Transfers between the PC and the module's file system; built with the control interface. Without them
// the commands say that the transfer is not available.
using ITransferOperations = ITerminalTransfers;

// The waiting commands and the module exchanges of the script waits, posted by their identifiers or
// called at once. Installed by the script waits; without them posted waits do nothing.
class IScriptWaits {
public:
    virtual ~IScriptWaits() = default;
    // A posted ID_VH_* command with the text and origin of the run that posted it; false when it is not
    // one of the waits. Follow-up actions keep the origin.
    virtual bool OnPostedCommand(ScriptCommand command, const std::string& commandText,
                                 SendOrigin origin) = 0;
    virtual void DtrLowDtrHigh(bool force) = 0;
    virtual void VhBndGetLteBands(const std::string& commandText) = 0;
    virtual void VhBndSetLteBands(const std::string& commandText) = 0;
};

} // namespace pemro::script
