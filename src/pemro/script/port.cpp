#include "pemro/script/interpreter.h"

// Port, logging and view commands.
namespace pemro::script {

void ScriptInterpreter::NewPort(Section) {}

void ScriptInterpreter::ReconnectAt() {}

void ScriptInterpreter::TextVsHex(bool) {}

void ScriptInterpreter::InputHex() {}

void ScriptInterpreter::SetViewBox(ViewBox, bool) {}

void ScriptInterpreter::UncheckAll() {}

HexInput ScanHexInput(std::string_view) { return {}; }

} // namespace pemro::script
