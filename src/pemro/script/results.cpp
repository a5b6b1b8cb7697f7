#include "pemro/script/interpreter.h"

// Sequence errors and result values.
namespace pemro::script {

void ScriptInterpreter::ClearSeqErrors() {}

void ScriptInterpreter::AddSeqError() {}

void ScriptInterpreter::GetSeqErrors() {}

void ScriptInterpreter::LastResultValues() {}

} // namespace pemro::script
