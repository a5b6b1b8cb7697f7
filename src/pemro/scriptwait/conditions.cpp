#include "pemro/scriptwait/waits.h"

// IF/IIF and the result values.
namespace pemro::scriptwait {

void ScriptWaits::OnVhIfThenElse() {}

void ScriptWaits::OnVhGetResultValues() {}

} // namespace pemro::scriptwait
