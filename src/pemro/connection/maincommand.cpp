/*
 * Checks a number from outside through a switch that lists the known commands: a listed one
 * returns as its enumerator, anything else, such as 32853, as nullopt.
 */
#include "pemro/connection/maincommand.h"

namespace pemro {

std::optional<MainCommand> MainCommandFrom(int number)
{
    switch (static_cast<MainCommand>(number)) {
    case MainCommand::Reconnect:
    case MainCommand::ChangeComNoOver:
    case MainCommand::DelayedChangeCom:
    case MainCommand::DelayedChangeComNoOver:
    case MainCommand::ScriptConnect:
    case MainCommand::ScriptConnectBox:
    case MainCommand::ScriptDisconnect:
        return static_cast<MainCommand>(number);
    }
    return std::nullopt;
}

} // namespace pemro
