#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pemro/connection/links.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/sendorigin.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalcommands.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/terminalsession.h"
#include "pemro/terminal/windows/networkwindows.h"
#include "pemro/terminal/windows/terminalcontrol.h"
#include "pemro/terminal/windows/terminalscript.h"
#include "pemro/terminal/windows/terminalwidgets.h"
#include "pemro/terminal/windows/treepanel.h"

// The terminal's plug-ins (command tree, interpreter, control interface, network windows), which the
// session owns, and the terminal as they see it: its runs, texts and controls, the module's port and the
// program. What touches a widget goes to the window's controls; the rest is the session's.
namespace pemro {

class ModulePort;

// The terminal window's controls as the plug-ins' host sets and reads them, beside what the session's view
// interface (ITerminalView) gives. The window only draws here.
class ITerminalControls {
public:
    virtual ~ITerminalControls() = default;

    // The command edit (1091); the view's ShowCommandText sets it.
    [[nodiscard]] virtual std::string CommandEditText() const = 0;
    // Command edit, then command text emptied; the hex edit keeps its text.
    virtual void ClearCommandEdit() = 0;
    // Command edit, command text, hex edit and hex text emptied.
    virtual void ClearCommandAndHexEdits() = 0;
    // Caret to the end of the command edit, the characters inserted there.
    virtual void InsertIntoCommandEdit(const std::string& characters) = 0;
    virtual void FocusCommandEdit() = 0;
    // The hex edit (1368) shows `text`, now or once it is shown (text mode).
    virtual void ShowHexEditText(const std::string& text) = 0;
    // One character typed into the hex edit.
    virtual void TypeHexCharacter(char character) = 0;
    virtual void EnableSendExecute(bool on) = 0;

    // Both views emptied.
    virtual void ClearViews() = 0;
    // The views' texts, a lone CR ending each line.
    [[nodiscard]] virtual std::string MainViewText() const = 0;
    [[nodiscard]] virtual std::string HexViewText() const = 0;

    // Check box 1360, 1361, 1362, 1363 or 1369 (terminal_ids) set and its handler run.
    virtual void SetViewBox(int checkId, bool checked) = 0;
    [[nodiscard]] virtual bool ViewBoxChecked(int checkId) const = 0;
    // The Logging button pressed as VH##START_LOGGING and VH##STOP_LOGGING press it: only when it is not
    // where `on` puts it already.
    virtual void SetLoggingButton(bool on) = 0;
    // The Char Delay edit and its spin.
    [[nodiscard]] virtual std::string CharDelayText() const = 0;
    virtual void ShowCharDelayText(const std::string& text) = 0;
    virtual void ShowCharDelaySpin(int milliseconds) = 0;
    virtual void EnableStopLoop(bool on) = 0;
    // Stop Loop pressed: the button greyed, the command text and edit emptied and the edit focused.
    virtual void ShowLoopStopped() = 0;

    // A status bar pane's text or icon (terminal_ids' panes).
    virtual void SetPaneText(int pane, const std::string& text) = 0;
    virtual void SetPaneIcon(int pane, LineIcon icon) = 0;
    // A button's or command's refusal, in its box.
    virtual void ShowRefusal(const Refusal& refusal) = 0;
};

// What the plug-ins' host is wired to besides the session.
struct PlugInWiring {
    IProgramHost& program;
    ModulePort& port;
    // The window: owner of the plug-ins' boxes and windows, and its controls.
    ITerminalWidgets& widgets;
    ITerminalControls& controls;
    // Runs `call` on the GUI thread later, never waiting for it; callable from any thread.
    std::function<void(std::function<void()>)> post;
    // The window's handler of its buttons and commands, for a command posted to the terminal.
    std::function<bool(TerminalCommand)> command;
};

class TerminalPlugIns final : public ITerminalHost,
                              public ITreePanelHost,
                              public ISendExecuteHost,
                              public ITerminalOutput,
                              public ITerminalMainWindow {
public:
    TerminalPlugIns(TerminalSession& session, const PlugInWiring& wiring);
    ~TerminalPlugIns() override;
    TerminalPlugIns(const TerminalPlugIns&) = delete;
    TerminalPlugIns& operator=(const TerminalPlugIns&) = delete;

    // The command tree panel, made while the window builds its controls; the window places its widget.
    // Null without a factory.
    ITreePanel* MakeTreePanel(const TreePanelFactory& factory);
    // The control interface, then the interpreter the panel makes (it takes the transfers from the
    // control interface), then the network windows; each only with its factory.
    void MakePlugIns(const TerminalControlFactory& control, const TerminalNetworkFactory& network);
    // The control servers stopped and joined, a transfer under way cut, the network windows closed.
    void Shutdown();
    // The plug-ins freed: the interpreter first (it works on the panel's tree and sequencer), the panel,
    // which calls back while it goes, last.
    void Release();

    [[nodiscard]] ITreePanel* TreePanel() const { return panel_.get(); }
    [[nodiscard]] ITerminalScript* Script() const { return script_.get(); }
    [[nodiscard]] ITerminalControl* ControlInterface() const { return control_.get(); }
    [[nodiscard]] ITerminalNetworkWindows* NetworkWindows() const { return network_.get(); }

    // The window's buttons and commands that reach a plug-in or a decision of the session.
    // The refusal of the button or command shown, if it has one now.
    [[nodiscard]] bool Refused(TerminalCommand command);
    // Ins <...>: unless refused, the characters go into the command edit; when connected and `send`,
    // Send/Execute runs once without local echo.
    void InsertCharacters(TerminalCommand command, const std::string& characters, bool send);
    void AddNewCommand();
    void DeleteItem();
    // Custom Only ticked or cleared: false when refused (the box goes back).
    [[nodiscard]] bool ChangeCustomOnly(bool ticked);
    // The tree saved and rebuilt for the new Custom Only.
    void CustomOnlyChanged();
    void OpenNetworkAnalyzer();
    void ShowBandSelection();
    void DeactivateStopwatch();
    // Start/Stop Server, Transfer Data, Upload, the download's progress: false without a control interface.
    bool ControlCommand(TerminalCommand command);
    void FileDropped(int target, const std::string& path, bool severalFiles);
    [[nodiscard]] bool ServersRunning() const;
    // A click on the DTR or RTS pane: the line flips while connected.
    void TogglePaneLine(StatusLine line);
    // The modem lines read once: the panes' icons drawn, line events handed to the interpreter.
    void RefreshLineStatus();
    // The receive thread saw URC slot `slot` (0..11); on the GUI thread.
    void UrcSlotSeen(int slot, const std::string& text);
    // Disconnect: the session's and the interpreter's URC slot timers stop.
    void KillUrcSlotTimers();
    void RebuildCommandTree();
    // A display check box (1360, 1361, 1362, 1363 or 1369) clicked: the option, and the setting it keeps.
    void DisplayBoxClicked(int checkId, bool ticked);
    // The display options from the settings record; the window then ticks its boxes as they say.
    void ApplyDisplaySettings(const SettingsRecord& settings);
    // The Char Delay edit lost the focus: a valid value is the delay in force, else the range is told.
    void CharDelayEdited();
    // The Char Delay spin moved: the delay in force, and the edit shows it.
    void CharDelaySpun(int position);
    // Nothing is arriving: no link, or the module has been quiet for a while.
    [[nodiscard]] bool ReceiveIdle() const;
    // A terminal command or, failing that, the interpreter's, by its number as it arrives from outside.
    void PostCommandNumber(int id);
    // A click of Send/Execute posted for `origin`: the user's clicks the button, another's runs the
    // command edit's text under its rules.
    void PostSendExecuteButtonClick(SendOrigin origin);
    // Send/Execute for a posted run; enableSendExecute enables that button first.
    void PostSendExecute(std::string text, SendOrigin origin, bool enableSendExecute);

    // ITerminalRuns
    void SubmitSendExecute(SendRequest request) override;
    void PostRun(std::string text, SendOrigin origin) override;
    void PostSendExecuteClick(SendOrigin origin) override;
    void HoldRuns(int milliseconds) override;
    void SetPickFlag(bool on) override;
    [[nodiscard]] bool SendingControlChar() const override;
    [[nodiscard]] bool Sequencing() const override;
    void SetTerminalTimer(int id, int milliseconds) override;
    void KillTerminalTimer(int id) override;
    void PostTerminalCommand(TerminalCommand command) override;
    void PostScriptCommand(ScriptCommand command) override;
    void PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin) override;

    // ITerminalText, ITerminalOutput
    void AppendOutput(const std::string& text) override;
    void AppendLocalEcho(const std::string& text) override;
    void ClearOutputViews() override;
    void RaiseCommentFlag() override;
    [[nodiscard]] bool EchoSuppressed() const override;
    [[nodiscard]] std::string MainViewText() const override;
    [[nodiscard]] std::string HexViewText() const override;
    void WriteLogLine(const std::string& text) override;

    // ITerminalActions, and the edits of ISendExecuteHost
    void SetCommandEditText(const std::string& text) override;
    void SetHexEditText(const std::string& text) override;
    void FocusCommandEdit() override;
    void TypeHexCharacter(char character) override;
    void ClearCommandEdit() override;
    void ClearCommandAndHexEdits() override;
    void DisableSendExecute() override;
    void SetViewBox(int checkId, bool checked) override;
    [[nodiscard]] bool ViewBoxChecked(int checkId) const override;
    void StartLogging() override;
    [[nodiscard]] std::string CharDelayText() const override;
    void SetCharDelayText(const std::string& text, bool applyNow) override;
    void OnStopLoop() override;
    void EnableStopLoop(bool on) override;
    void DriveLine(StatusLine line, bool high) override;
    void ShowPortPane(const std::string& port) override;
    void ShowSpeedPane(const std::string& speed) override;
    void SetServerPane(const std::string& text) override;
    void SetServerStatusIcon(bool running) override;
    void EnableServerCommands(bool startEnabled) override;
    void ShowComPorts() override;

    // ITerminalHost
    IProgramHost& Program() override { return program_; }
    ModulePort& Port() override { return port_; }
    SendExecute& Sender() override;
    ScriptVariables& Variables() override;
    ConsoleFlags& Console() override;
    ITerminalTransfers* Transfers() override;
    void SetSequenceErrors(int count) override;
    bool OpenBandWindow() override;

    // ITreePanelHost
    QWidget* Window() override;
    SettingsRecord& Settings() override;
    [[nodiscard]] bool Connected() override;
    [[nodiscard]] bool CustomOnly() const override;
    void PostSendExecute(const std::string& text) override;
    void SendSequenceItem(const std::string& text, SendOrigin origin) override;
    void SequenceStopped() override;
    [[nodiscard]] bool WokSequencing() const override { return wokSequencing_; }
    void SetWokSequencing(bool on) override { wokSequencing_ = on; }
    [[nodiscard]] int HeldForMs() const override;

    // ISendExecuteHost
    [[nodiscard]] SendExecuteOptions Options() const override;
    [[nodiscard]] ReceivePrompt LastPrompt() const override;
    void HideModuleEcho(const std::string& text) override;
    void CommandSent(std::string_view bytes) override;
    [[nodiscard]] std::optional<int> Transmit(std::string_view bytes) override;
    void StopLogging() override;
    void TextTransmitted() override;

    // ITerminalMainWindow: the toolbar's deferred Connect and Disconnect.
    void Connect() override;
    void Disconnect() override;
    void Warn(const std::string& text) override;

private:
    // Stop Loop is enabled while a sequence runs.
    void UpdateStopLoop();
    // The line raised or dropped, and its pane's icon when the port moved it.
    void MoveLine(StatusLine line, LineMove move);

    TerminalSession& session_;
    IProgramHost& program_;
    ModulePort& port_;
    ITerminalWidgets& widgets_;
    ITerminalControls& controls_;
    std::function<void(std::function<void()>)> post_;
    std::function<bool(TerminalCommand)> command_;
    bool wokSequencing_ = false; // m_bWokSequencing

    std::unique_ptr<ITreePanel> panel_;
    std::unique_ptr<ITerminalScript> script_;
    std::unique_ptr<ITerminalControl> control_;
    std::unique_ptr<ITerminalNetworkWindows> network_;
};

} // namespace pemro
