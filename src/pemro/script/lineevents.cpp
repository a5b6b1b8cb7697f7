#include "pemro/script/interpreter.h"

// Modem-line event commands.
namespace pemro::script {

void ScriptInterpreter::LineEventCommand(ModemLine) {}

void ScriptInterpreter::ShowLineEvents(ModemLine, std::string_view) {}

void ScriptInterpreter::FireLineEvent(ModemLine, int) {}

} // namespace pemro::script
