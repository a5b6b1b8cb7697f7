#include "pemro/scriptwait/waits.h"

#include "pemro/script/keywords.h"
#include "pemro/terminal/timers.h"

namespace pemro::scriptwait {

using namespace script;

ScriptWaits::ScriptWaits(IWaitHost& host) : host_(host) {}

bool ScriptWaits::OnPostedCommand(int id, const std::string& commandText, SendOrigin origin)
{
    command_ = commandText;
    // An action a wait starts runs with the limits of the text that asked for the wait.
    origin_ = origin == SendOrigin::User ? SendOrigin::Script : origin;
    switch (id) {
    case ID_VH_WAIT_FOR_OK:
        OnVhWaitForOk();
        return true;
    case ID_VH_WAIT_OK_ERROR:
        OnVhWaitOkError();
        return true;
    case ID_VH_WAIT_FOR_CONNECT:
        OnVhWaitForConnect();
        return true;
    case ID_VH_WOK:
        OnVhWok();
        return true;
    case ID_VH_WCONNECT:
        OnVhWconnect();
        return true;
    case ID_VH_WECHOSTRING:
        OnVhWechoString();
        return true;
    case ID_VH_WPROMPT:
        OnVhWprompt();
        return true;
    case ID_VH_IF_THEN_ELSE:
        OnVhIfThenElse();
        return true;
    case ID_VH_GET_RESULT_VALUES:
        OnVhGetResultValues();
        return true;
    case ID_VH_ACTIVE_STOPWATCH:
        OnVhActiveStopwatch();
        return true;
    case ID_VH_DEACTIVE_STOPWATCH:
        OnVhDeactiveStopwatch();
        return true;
    case ID_VH_STOPWATCH_WAIT_FOR_OK:
        OnVhStopwatchWaitForOk();
        return true;
    case ID_VH_STOPWATCH_WAIT_FOR_STRING:
        OnVhStopwatchWaitForString();
        return true;
    case ID_VH_WAIT_FOR_STRING:
    case ID_VH_WAIT_4_STRING:
        OnVhWaitForString();
        return true;
    case ID_VH_IIF_TRUE:
        OnVhIifTrue();
        return true;
    case ID_VH_WAIT_FOR_URC:
        OnVhWaitForUrc(false);
        return true;
    case ID_VH_WAIT_AND_COUNT_FOR_URC:
        OnVhWaitForUrc(true);
        return true;
    case ID_VH_STOPWAITING_FOR_URC:
        OnVhStopWaitingForUrc();
        return true;
    case ID_VH_ZEROCOUNTER_FOR_URC:
        OnVhZeroCounterForUrc();
        return true;
    case ID_VH_LIST_WAITED_URC:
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
        OnVhActiveStopwatch();
        host_.PostTerminalCommand(ID_VH_IIF_TRUE);
        return true;
    case TimerAction::StopwatchWaitString:
        OnVhActiveStopwatch();
        host_.PostTerminalCommand(ID_VH_WAIT_4_STRING);
        return true;
    case TimerAction::UrcSlotTimeout:
        OnUrcSlotTimer(dispatch.urcSlot);
        return true;
    default:
        return false;
    }
}

} // namespace pemro::scriptwait
