/*
 * Turns the text of a command into a ConsoleCommand that says what to do, which flag to raise and
 * how Send/Execute is pressed, without carrying any of it out. ParseConsoleCommand tries its
 * matches in a fixed order and falls back to the option markers, whose switches
 * ApplyOptionSwitches later writes into the settings. The flag functions raise and take the marks
 * a command leaves for a later step, and MakeRestartPlan only describes a restart. No state is
 * kept here: settings and flags belong to the caller.
 */
#include "pemro/terminal/console.h"

#include <array>

namespace pemro {

namespace {

// Case-sensitive and independent of position, so a marker in the middle of a longer text counts
// too.
bool Contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank text ends here; passing npos on to substr as a start would throw.
    if (first == std::string_view::npos)
        return {};
    // This index is the last kept character itself, hence the + 1 below: for "  AT \r\n" first is
    // 2 and last is 3, giving a length of 2.
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One row per setting. A new option needs a row here, a larger array size and its own case in
// SettingOf.
struct OptionGroup {
    OptionSetting setting;
    const char* yes;
    const char* no;
    const char* query;
    const char* label; // what the query form's message calls the setting
};

// Tried in this order; within a group the yes form wins over no, and no over the query.
constexpr std::array<OptionGroup, 5> kOptionGroups{{
    {OptionSetting::ItsAGirl, "@yes@Girl@", "@no@Girl@", "@q@Girl@", "ItsAGirl"},
    {OptionSetting::Show_Chk_Text_Vs_Hex, "@yes@ShowChkTextVsHex@", "@no@ShowChkTextVsHex@",
     "@q@ShowChkTextVsHex@", "ShowChkTextVsHex"},
    {OptionSetting::SendInitialATCommands, "@yes@InitialAT@", "@no@InitialAT@", "@q@InitialAT@", "InitialAT"},
    {OptionSetting::ByPass, "@yes@bypass@", "@no@bypass@", "@q@bypass@", "ByPass"},
    {OptionSetting::DTRLowHighAfterReboot, "@yes@dtrLowHigh@", "@no@dtrLowHigh@", "@q@dtrLowHigh@",
     "DTRLowHigh"},
}};

const OptionGroup& GroupOf(OptionSetting setting)
{
    for (const OptionGroup& group : kOptionGroups)
        if (group.setting == setting)
            return group;
    // Reached only for a setting without a row; it keeps the returned reference valid.
    return kOptionGroups[0];
}

// Returns a reference into the record, so an assignment by the caller changes the setting itself.
int& SettingOf(SettingsRecord& record, OptionSetting setting)
{
    switch (setting) {
    case OptionSetting::ItsAGirl:
        return record.ItsAGirl;
    case OptionSetting::Show_Chk_Text_Vs_Hex:
        return record.Show_Chk_Text_Vs_Hex;
    case OptionSetting::SendInitialATCommands:
        return record.SendInitialATCommands;
    case OptionSetting::ByPass:
        return record.ByPass;
    case OptionSetting::DTRLowHighAfterReboot:
        // Leaves the switch for the final return, which gives the function a result on every path.
        break;
    }
    return record.DTRLowHighAfterReboot;
}

// The text is copied, so the command may outlive the view. Switches and edit keep their defaults.
ConsoleCommand Pressed(ConsoleAction action, ConsoleFlag flag, SendExecuteWay press, std::string_view text)
{
    ConsoleCommand command;
    command.action = action;
    command.flag = flag;
    command.press = press;
    command.commandText = std::string(text);
    return command;
}

ConsoleCommand OptionSwitches(std::string_view text)
{
    ConsoleCommand command;
    bool restart = false;
    for (const OptionGroup& group : kOptionGroups) {
        OptionForm form;
        if (Contains(text, group.yes))
            form = OptionForm::Yes;
        else if (Contains(text, group.no))
            form = OptionForm::No;
        else if (Contains(text, group.query))
            form = OptionForm::Query;
        else
            continue;
        // Switches are listed in table order, not text order: "@q@bypass@ @yes@Girl@" gives
        // ItsAGirl Yes first, then ByPass Query. Each setting appears at most once.
        command.switches.push_back({group.setting, form});
        // A query changes nothing, so it asks for no restart.
        if (group.setting == OptionSetting::Show_Chk_Text_Vs_Hex && form != OptionForm::Query)
            restart = true;
    }
    if (command.switches.empty())
        return command;

    command.action = ConsoleAction::OptionSwitches;
    if (restart) {
        // The check box appears only in a new instance. The restart is kept even when a later group
        // empties the edit: the click would otherwise run an empty text and the restart would be lost.
        command.flag = ConsoleFlag::Restart;
        command.press = SendExecuteWay::PostClick;
        // Replaces the option text with one that ParseConsoleCommand itself recognises as a
        // restart.
        command.commandText = kRestartPemro;
        command.edit = EditAfter::ShowCommandText;
    } else {
        // Without a restart the switches are the whole effect, so no press or command text is set.
        command.edit = EditAfter::Empty;
    }
    return command;
}

} // namespace

ConsoleCommand ParseConsoleCommand(std::string_view text, bool connected)
{
    // With a module connected nothing is parsed: even "@yes@bypass@" goes on as an ordinary
    // Send/Execute press.
    if (connected)
        return Pressed(ConsoleAction::PressSendExecute, ConsoleFlag::None, SendExecuteWay::PostClick, text);

    // These markers are searched for anywhere in the text and come first, so a text holding both a
    // restart and a connect marker restarts.
    if (Contains(text, kRestartGirl) || Contains(text, kRestartBoy) || Contains(text, kRestartPemro))
        return Pressed(ConsoleAction::Restart, ConsoleFlag::Restart, SendExecuteWay::PostClick, text);
    if (Contains(text, kConnectCommand))
        return Pressed(ConsoleAction::Connect, ConsoleFlag::None, SendExecuteWay::CallNow, text);
    if (Contains(text, kModuleNotConnected))
        return Pressed(ConsoleAction::ModuleNotConnected, ConsoleFlag::None, SendExecuteWay::CallNow, text);

    // Trimming serves the matching only; the commands below still hand on the text as it was
    // given.
    const std::string_view trimmed = Trimmed(text);
    if (trimmed.starts_with(kChangeAllFiles))
        return Pressed(ConsoleAction::ChangeAllFiles, ConsoleFlag::ChangeAllFiles, SendExecuteWay::PostClick,
                       text);
    if (trimmed.starts_with(kShowComPorts))
        return Pressed(ConsoleAction::ShowComPorts, ConsoleFlag::ShowComPorts, SendExecuteWay::PostClick,
                       text);
    // The == tests need the whole trimmed text, while the starts_with tests accept more text after
    // the command word.
    if (trimmed == kClac)
        return Pressed(ConsoleAction::Clac, ConsoleFlag::Clac, SendExecuteWay::PostClick, text);
    if (trimmed == kClacHelp)
        return Pressed(ConsoleAction::ClacHelp, ConsoleFlag::ClacHelp, SendExecuteWay::PostClick, text);
    // This and the next command raise the same flag as Clac, so only the action tells the three
    // apart.
    if (trimmed == kClearOutputScreen)
        return Pressed(ConsoleAction::ClearOutputScreen, ConsoleFlag::Clac, SendExecuteWay::PostClick, text);
    if (trimmed == kClearScreen)
        return Pressed(ConsoleAction::ClearScreen, ConsoleFlag::Clac, SendExecuteWay::PostClick, text);
    if (trimmed.starts_with(kSleepAndRunSeq))
        return Pressed(ConsoleAction::SleepAndRunSeq, ConsoleFlag::None, SendExecuteWay::PostClick, text);

    // Options come last, so a marker inside a text that already matched a command above is not
    // applied.
    return OptionSwitches(trimmed);
}

std::vector<std::string> ApplyOptionSwitches(SettingsRecord& record,
                                             const std::vector<OptionSwitch>& switches)
{
    // Switches are applied in list order, so a query reports the value left by those before it.
    // Only queries add a message; without one the result is empty.
    std::vector<std::string> messages;
    for (const OptionSwitch& option : switches) {
        int& value = SettingOf(record, option.setting);
        switch (option.form) {
        case OptionForm::Yes:
            value = 1;
            break;
        case OptionForm::No:
            value = 0;
            break;
        case OptionForm::Query:
            messages.push_back(OptionQueryMessage(option.setting, value));
            break;
        }
    }
    return messages;
}

std::string OptionQueryMessage(OptionSetting setting, int value)
{
    // For ByPass with value 1 this gives "ByPass: 1 " and a CR LF.
    return std::string(GroupOf(setting).label) + ": " + std::to_string(value) + " \r\n";
}

void RaiseConsoleFlag(ConsoleFlags& flags, ConsoleFlag flag)
{
    // None is accepted and does nothing, so a command's flag can be passed without a check.
    switch (flag) {
    case ConsoleFlag::None:
        break;
    case ConsoleFlag::Restart:
        flags.restartWithoutConnect = true;
        break;
    case ConsoleFlag::Clac:
        flags.clac = true;
        break;
    case ConsoleFlag::ClacHelp:
        flags.clacHelp = true;
        break;
    case ConsoleFlag::ChangeAllFiles:
        flags.changeAllFiles = true;
        break;
    case ConsoleFlag::ShowComPorts:
        flags.showComPorts = true;
        break;
    }
}

bool TakeConsoleFlag(ConsoleFlags& flags, ConsoleFlag flag)
{
    bool* slot = nullptr;
    switch (flag) {
    case ConsoleFlag::None:
        // Returning here keeps the null slot from reaching the dereference at the end.
        return false;
    case ConsoleFlag::Restart:
        // Read without being cleared: this flag stays up however often it is asked for, whereas
        // the ones below are taken once.
        return flags.restartWithoutConnect;
    case ConsoleFlag::Clac:
        slot = &flags.clac;
        break;
    case ConsoleFlag::ClacHelp:
        slot = &flags.clacHelp;
        break;
    case ConsoleFlag::ChangeAllFiles:
        slot = &flags.changeAllFiles;
        break;
    case ConsoleFlag::ShowComPorts:
        slot = &flags.showComPorts;
        break;
    }
    // The old value has to be saved before the reset, or the answer would be false each time.
    const bool raised = *slot;
    *slot = false;
    return raised;
}

// Reduces every line end to a single CR: "a\r\nb\nc\rd" becomes "a\rb\rc\rd".
std::string RestartViewText(std::string_view viewText)
{
    std::string kept;
    kept.reserve(viewText.size());
    for (std::size_t i = 0; i < viewText.size(); ++i) {
        const char c = viewText[i];
        // The bounds test comes before the look ahead, so a CR at the very end is kept rather than
        // read past.
        if (c == '\r' && i + 1 < viewText.size() && viewText[i + 1] == '\n')
            continue; // CR LF ends one line, not two
        kept.push_back(c == '\n' ? '\r' : c);
    }
    return kept;
}

RestartPlan MakeRestartPlan(const RestartRequest& request)
{
    RestartPlan plan;
    // On Linux this link leads to the running executable, so the restart needs no path or search.
    // The argv[0] comes from the request, so the new instance sees that name and not the link's.
    plan.program = "/proc/self/exe";
    plan.argv = {request.argv0};
    // Only the marker's presence is read back; it carries nothing.
    plan.files.push_back(
        {request.dataFolder / (request.withoutConnect ? "DoRestartRUVO.bat" : "DoRestartRUVO_AndConnect.bat"),
         ""});
    plan.files.push_back(
        {request.dataFolder / "OnRestartRUVO_MainEditContent.txt", RestartViewText(request.outputViewText)});
    plan.files.push_back(
        {request.dataFolder / "OnRestartRUVO_HexEditContent.txt", RestartViewText(request.hexViewText)});
    return plan;
}

} // namespace pemro
