#include <algorithm>
#include <cstdio>

#include "pemro/script/interpreter.h"

// Timing, comment, stopwatch and screen commands.
namespace pemro::script {
namespace {

constexpr std::size_t kSetMyTSkip = 12;       // "VH##SET_MYT "
constexpr std::size_t kSetCharDelaySkip = 19; // "VH##SET_CHAR_DELAY "
constexpr std::size_t kCommentSkip = 12;      // "VH##COMMENT "
constexpr std::int32_t kMaxCharDelayMs = 1000;

std::int32_t MyTPeriod(std::string_view argument)
{
    // A period of 0 or less would stop the sequence at the first "[myT]" pause instead of pausing.
    return std::max(AtoiText(argument), kMinMyTMs);
}

std::optional<std::int32_t> CharDelayValue(std::string_view text)
{
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return std::nullopt;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-')
        ++i;
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // Anything past the range is as wrong as any other number out of it; stop growing there.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), kMaxCharDelayMs + 1);
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

void ScriptInterpreter::SetMyT()
{
    Echo();
    const std::string argument = ArgumentAfter(kSetMyTSkip);
    if (!argument.empty())
        sequencer_.Values().myT = MyTPeriod(argument);
}

void ScriptInterpreter::ShowMyT()
{
    Echo();
    char line[48];
    std::snprintf(line, sizeof line, "Current myT: %d\r\n", static_cast<int>(sequencer_.Values().myT));
    host_.AppendOutput(line);
}

void ScriptInterpreter::SetCharDelay()
{
    Echo();
    const std::string argument = ArgumentAfter(kSetCharDelaySkip);
    if (argument.empty())
        return;
    const std::optional<std::int32_t> delay = CharDelayValue(argument);
    if (!delay) {
        host_.ShowWarning(std::string(kCharDelayNotIntegerText));
        return;
    }
    if (*delay < 0 || *delay > kMaxCharDelayMs) {
        host_.ShowWarning(std::string(kCharDelayRangeText));
        return;
    }
    // The edit shows the number as the window itself would ("+05" becomes "5"), and the delay in force
    // follows at once, so the script's next transmission already uses it.
    host_.SetCharDelayText(std::to_string(*delay), true);
}

void ScriptInterpreter::GetCharDelay()
{
    Echo();
    host_.AppendOutput("Current Char Delay: " + host_.CharDelayText() + "\r\n");
}

void ScriptInterpreter::Comment(SendRun&)
{
    host_.RaiseCommentFlag();
    const std::string text = command_.size() > kCommentSkip ? command_.substr(kCommentSkip) : std::string();
    host_.AppendOutput(text + "\r\n");
}

void ScriptInterpreter::InitForKvclient()
{
    // Each box is unchecked and its handler run even when it was unchecked already; Local Echo stays.
    host_.SetViewBox(ViewBox::HexView, false);
    host_.SetViewBox(ViewBox::TimeStamp, false);
    host_.SetViewBox(ViewBox::LocEchoTs, false);
    host_.ClearOutputViews();
}

} // namespace pemro::script
