/*
 * Routes posted script commands and timer expiries to the handlers of ScriptWaits. OnPostedCommand
 * stores the command's text and origin before it dispatches, because the handlers are not passed
 * them and read both from the object. OnTimer completes what a stopwatch wait or a URC slot began:
 * it starts the stopwatch and posts the command that runs the wait, or hands the slot to its
 * handler. Both return false for a command or timer they do not handle.
 */
#include "pemro/scriptwait/waits.h"

#include "pemro/script/keywords.h"
#include "pemro/terminal/timers.h"

namespace pemro::scriptwait {

using namespace script;

ScriptWaits::ScriptWaits(IWaitHost& host) : host_(host) {}

bool ScriptWaits::OnPostedCommand(ScriptCommand command, const std::string& commandText, SendOrigin origin)
{
    command_ = commandText;
    // An action a wait starts runs with the limits of the text that asked for the wait.
    origin_ = origin == SendOrigin::User ? SendOrigin::Script : origin;
    using C = ScriptCommand;
    switch (command) {
    case C::WaitForOk:
        OnVhWaitForOk();
        return true;
    case C::WaitOkError:
        OnVhWaitOkError();
        return true;
    case C::WaitForConnect:
        OnVhWaitForConnect();
        return true;
    case C::Wok:
        OnVhWok();
        return true;
    case C::Wconnect:
        OnVhWconnect();
        return true;
    case C::WechoString:
        OnVhWechoString();
        return true;
    case C::Wprompt:
        OnVhWprompt();
        return true;
    case C::IfThenElse:
        OnVhIfThenElse();
        return true;
    case C::GetResultValues:
        OnVhGetResultValues();
        return true;
    case C::ActiveStopwatch:
        OnVhActiveStopwatch();
        return true;
    case C::DeactiveStopwatch:
        OnVhDeactiveStopwatch();
        return true;
    case C::StopwatchWaitForOk:
        OnVhStopwatchWaitForOk();
        return true;
    case C::StopwatchWaitForString:
        OnVhStopwatchWaitForString();
        return true;
    // Both forms share a handler, which tells them apart by the keyword in command_.
    case C::WaitForString:
    case C::Wait4String:
        OnVhWaitForString();
        return true;
    case C::IifTrue:
        OnVhIifTrue();
        return true;
    case C::WaitForUrc:
        OnVhWaitForUrc(false);
        return true;
    case C::WaitAndCountForUrc:
        OnVhWaitForUrc(true);
        return true;
    case C::StopWaitingForUrc:
        OnVhStopWaitingForUrc();
        return true;
    case C::ZeroCounterForUrc:
        OnVhZeroCounterForUrc();
        return true;
    case C::ListWaitedUrc:
        OnVhListWaitedUrc();
        return true;
    default:
        return false;
    }
}

bool ScriptWaits::OnTimer(int id)
{
    const TimerDispatch dispatch = DispatchTimer(id);
    switch (dispatch.action) {
    case TimerAction::StopwatchWaitOk:
        // The stopwatch starts before the wait is posted, so it is already running when the
        // exchange begins.
        OnVhActiveStopwatch();
        // No text is passed on here; RewriteTrueCondition takes the fields from the text
        // ArmStopwatchWait kept.
        host_.PostScriptCommand(ScriptCommand::IifTrue);
        return true;
    case TimerAction::StopwatchWaitString:
        OnVhActiveStopwatch();
        host_.PostScriptCommand(ScriptCommand::Wait4String);
        return true;
    case TimerAction::UrcSlotTimeout:
        OnUrcSlotTimer(dispatch.urcSlot);
        return true;
    default:
        return false;
    }
}

} // namespace pemro::scriptwait
