#pragma once

#include <optional>

namespace pemro {

// Commands posted to the main window. The numbers are fixed: scripts and peers send them, and a number from
// outside becomes a command through MainCommandFrom.
enum class MainCommand : int {
    Reconnect = 32852,
    ChangeComNoOver = 32923,
    DelayedChangeCom = 32924,
    DelayedChangeComNoOver = 32925,
    ScriptConnect = 32922,
    ScriptConnectBox = 32882,
    ScriptDisconnect = 32912,
};
// The command a posted number names; none for any other number.
[[nodiscard]] std::optional<MainCommand> MainCommandFrom(int number);

// The numbers as the script keyword table posts them.
inline constexpr int ID_RECONNECT = static_cast<int>(MainCommand::Reconnect);
inline constexpr int ID_CHANGE_COM_NOOVER = static_cast<int>(MainCommand::ChangeComNoOver);
inline constexpr int ID_DELAYED_CHANGE_COM = static_cast<int>(MainCommand::DelayedChangeCom);
inline constexpr int ID_DELAYED_CHANGE_COM_NOOVER = static_cast<int>(MainCommand::DelayedChangeComNoOver);
inline constexpr int ID_SCRIPT_CONNECT = static_cast<int>(MainCommand::ScriptConnect);
inline constexpr int ID_SCRIPT_CONNECT_BOX = static_cast<int>(MainCommand::ScriptConnectBox);
inline constexpr int ID_SCRIPT_DISCONNECT = static_cast<int>(MainCommand::ScriptDisconnect);

} // namespace pemro
