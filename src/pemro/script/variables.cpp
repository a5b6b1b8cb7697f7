#include "pemro/script/interpreter.h"

// Parameters and iteration variables.
namespace pemro::script {

void ScriptInterpreter::SetParameter() {}

void ScriptInterpreter::ListParameters() {}

void ScriptInterpreter::ClearParameters() {}

void ScriptInterpreter::SetIterationVariable() {}

void ScriptInterpreter::ListIterationVariables() {}

void ScriptInterpreter::ClearIterationVariables() {}

void ScriptInterpreter::DoIter(SendRun&) {}

} // namespace pemro::script
