#include "pemro/script/interpreter.h"

// Timing, comment, stopwatch and screen commands.
namespace pemro::script {

void ScriptInterpreter::SetMyT() {}

void ScriptInterpreter::ShowMyT() {}

void ScriptInterpreter::SetCharDelay() {}

void ScriptInterpreter::GetCharDelay() {}

void ScriptInterpreter::Comment(SendRun&) {}

void ScriptInterpreter::InitForKvclient() {}

} // namespace pemro::script
