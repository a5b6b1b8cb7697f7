#include "pemro/terminal/terminalcommands.h"

#include <gtest/gtest.h>

#include <optional>

using pemro::ScriptCommand;
using pemro::ScriptCommandFromNumber;
using pemro::TerminalCommand;
using pemro::TerminalCommandFromNumber;

// The numbers scripts, peers and the main window post; a number that names nothing stays nothing.
TEST(TerminalCommands, NumbersFromOutsideBecomeTheirCommands)
{
    struct Case {
        int number;
        std::optional<TerminalCommand> terminal;
        std::optional<ScriptCommand> script;
    };
    const Case cases[] = {
        {1053, TerminalCommand::InsCrLf, std::nullopt},
        {1128, TerminalCommand::ClearScreenButton, std::nullopt},
        {32792, TerminalCommand::ClearScreen, std::nullopt},
        {1177, TerminalCommand::ReflashMenu, std::nullopt},
        {1016, TerminalCommand::Find, std::nullopt},
        {32915, TerminalCommand::StartServer, std::nullopt},
        {32913, TerminalCommand::SendProgress, std::nullopt},
        // Stop Loop's stopwatch command is the terminal's and, posted by a script, the interpreter's.
        {32855, TerminalCommand::VhDeactiveStopwatch, ScriptCommand::DeactiveStopwatch},
        {32854, std::nullopt, ScriptCommand::ActiveStopwatch},
        {32862, std::nullopt, ScriptCommand::Wait4String},
        {32920, std::nullopt, ScriptCommand::WaitOkError},
        // Send/Execute itself, a URC slot's number, a timer's, and no number at all.
        {1065, std::nullopt, std::nullopt},
        {32865, std::nullopt, std::nullopt},
        {32861, std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalCommandFromNumber(c.number), c.terminal) << c.number;
        EXPECT_EQ(ScriptCommandFromNumber(c.number), c.script) << c.number;
    }
}
