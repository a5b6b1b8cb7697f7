#include "pemro/script/interpreter.h"

// Sleep, listing and connection commands.
namespace pemro::script {

void ScriptInterpreter::Sleep(Section, SendRun&) {}

void ScriptInterpreter::SleepAndRunSeq(SendRun&) {}

void ScriptInterpreter::ListRoots() {}

void ScriptInterpreter::ListItems() {}

void ScriptInterpreter::Connect() {}

void ScriptInterpreter::Disconnect() {}

void ScriptInterpreter::QConnection() {}

void ScriptInterpreter::ModuleNotConnected(SendRun&) {}

} // namespace pemro::script
