#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pemro/script/interpreter.h"
#include "pemro/script/scripthost.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/windows/terminalscript.h"
#include "pemro/terminal/windows/terminalwidgets.h"

// The interpreter in the windows: what it asks of its host, carried out on the terminal, the main window
// behind it and the terminal's command tree.
namespace pemro {
class CommandTreePanel;
} // namespace pemro

namespace pemro::script {

class ScriptHostAdapter final : public IScriptHost {
public:
    ScriptHostAdapter(ITerminalHost& terminal, ITerminalWidgets& widgets, CommandTreePanel& tree);
    ~ScriptHostAdapter() override;
    ScriptHostAdapter(const ScriptHostAdapter&) = delete;
    ScriptHostAdapter& operator=(const ScriptHostAdapter&) = delete;

    // output
    void AppendOutput(const std::string& text) override;
    void ClearOutputViews() override;
    void ShowWarning(const std::string& text) override;
    void SetWaitCursor(bool on) override;

    // edits and Send/Execute
    void SetCommandEditText(const std::string& text) override;
    void FocusCommandEdit() override;
    void SetHexEditText(const std::string& text) override;
    void TypeHexCharacter(char character) override;
    void PostSendExecute(const std::string& text, SendOrigin origin) override;
    void PostSendExecuteClick(SendOrigin origin) override;
    void DisableSendExecute() override;
    void RaiseCommentFlag() override;
    void HoldRuns(int milliseconds) override;

    // posted commands
    void PostScriptCommand(ScriptCommand command) override;
    void PostWaitCommand(ScriptCommand command, const std::string& text, SendOrigin origin) override;
    void PostMainWindowCommand(int id) override;
    void PostTreeCommand(int id, SendOrigin origin) override;
    void SetTerminalTimer(int id, int milliseconds) override;

    // main window
    [[nodiscard]] bool Connected() const override;
    SettingsRecord& Settings() override;
    void ShowPortPane(const std::string& port) override;
    void ShowSpeedPane(const std::string& speed) override;
    void SetShowAllAtCommands(bool on) override;
    void SetKeepTerminal(bool on) override;
    void CloseTerminal() override;
    void Disconnect() override;
    void ExitProgram() override;
    [[nodiscard]] bool CloseAfterAutorun() const override;
    void ClearCloseAfterAutorun() override;
    void ShowComPorts() override;

    // terminal controls
    [[nodiscard]] bool ViewBoxChecked(ViewBox box) const override;
    void SetViewBox(ViewBox box, bool checked) override;
    void StartLogging() override;
    [[nodiscard]] std::string CharDelayText() const override;
    void SetCharDelayText(const std::string& text, bool applyNow) override;
    void StopLoopButton() override;
    void EnableStopLoop(bool on) override;
    void DriveLine(ModemLine line, bool high) override;

    // the program
    [[nodiscard]] std::filesystem::path DataFolder() const override;
    [[nodiscard]] std::filesystem::path TransferFolder() const override;
    [[nodiscard]] std::string MainViewText() const override;
    [[nodiscard]] std::string HexViewText() const override;
    std::string SpawnProgram(const std::vector<std::string>& argv) override;
    void RestartAfterExit() override;
    void FileError(const std::filesystem::path& path, const std::string& why) override;
    [[nodiscard]] bool ControlInterfaceMayRunProgramCommands() const override;

private:
    ITerminalHost& terminal_;
    // Owner of the boxes, and the context of what is posted.
    QWidget& window_;
    CommandTreePanel& tree_;
    int waitCursors_ = 0;
};

// The check box a script switches, by the terminal's control identifier.
[[nodiscard]] int ViewBoxControl(ViewBox box);

// A terminal's interpreter with its host: installed as the keyword stage and the result-value source of
// the terminal's Send/Execute while it lives.
class TerminalScript final : public ITerminalScript {
public:
    TerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets, CommandTreePanel& tree);
    ~TerminalScript() override;
    TerminalScript(const TerminalScript&) = delete;
    TerminalScript& operator=(const TerminalScript&) = delete;

    void OnPostedCommand(ScriptCommand command) override;
    void OnPostedWait(ScriptCommand command, const std::string& text, SendOrigin origin) override;
    void FireLineEvent(StatusLine line, int state) override;
    void SetSequenceErrors(int count) override;

    ScriptInterpreter& Interpreter() { return interpreter_; }
    ScriptHostAdapter& Host() { return host_; }

private:
    ITerminalHost& terminal_;
    ScriptHostAdapter host_;
    ScriptInterpreter interpreter_;
};

// The factory main.cpp installs in the terminal's command tree panel.
std::unique_ptr<ITerminalScript> MakeTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                                    CommandTreePanel& tree);

} // namespace pemro::script
