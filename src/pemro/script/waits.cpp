#include "pemro/script/interpreter.h"

// The waiting commands as the interpreter hands them on, and their time-outs.
namespace pemro::script {

void ScriptInterpreter::PostWait(Section) {}

void ScriptInterpreter::SetTimeout(std::int32_t&, std::size_t) {}

void ScriptInterpreter::GetTimeout(std::int32_t, std::string_view) {}

} // namespace pemro::script
