#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/settings.h"

// What Enter in the terminal's command edit (or hex edit) does. While a module is connected the text simply
// goes to Send/Execute; while none is, only a few console commands and the hidden option switches pass.
// The terminal window carries the decision out: it raises the flag, sets the edit, presses Send/Execute.
namespace pemro {

inline constexpr const char* kRestartPemro = "VH##RESTART_PEMRO";
inline constexpr const char* kRestartGirl = "VH##RESTART_GIRL";
inline constexpr const char* kRestartBoy = "VH##RESTART_BOY";
inline constexpr const char* kConnectCommand = "VH##CONNECT";
inline constexpr const char* kModuleNotConnected = "VH##MODULE_NOT_CONNECTED";
inline constexpr const char* kChangeAllFiles = "VH##CHANGE_ALL_FILES";
inline constexpr const char* kShowComPorts = "VH##SHOW_COM_PORTS";
inline constexpr const char* kClac = "VH##CLAC";
inline constexpr const char* kClacHelp = "VH##CLAC_HELP";
inline constexpr const char* kClearOutputScreen = "VH##CLEAR_OUTPUT_SCREEN";
inline constexpr const char* kClearScreen = "VH##CLEAR_SCREEN";
inline constexpr const char* kSleepAndRunSeq = "VH##SLEEP_AND_RUN_SEQ";

enum class ConsoleAction {
    None,             // not a console command: the edit keeps the text, Send/Execute stays disabled
    PressSendExecute, // a module is connected: the text runs as typed
    Restart,
    Connect,
    ModuleNotConnected,
    ChangeAllFiles,
    ShowComPorts,
    Clac,
    ClacHelp,
    ClearOutputScreen,
    ClearScreen,
    SleepAndRunSeq,
    OptionSwitches,
};

// The console flags tell the interpreter that a click came from the console.
enum class ConsoleFlag {
    None,
    Restart, // RestartWithoutConnect: the restart does not reconnect
    Clac,    // also raised for the two clear-screen commands
    ClacHelp,
    ChangeAllFiles,
    ShowComPorts,
};

enum class SendExecuteWay {
    None,
    PostClick, // enable the button and post it a click
    CallNow,   // run Send/Execute at once, without the button
};

enum class EditAfter {
    Keep,
    Empty,           // the command text and the edit are emptied
    ShowCommandText, // the edit shows the command that runs (the restart an option switch asks for)
};

enum class OptionSetting {
    ItsAGirl,
    Show_Chk_Text_Vs_Hex,
    SendInitialATCommands,
    ByPass,
    DTRLowHighAfterReboot,
};

enum class OptionForm { Yes, No, Query };

struct OptionSwitch {
    OptionSetting setting;
    OptionForm form;
    friend bool operator==(const OptionSwitch&, const OptionSwitch&) = default;
};

struct ConsoleCommand {
    ConsoleAction action = ConsoleAction::None;
    ConsoleFlag flag = ConsoleFlag::None; // raised before Send/Execute is pressed
    SendExecuteWay press = SendExecuteWay::None;
    std::string commandText; // what Send/Execute runs when it is pressed
    EditAfter edit = EditAfter::Keep;
    std::vector<OptionSwitch> switches; // OptionSwitches: one per group found, in group order
};

// Decides what Enter does with the command edit's text.
[[nodiscard]] ConsoleCommand ParseConsoleCommand(std::string_view text, bool connected);

// Changes the settings in memory (they reach the registry when the main window closes) and returns the
// messages the query forms show, in order. Each is shown in a box owned by the terminal, captioned with
// the application's name, with an OK button.
[[nodiscard]] std::vector<std::string> ApplyOptionSwitches(SettingsRecord& record,
                                                           const std::vector<OptionSwitch>& switches);

// "ItsAGirl: %d \r\n" and its siblings.
[[nodiscard]] std::string OptionQueryMessage(OptionSetting setting, int value);

// The console flags as the process keeps them. RestartWithoutConnect is never lowered; the others are
// taken back by the interpreter when it runs the command they belong to.
struct ConsoleFlags {
    bool restartWithoutConnect = false;
    bool clac = false;
    bool clacHelp = false;
    bool changeAllFiles = false;
    bool showComPorts = false;
};

void RaiseConsoleFlag(ConsoleFlags& flags, ConsoleFlag flag);

// True when the flag was raised; lowers it, except the restart flag, which stays.
[[nodiscard]] bool TakeConsoleFlag(ConsoleFlags& flags, ConsoleFlag flag);

// A restart, planned: the caller writes the files (each created anew, mode 0600, never through a link)
// and then re-executes the program.
struct RestartFile {
    std::filesystem::path path;
    std::string content;
};

struct RestartPlan {
    std::string program;           // "/proc/self/exe"
    std::vector<std::string> argv; // the new instance starts without command-line words
    std::vector<RestartFile> files;
};

struct RestartRequest {
    std::filesystem::path dataFolder; // the per-user data folder, Vorel/RUVO/DATA
    std::string argv0;
    bool withoutConnect = false; // RestartWithoutConnect was raised
    std::string outputViewText;
    std::string hexViewText;
};

[[nodiscard]] RestartPlan MakeRestartPlan(const RestartRequest& request);

// A view's text as the restart keeps it: every line ends with a lone carriage return, so the whole text
// is the one line the new instance reads back.
[[nodiscard]] std::string RestartViewText(std::string_view viewText);

} // namespace pemro
