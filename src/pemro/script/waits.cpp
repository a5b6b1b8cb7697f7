#include "pemro/script/interpreter.h"

// The waiting commands as the interpreter hands them on, and their time-outs.
namespace pemro::script {

void ScriptInterpreter::PostWait(Section section)
{
    switch (section) {
    case Section::Iif:
    case Section::If:
        // The condition's handler starts its own follow-up; a loop that runs keeps its state.
        sequencer_.StopSequencing();
        break;
    case Section::WaitForConnect:
    case Section::Wait4Connect:
    case Section::Wait4Urc:
    case Section::WaitAndCount4Urc:
        sequencer_.StopLooping();
        sequencer_.StopSequencing();
        break;
    default:
        break;
    }
    // The keyword table names the command by its number.
    if (const std::optional<ScriptCommand> posted =
            ScriptCommandFromNumber(SectionEntry(section).postedCommand))
        host_.PostWaitCommand(*posted, command_, origin_);
}

void ScriptInterpreter::SetTimeout(std::int32_t& timeout, std::size_t skip)
{
    Echo();
    // The character after the keyword is skipped whatever it is.
    const std::string rest = ArgumentAfter(skip);
    if (!rest.empty())
        timeout = AtoiText(rest);
}

void ScriptInterpreter::GetTimeout(std::int32_t timeout, std::string_view format)
{
    Echo();
    host_.AppendOutput(std::string(format) + std::to_string(timeout) + "\r\n");
}

} // namespace pemro::script
