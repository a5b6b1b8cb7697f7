/*
 * Translates a terminal timer's identifier into the action its expiry calls for; it keeps no state
 * and carries nothing out itself.
 */
#include "pemro/terminal/timers.h"

namespace pemro {

TimerDispatch DispatchTimer(int id)
{
    switch (id) {
    case IDT_DEFERRED_CONNECT:
        return {TimerAction::DeferredConnect};
    case IDT_DEFERRED_DISCONNECT:
        return {TimerAction::DeferredDisconnect};
    case IDT_START_API_SERVER:
        return {TimerAction::StartApiServer};
    case IDT_STOP_API_SERVER:
        return {TimerAction::StopApiServer};
    case IDT_SLEEP_AND_RUN_SEQ:
        return {TimerAction::SleepAndRunSeq};
    case IDT_STOPWATCH_WAIT_OK:
        return {TimerAction::StopwatchWaitOk};
    case IDT_STOPWATCH_WAIT_STRING:
        return {TimerAction::StopwatchWaitString};
    case IDT_LAUNCH_APP:
        return {TimerAction::LaunchApp};
    default:
        break;
    }
    // The index found goes back with the action, so an id equal to IDT_URC_SLOT[2] yields slot 2.
    for (int slot = 0; slot < kUrcSlotCount; ++slot) {
        if (IDT_URC_SLOT[slot] == id)
            return {TimerAction::UrcSlotTimeout, slot};
    }
    // An identifier matching neither a case nor a slot gets a default-made TimerDispatch.
    return {};
}

} // namespace pemro
