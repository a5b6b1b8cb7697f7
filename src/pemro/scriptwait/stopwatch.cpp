#include "pemro/scriptwait/waits.h"

// The stopwatch, its inner lines and the wait-for-string rewrites.
namespace pemro::scriptwait {

void ScriptWaits::OnVhActiveStopwatch() {}

void ScriptWaits::OnVhDeactiveStopwatch() {}

void ScriptWaits::OnVhStopwatchWaitForOk() {}

void ScriptWaits::OnVhStopwatchWaitForString() {}

void ScriptWaits::OnVhWaitForString() {}

void ScriptWaits::OnVhIifTrue() {}

void ScriptWaits::WriteInnerStartLine() {}

void ScriptWaits::WriteInnerStopLines() {}

} // namespace pemro::scriptwait
