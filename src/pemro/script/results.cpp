#include "pemro/script/interpreter.h"

// Sequence errors and result values.
namespace pemro::script {

void ScriptInterpreter::ClearSeqErrors()
{
    Echo();
    seqErrorCount_ = 0;
}

void ScriptInterpreter::AddSeqError()
{
    Echo();
    const std::string rest = ArgumentAfter(18);
    // Unsigned, so that adding past the 32-bit range wraps instead of being undefined.
    if (!rest.empty())
        seqErrorCount_ += static_cast<std::uint32_t>(AtoiText(rest));
}

void ScriptInterpreter::GetSeqErrors()
{
    Echo();
    // The outside program parses this line as a signed 32-bit number: the count is shown as one, so a
    // count lowered below zero reads negative and one past INT_MAX wraps, as the line always read.
    const auto shown = static_cast<std::int32_t>(seqErrorCount_);
    host_.AppendOutput("Current SEQ ERRORS: " + std::to_string(shown) + "\r\n");
}

void ScriptInterpreter::LastResultValues()
{
    Echo();
    const std::vector<std::string> values = ResultValues();
    for (std::size_t i = 0; i < values.size(); ++i)
        host_.AppendOutput("#" + std::to_string(i) + " = " + values[i] + "\r\n");
}

} // namespace pemro::script
