#include "pemro/scriptwait/waits.h"

// Wait-for-URC, slot events, listing, stop and zero.
namespace pemro::scriptwait {

void ScriptWaits::OnVhWaitForUrc(bool) {}

void ScriptWaits::OnUrcSlotTimer(int) {}

void ScriptWaits::OnUrcSlotSeen(int) {}

void ScriptWaits::KillUrcSlotTimers() {}

void ScriptWaits::OnVhStopWaitingForUrc() {}

void ScriptWaits::OnVhZeroCounterForUrc() {}

void ScriptWaits::OnVhListWaitedUrc() {}

} // namespace pemro::scriptwait
