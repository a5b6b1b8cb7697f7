#include "pemro/scriptwait/waits.h"

// The LTE band commands.
namespace pemro::scriptwait {

void ScriptWaits::VhBndGetLteBands(const std::string&) {}

void ScriptWaits::VhBndSetLteBands(const std::string&) {}

void ScriptWaits::ShowBandSelection() {}

} // namespace pemro::scriptwait
