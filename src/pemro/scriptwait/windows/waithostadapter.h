#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pemro/script/windows/scripthostadapter.h"
#include "pemro/scriptwait/waits.h"
#include "pemro/terminal/windows/terminalscript.h"

// The waiting script commands in the windows: what they ask of their host, carried out on the terminal,
// the main window behind it, the terminal's command tree and the interpreter that posts them.
namespace pemro {
class CommandTreePanel;
} // namespace pemro

namespace pemro::scriptwait {

class WaitHostAdapter final : public IWaitHost {
public:
    // scriptHost: the interpreter's own host, so both share one wait cursor count and one warning box.
    WaitHostAdapter(ITerminalHost& terminal, CommandTreePanel& tree, script::ScriptInterpreter& interpreter,
                    script::ScriptHostAdapter& scriptHost);

    // the link
    [[nodiscard]] bool Connected() const override;
    ModuleHolds& Holds() override;
    [[nodiscard]] std::optional<bool> ReadLine(ModemLine line) override;
    bool SetLine(ModemLine line, bool on) override;
    ReceiveFlags& Flags() override;
    platform::Clock& Clock() override;
    [[nodiscard]] LocalTime LocalNow() override;
    [[nodiscard]] ClockTime UtcNow() override;
    SettingsRecord& Settings() override;
    [[nodiscard]] std::string Model() const override;
    [[nodiscard]] bool OtherBrand() const override;
    [[nodiscard]] bool NumericResultCodes() const override;
    void SetUrcSlotText(int slot, const std::string& text) override;

    // the terminal
    void AppendOutput(const std::string& text) override;
    void AppendLocalEcho(const std::string& text) override;
    [[nodiscard]] EchoOptions Echo() const override;
    void SetWaitCursor(bool on) override;
    void RunActionText(const std::string& text, SendOrigin origin) override;
    void ClearCommandAndHexEdits() override;
    void ClearCommandEdit() override;
    void PostScriptCommand(ScriptCommand command) override;
    void SetTerminalTimer(int id, int milliseconds) override;
    void KillTerminalTimer(int id) override;
    [[nodiscard]] bool Sequencing() const override;
    void ShowWarning(const std::string& text) override;
    void OpenBandSelection(bool hexForm, bool secondMask) override;

    // the interpreter and the tree
    CommandTree& Tree() override;
    SequenceValues& Sequence() override;
    [[nodiscard]] std::int32_t WokTimeout() const override;
    [[nodiscard]] std::int32_t WconnectTimeout() const override;
    script::ResultValueTable& Results() override;

private:
    ITerminalHost& terminal_;
    CommandTreePanel& tree_;
    script::ScriptInterpreter& interpreter_;
    script::ScriptHostAdapter& scriptHost_;
};

// A terminal's interpreter with the waiting commands installed: the interpreter posts them, the terminal's
// timers, URC detections, Disconnect and Band Selection reach them here.
class WaitingTerminalScript final : public ITerminalScript {
public:
    WaitingTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets, CommandTreePanel& tree);
    ~WaitingTerminalScript() override;
    WaitingTerminalScript(const WaitingTerminalScript&) = delete;
    WaitingTerminalScript& operator=(const WaitingTerminalScript&) = delete;

    void OnPostedCommand(ScriptCommand command) override;
    void OnPostedWait(ScriptCommand command, const std::string& text, SendOrigin origin) override;
    void FireLineEvent(StatusLine line, int state) override;
    bool OnTimer(int id) override;
    void OnUrcSlotSeen(int slot, const std::string& text) override;
    void KillUrcSlotTimers() override;
    void ShowBandSelection() override;
    void SetSequenceErrors(int count) override;

    script::ScriptInterpreter& Interpreter() { return script_.Interpreter(); }
    ScriptWaits& Waits() { return waits_; }

private:
    CommandTreePanel& tree_;
    script::TerminalScript script_;
    WaitHostAdapter host_;
    ScriptWaits waits_;
};

// The factory main.cpp installs in the terminal's command tree panel.
std::unique_ptr<ITerminalScript> MakeWaitingTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                                           CommandTreePanel& tree);

} // namespace pemro::scriptwait
