#pragma once

#include <optional>

#include "pemro/terminal/terminalids.h"

// The commands posted inside the terminal, one type per receiver. Their values are the command numbers
// that scripts, peers and the window's own tables use, so a number that arrives from outside is turned
// into a command once, where it arrives.
namespace pemro {

// What the terminal window does itself, or hands to its control interface.
enum class TerminalCommand : int {
    InsCrLf = terminal_ids::kInsCrLf,
    InsCtrlC = terminal_ids::kInsCtrlC,
    InsCtrlZ = terminal_ids::kInsCtrlZ,
    InsEsc = terminal_ids::kInsEsc,
    AddNew = terminal_ids::kAddNew,
    Delete = terminal_ids::kDelete,
    CustomOnly = terminal_ids::kCustomOnly,
    StopLoop = terminal_ids::kStopLoop,
    ClearScreen = terminal_ids::ID_CLEAR_SCREEN,
    ClearScreenButton = terminal_ids::kClearScreenButton,
    ClearScreenMenu = terminal_ids::ID_CLEAR_SCREEN_MENU,
    NetworkAnalyzer = terminal_ids::ID_NETWORK_ANALYZER,
    BandSelection = terminal_ids::ID_BAND_SELECTION,
    Reflash = terminal_ids::ID_REFLASH,
    ReflashMenu = terminal_ids::ID_REFLASH_MENU,
    VhDeactiveStopwatch = terminal_ids::ID_VH_DEACTIVE_STOPWATCH,
    Find = terminal_ids::ID_FIND,
    // The control interface's.
    StartServer = terminal_ids::ID_START_SERVER,
    StopServer = terminal_ids::ID_STOP_SERVER,
    TransferData = terminal_ids::ID_TRANSFER_DATA,
    UploadApp = terminal_ids::ID_UPLOAD_APP,
    SendProgress = 32913, // ID_SEND_PROGRESS
};

// What the interpreter posts to itself through the terminal: its waits and stopwatch, by the numbers of
// the VH## commands (ID_VH_...) that post them.
enum class ScriptCommand : int {
    IfThenElse = 32851,             // ID_VH_IF_THEN_ELSE
    WaitForOk = 32853,              // ID_VH_WAIT_FOR_OK
    ActiveStopwatch = 32854,        // ID_VH_ACTIVE_STOPWATCH
    DeactiveStopwatch = 32855,      // ID_VH_DEACTIVE_STOPWATCH
    StopwatchWaitForOk = 32856,     // ID_VH_STOPWATCH_WAIT_FOR_OK
    StopwatchWaitForString = 32859, // ID_VH_STOPWATCH_WAIT_FOR_STRING
    IifTrue = 32860,                // ID_VH_IIF_TRUE
    Wait4String = 32862,            // ID_VH_WAIT_4_STRING
    WaitForUrc = 32864,             // ID_VH_WAIT_FOR_URC
    StopWaitingForUrc = 32866,      // ID_VH_STOPWAITING_FOR_URC
    ListWaitedUrc = 32867,          // ID_VH_LIST_WAITED_URC
    WaitForString = 32878,          // ID_VH_WAIT_FOR_STRING
    WaitAndCountForUrc = 32885,     // ID_VH_WAIT_AND_COUNT_FOR_URC
    ZeroCounterForUrc = 32886,      // ID_VH_ZEROCOUNTER_FOR_URC
    WaitForConnect = 32901,         // ID_VH_WAIT_FOR_CONNECT
    Wok = 32902,                    // ID_VH_WOK
    Wconnect = 32903,               // ID_VH_WCONNECT
    WechoString = 32904,            // ID_VH_WECHOSTRING
    Wprompt = 32906,                // ID_VH_WPROMPT
    GetResultValues = 32908,        // ID_VH_GET_RESULT_VALUES
    WaitOkError = 32920,            // ID_VH_WAIT_OK_ERROR
};

[[nodiscard]] constexpr int CommandNumber(TerminalCommand command)
{
    return static_cast<int>(command);
}
[[nodiscard]] constexpr int CommandNumber(ScriptCommand command)
{
    return static_cast<int>(command);
}

// The command a number names; none for a number that is no such command.
[[nodiscard]] std::optional<TerminalCommand> TerminalCommandFromNumber(int number);
[[nodiscard]] std::optional<ScriptCommand> ScriptCommandFromNumber(int number);

} // namespace pemro
