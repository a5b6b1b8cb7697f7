#include "pemro/scriptwait/waits.h"

// The DTR low-high procedure.
namespace pemro::scriptwait {

void ScriptWaits::DtrLowDtrHigh(bool) {}

} // namespace pemro::scriptwait
