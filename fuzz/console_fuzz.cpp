// Whatever is typed or pasted into the terminal's command edit reaches the console's decision.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pemro/terminal/console.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pemro;
    const std::string text = fuzzsupport::Text(data, size);

    // With true as the second argument nothing is interpreted: the text must come back unchanged,
    // even if it looks like an option.
    const ConsoleCommand connected = ParseConsoleCommand(text, true);
    Check(connected.action == ConsoleAction::PressSendExecute && connected.commandText == text &&
          connected.edit == EditAfter::Keep);

    const ConsoleCommand command = ParseConsoleCommand(text, false);
    Check(command.action != ConsoleAction::PressSendExecute);
    // Holds in both directions: switches are present exactly when the action is OptionSwitches.
    Check(command.switches.empty() == (command.action != ConsoleAction::OptionSwitches));
    if (command.action == ConsoleAction::None)
        Check(command.press == SendExecuteWay::None && command.edit == EditAfter::Keep);
    if (command.flag == ConsoleFlag::Restart)
        Check(command.press == SendExecuteWay::PostClick);

    // One form per group, groups in their fixed order.
    Check(command.switches.size() <= 5);
    // Strictly ascending settings rule out duplicates as well as disorder. Starting at 1 keeps i -
    // 1 in range, and lists of none or one pass.
    for (std::size_t i = 1; i < command.switches.size(); ++i)
        Check(command.switches[i - 1].setting < command.switches[i].setting);

    // A fresh record for each input, so no setting carries over and a failing input can be
    // replayed alone.
    SettingsRecord record;
    const std::vector<std::string> messages = ApplyOptionSwitches(record, command.switches);
    std::size_t queries = 0;
    // Only queries are answered: three switches with two queries among them must give exactly two
    // messages.
    for (const OptionSwitch& option : command.switches)
        queries += option.form == OptionForm::Query ? 1 : 0;
    Check(messages.size() == queries);
    for (const std::string& message : messages)
        Check(message.ends_with(" \r\n"));

    // Tried on the raw text whatever action was parsed, so line feeds in pasted input are covered
    // too.
    Check(RestartViewText(text).find('\n') == std::string::npos);
    return 0;
}
