#include "pemro/script/interpreter.h"

#include <array>

#include "pemro/commandtree/rowforms.h"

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
    // The keyword ends at the first blank run; the pieces follow it, cut at every comma, so an empty
    // enable piece still disables and ",AT" sets the raise action.
    const std::size_t blank = command_.find(' ');
    const std::size_t rest =
        blank == std::string::npos ? std::string::npos : command_.find_first_not_of(' ', blank);
    std::array<std::string, 3> pieces;
    if (rest != std::string::npos) {
        std::string_view text = std::string_view(command_).substr(rest);
        for (std::string& piece : pieces) {
            const std::size_t comma = text.find(',');
            piece = std::string(treetext::Trim(text.substr(0, comma)));
            if (comma == std::string_view::npos)
                break;
            text.remove_prefix(comma + 1);
        }
    }
    record.Enabled = pieces[0] == "1";
    // An empty action keeps the one stored before.
    if (std::string raise = StripOneQuotePair(pieces[1]); !raise.empty())
        record.RaiseAction = std::move(raise);
    if (std::string drop = StripOneQuotePair(pieces[2]); !drop.empty())
        record.DropAction = std::move(drop);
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
