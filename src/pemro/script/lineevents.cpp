#include "pemro/script/interpreter.h"

// Modem-line event commands.
namespace pemro::script {
namespace {

std::string_view LineName(ModemLine line)
{
    switch (line) {
    case ModemLine::Dtr:
        return "DTR";
    case ModemLine::Rts:
        return "RTS";
    case ModemLine::Cts:
        return "CTS";
    case ModemLine::Ri:
        return "RI";
    }
    return {};
}

} // namespace

void ScriptInterpreter::LineEventCommand(ModemLine line)
{
    LineEventRecord& record = LineEvents(line);
    // The keyword ends at the first blank run; the fields follow it.
    const std::size_t rest = command_.find_first_not_of(' ', command_.find(' '));
    const std::vector<std::string> fields =
        rest == std::string::npos ? std::vector<std::string>{} : ReadCommaFields(command_.substr(rest));
    // The flag is always replaced: only a first field of 1 enables, so the keyword alone disables.
    record.Enabled = !fields.empty() && fields[0] == "1";
    // An omitted action keeps the one stored before.
    if (fields.size() > 1) {
        std::string raise = StripOneQuotePair(fields[1]);
        if (!raise.empty())
            record.RaiseAction = std::move(raise);
    }
    if (fields.size() > 2) {
        std::string drop = StripOneQuotePair(fields[2]);
        if (!drop.empty())
            record.DropAction = std::move(drop);
    }
}

void ScriptInterpreter::ShowLineEvents(ModemLine line, std::string_view keyword)
{
    const LineEventRecord& record = LineEvents(line);
    const std::string name(LineName(line));
    host_.AppendOutput(std::string(keyword) + ": " + (record.Enabled ? "Enabled" : "Disabled") + "\r\n" +
                       "On" + name + "RaiseActive: " + record.RaiseAction + "\r\n" + "On" + name +
                       "DropInactive: " + record.DropAction + "\r\n");
}

void ScriptInterpreter::FireLineEvent(ModemLine line, int state)
{
    const LineEventRecord& record = LineEvents(line);
    if (!record.Enabled)
        return;
    // An empty action still replaces the edit's text and clicks: the script asked for that line.
    const std::string& action = state == 1 ? record.RaiseAction : record.DropAction;
    host_.PostSendExecute(action, record.origin == SendOrigin::User ? SendOrigin::Script : record.origin);
}

} // namespace pemro::script
