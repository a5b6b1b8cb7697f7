/*
 * Checks that MainCommandFrom turns each listed number into its command and gives no value for
 * zero, negative or unlisted numbers.
 */
#include "pemro/connection/maincommand.h"

#include <gtest/gtest.h>

#include <optional>

using pemro::MainCommand;
using pemro::MainCommandFrom;

// Scripts and peers post these numbers; any other number must not reach the module link.
TEST(MainCommand, NumbersFromOutside)
{
    struct Case {
        int number;
        std::optional<MainCommand> command;
    };
    // 32853 and 32921 lie directly beside valid numbers, so a check that accepted a whole range
    // instead of single numbers would fail here.
    const Case cases[] = {
        {32852, MainCommand::Reconnect},
        {32923, MainCommand::ChangeComNoOver},
        {32924, MainCommand::DelayedChangeCom},
        {32925, MainCommand::DelayedChangeComNoOver},
        {32922, MainCommand::ScriptConnect},
        {32882, MainCommand::ScriptConnectBox},
        {32912, MainCommand::ScriptDisconnect},
        {0, std::nullopt},
        {-1, std::nullopt},
        {12345, std::nullopt},
        {32853, std::nullopt},
        {32921, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainCommandFrom(c.number), c.command) << c.number;
}
