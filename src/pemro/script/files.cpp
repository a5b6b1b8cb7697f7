#include "pemro/script/interpreter.h"

// Tree and command-file commands.
namespace pemro::script {

void ScriptInterpreter::TreeFileCommand(Section, SendRun&) {}

} // namespace pemro::script
