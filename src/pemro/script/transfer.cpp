#include "pemro/script/interpreter.h"

// File transfer commands.
namespace pemro::script {

void ScriptInterpreter::UploadFile(SendRun&) {}

void ScriptInterpreter::DownloadFile(SendRun&) {}

void ScriptInterpreter::KolvaneUpload(Section, SendRun&) {}

} // namespace pemro::script
