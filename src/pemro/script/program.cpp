#include "pemro/script/interpreter.h"

// Restart, run and kill of the program.
namespace pemro::script {

void ScriptInterpreter::Restart(Section, SendRun&) {}

void ScriptInterpreter::RunPemro() {}

void ScriptInterpreter::KillPemro() {}

} // namespace pemro::script
