#include "pemro/script/interpreter.h"

// Sequences and loops.
namespace pemro::script {

void ScriptInterpreter::RunSequenceStep(const std::string&, bool, SendRun&) {}

void ScriptInterpreter::LoopStart(std::int32_t, SendRun&) {}

void ScriptInterpreter::LoopStep(SendRun&) {}

void ScriptInterpreter::Next(std::size_t) {}

void ScriptInterpreter::StopLoop() {}

void ScriptInterpreter::CheckWokRunSeq(bool) {}

std::string ScriptInterpreter::RunSeqText(std::int32_t) const { return {}; }

} // namespace pemro::script
