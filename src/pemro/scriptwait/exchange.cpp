#include "pemro/scriptwait/waits.h"

// The common wait step and the quick waits.
namespace pemro::scriptwait {

void ScriptWaits::OnVhWaitForOk() {}

void ScriptWaits::OnVhWaitOkError() {}

void ScriptWaits::OnVhWaitForConnect() {}

void ScriptWaits::OnVhWok() {}

void ScriptWaits::OnVhWconnect() {}

void ScriptWaits::OnVhWechoString() {}

void ScriptWaits::OnVhWprompt() {}

} // namespace pemro::scriptwait
