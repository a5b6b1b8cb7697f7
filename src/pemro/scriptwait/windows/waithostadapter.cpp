/*
 * Carries out what the waiting commands ask of their host by passing each request on to the
 * terminal, its port, the command tree or the interpreter. The adapter holds references only and
 * caches nothing, so each answer reflects the moment of the call. WaitingTerminalScript joins the
 * interpreter, the adapter and ScriptWaits into one object: the interpreter is given a pointer to
 * the waits, and the waits reach back through the adapter. Posted commands and line events enter
 * through the interpreter's side, while timers, URC detections and Band Selection go straight to
 * the waits.
 */
#include "pemro/scriptwait/windows/waithostadapter.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/modulelink.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/settings.h"
#include "pemro/terminal/outputwriter.h"

namespace pemro::scriptwait {

// Binds the references and calls nothing on them, so the adapter can be built while its owner is
// still under construction.
WaitHostAdapter::WaitHostAdapter(ITerminalHost& terminal, CommandTreePanel& tree,
                                 script::ScriptInterpreter& interpreter,
                                 script::ScriptHostAdapter& scriptHost)
    : terminal_(terminal), tree_(tree), interpreter_(interpreter), scriptHost_(scriptHost)
{
}

// ---- the link ----

bool WaitHostAdapter::Connected() const
{
    return terminal_.Port().Connected();
}

ModuleHolds& WaitHostAdapter::Holds()
{
    return terminal_.Port().Holds();
}

std::optional<bool> WaitHostAdapter::ReadLine(ModemLine line)
{
    return terminal_.Port().ReadLine(line);
}

bool WaitHostAdapter::SetLine(ModemLine line, bool on)
{
    return terminal_.Port().SetLine(line, on);
}

ReceiveFlags& WaitHostAdapter::Flags()
{
    return terminal_.Port().Flags();
}

platform::Clock& WaitHostAdapter::Clock()
{
    return platform::DefaultClock();
}

LocalTime WaitHostAdapter::LocalNow()
{
    return CurrentLocalTime();
}

ClockTime WaitHostAdapter::UtcNow()
{
    // One reading of the clock feeds both the calendar fields and the millisecond count. Two
    // readings could fall on either side of a second and disagree.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // The reentrant form fills the caller's own tm, where gmtime would hand out a buffer shared by
    // the whole process.
    gmtime_r(&seconds, &tm);
    ClockTime time;
    time.hour = tm.tm_hour;
    time.minute = tm.tm_min;
    time.second = tm.tm_sec;
    // The remainder takes the sign of ms, so the second step brings it into 0..999 even before the
    // epoch: -250 gives -250, then 750, and 1234 gives 234, then 1234, then 234 again.
    time.millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
    time.msSinceEpoch = ms;
    return time;
}

SettingsRecord& WaitHostAdapter::Settings()
{
    return terminal_.Program().Settings();
}

std::string WaitHostAdapter::Model() const
{
    return terminal_.Port().State().model;
}

bool WaitHostAdapter::OtherBrand() const
{
    return terminal_.Port().State().otherBrand;
}

bool WaitHostAdapter::NumericResultCodes() const
{
    return terminal_.Port().State().mode.numericResult;
}

void WaitHostAdapter::SetUrcSlotText(int slot, const std::string& text)
{
    terminal_.Port().Scanner().SetUrcSlot(slot, text);
}

// ---- the terminal ----

void WaitHostAdapter::AppendOutput(const std::string& text)
{
    terminal_.AppendOutput(text);
}

void WaitHostAdapter::AppendLocalEcho(const std::string& text)
{
    terminal_.AppendLocalEcho(text);
}

EchoOptions WaitHostAdapter::Echo() const
{
    // The settings are integers, and any nonzero value counts as on. The result is a snapshot: a
    // caller has to ask again to see a changed option or run flag.
    const SettingsRecord& settings = terminal_.Program().Settings();
    EchoOptions echo;
    echo.localEcho = settings.showAlways != 0;
    echo.locEchoTimeStamp = settings.TimeInMainTabOUT != 0;
    echo.sendingControlChar = terminal_.SendingControlChar();
    echo.suppressed = terminal_.EchoSuppressed();
    return echo;
}

void WaitHostAdapter::SetWaitCursor(bool on)
{
    scriptHost_.SetWaitCursor(on);
}

void WaitHostAdapter::RunActionText(const std::string& text, SendOrigin origin)
{
    // The action is no line picked from the output view: no stamp is cut from it.
    terminal_.SetPickFlag(false);
    // The run is posted, so the wait that asked for the action can return first. The pick flag has
    // to be down before the run is queued.
    terminal_.PostRun(text, origin);
}

void WaitHostAdapter::ClearCommandAndHexEdits()
{
    terminal_.ClearCommandAndHexEdits();
}

void WaitHostAdapter::ClearCommandEdit()
{
    terminal_.ClearCommandEdit();
}

void WaitHostAdapter::PostScriptCommand(ScriptCommand command)
{
    terminal_.PostScriptCommand(command);
}

void WaitHostAdapter::SetTerminalTimer(int id, int milliseconds)
{
    terminal_.SetTerminalTimer(id, milliseconds);
}

void WaitHostAdapter::KillTerminalTimer(int id)
{
    terminal_.KillTerminalTimer(id);
}

bool WaitHostAdapter::Sequencing() const
{
    return terminal_.Sequencing();
}

void WaitHostAdapter::ShowWarning(const std::string& text)
{
    scriptHost_.ShowWarning(text);
}

void WaitHostAdapter::OpenBandSelection(bool /*hexForm*/, bool /*secondMask*/)
{
    // The window is opened the same way whichever form or mask is asked for. The interface returns
    // nothing, so a failure is told to the user here instead of to the caller.
    if (!terminal_.OpenBandWindow())
        ShowWarning("Error Creating Dialog [Custom] Object");
}

// ---- the interpreter and the tree ----

CommandTree& WaitHostAdapter::Tree()
{
    return tree_.Editor().Tree();
}

SequenceValues& WaitHostAdapter::Sequence()
{
    return tree_.Sequence().Values();
}

std::int32_t WaitHostAdapter::WokTimeout() const
{
    return interpreter_.WokTimeout();
}

std::int32_t WaitHostAdapter::WconnectTimeout() const
{
    return interpreter_.WconnectTimeout();
}

script::ResultValueTable& WaitHostAdapter::Results()
{
    return interpreter_.Results();
}

// ---- the terminal's interpreter with the waits ----

WaitingTerminalScript::WaitingTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                             CommandTreePanel& tree)
    : tree_(tree), script_(terminal, widgets, tree),
      host_(terminal, tree, script_.Interpreter(), script_.Host()), waits_(host_)
{
    // Members are built in the order the class declares them: script_ first, since host_ takes its
    // interpreter and host, then waits_ on top of host_. Changing that order would use members
    // before they exist. The interpreter learns of the waits last, once they are complete.
    script_.Interpreter().SetWaits(&waits_);
}

WaitingTerminalScript::~WaitingTerminalScript()
{
    // Members are destroyed in reverse order, waits_ before script_. Without this the interpreter
    // would outlive the waits with a dangling pointer to them.
    script_.Interpreter().SetWaits(nullptr);
}

void WaitingTerminalScript::OnPostedCommand(ScriptCommand command)
{
    script_.OnPostedCommand(command);
}

void WaitingTerminalScript::OnPostedWait(ScriptCommand command, const std::string& text, SendOrigin origin)
{
    script_.OnPostedWait(command, text, origin);
}

void WaitingTerminalScript::FireLineEvent(StatusLine line, int state)
{
    script_.FireLineEvent(line, state);
}

bool WaitingTerminalScript::OnTimer(int id)
{
    return waits_.OnTimer(id);
}

void WaitingTerminalScript::OnUrcSlotSeen(int slot, const std::string& text)
{
    // As the receive loop would have done before posting: a sequence or loop stops for the URC.
    tree_.Sequence().StopLooping();
    // Both stops come before the detection is handed on, so they take effect even when the waits
    // then ignore it because the slot was freed or filled anew.
    tree_.Sequence().StopSequencing();
    waits_.OnUrcSlotSeen(slot, text);
}

void WaitingTerminalScript::KillUrcSlotTimers()
{
    waits_.KillUrcSlotTimers();
}

void WaitingTerminalScript::ShowBandSelection()
{
    waits_.ShowBandSelection();
}

void WaitingTerminalScript::SetSequenceErrors(int count)
{
    script_.SetSequenceErrors(count);
}

std::unique_ptr<ITerminalScript> MakeWaitingTerminalScript(ITerminalHost& terminal, ITerminalWidgets& widgets,
                                                           CommandTreePanel& tree)
{
    // The caller owns the result, which keeps references to the terminal and the tree; both must
    // outlive it.
    return std::make_unique<WaitingTerminalScript>(terminal, widgets, tree);
}

} // namespace pemro::scriptwait
