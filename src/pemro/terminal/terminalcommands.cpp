/*
 * Turns command numbers from outside into typed commands by searching a fixed list of the
 * enumerators. There is one list per enum, and both lookups go through the same template, so a
 * number is accepted only when an enumerator in that list has it. A plain cast would turn any int
 * into a command.
 */
#include "pemro/terminal/terminalcommands.h"

#include <array>

namespace pemro {

namespace {

// A new TerminalCommand must be added here as well; without its entry the lookup returns nothing
// for its number.
constexpr std::array kTerminalCommands = {
    TerminalCommand::InsCrLf,
    TerminalCommand::InsCtrlC,
    TerminalCommand::InsCtrlZ,
    TerminalCommand::InsEsc,
    TerminalCommand::AddNew,
    TerminalCommand::Delete,
    TerminalCommand::CustomOnly,
    TerminalCommand::StopLoop,
    TerminalCommand::ClearScreen,
    TerminalCommand::ClearScreenButton,
    TerminalCommand::ClearScreenMenu,
    TerminalCommand::NetworkAnalyzer,
    TerminalCommand::BandSelection,
    TerminalCommand::Reflash,
    TerminalCommand::ReflashMenu,
    TerminalCommand::VhDeactiveStopwatch,
    TerminalCommand::Find,
    TerminalCommand::StartServer,
    TerminalCommand::StopServer,
    TerminalCommand::TransferData,
    TerminalCommand::UploadApp,
    TerminalCommand::SendProgress,
};

constexpr std::array kScriptCommands = {
    ScriptCommand::IfThenElse,
    ScriptCommand::WaitForOk,
    ScriptCommand::ActiveStopwatch,
    ScriptCommand::DeactiveStopwatch,
    ScriptCommand::StopwatchWaitForOk,
    ScriptCommand::StopwatchWaitForString,
    ScriptCommand::IifTrue,
    ScriptCommand::Wait4String,
    ScriptCommand::WaitForUrc,
    ScriptCommand::StopWaitingForUrc,
    ScriptCommand::ListWaitedUrc,
    ScriptCommand::WaitForString,
    ScriptCommand::WaitAndCountForUrc,
    ScriptCommand::ZeroCounterForUrc,
    ScriptCommand::WaitForConnect,
    ScriptCommand::Wok,
    ScriptCommand::Wconnect,
    ScriptCommand::WechoString,
    ScriptCommand::Wprompt,
    ScriptCommand::GetResultValues,
    ScriptCommand::WaitOkError,
};

// Compares in list order and returns the first match. With the script list, 32853 gives WaitForOk;
// with the terminal list it gives nullopt.
template <typename Command, std::size_t N>
std::optional<Command> Find(const std::array<Command, N>& commands, int number)
{
    for (Command command : commands) {
        if (CommandNumber(command) == number)
            return command;
    }
    return std::nullopt;
}

} // namespace

std::optional<TerminalCommand> TerminalCommandFromNumber(int number)
{
    return Find(kTerminalCommands, number);
}

// 32855 is found here as DeactiveStopwatch and by the terminal lookup as VhDeactiveStopwatch, so a
// caller trying both must choose the order.
std::optional<ScriptCommand> ScriptCommandFromNumber(int number)
{
    return Find(kScriptCommands, number);
}

} // namespace pemro
