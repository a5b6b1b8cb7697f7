#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/commandtree/treeeditor.h"
#include "pemro/terminal/console.h"
#include "pemro/terminal/terminalcommands.h"

// The keywords of the script language as data, and the matching that turns one command text into the
// sections to run. Matching only decides; the dispatch that runs the sections walks its result.
namespace pemro::script {

// Commands the sections post through the terminal window, by the numbers peers and scripts know; the
// posted commands themselves are typed (ScriptCommand).
inline constexpr int ID_VH_IF_THEN_ELSE = CommandNumber(ScriptCommand::IfThenElse);
inline constexpr int ID_VH_WAIT_FOR_OK = CommandNumber(ScriptCommand::WaitForOk);
inline constexpr int ID_VH_ACTIVE_STOPWATCH = CommandNumber(ScriptCommand::ActiveStopwatch);
inline constexpr int ID_VH_DEACTIVE_STOPWATCH = CommandNumber(ScriptCommand::DeactiveStopwatch);
inline constexpr int ID_VH_STOPWATCH_WAIT_FOR_OK = CommandNumber(ScriptCommand::StopwatchWaitForOk);
inline constexpr int ID_VH_STOPWATCH_WAIT_FOR_STRING = CommandNumber(ScriptCommand::StopwatchWaitForString);
inline constexpr int ID_VH_WAIT_FOR_URC = CommandNumber(ScriptCommand::WaitForUrc);
inline constexpr int ID_VH_STOPWAITING_FOR_URC = CommandNumber(ScriptCommand::StopWaitingForUrc);
inline constexpr int ID_VH_LIST_WAITED_URC = CommandNumber(ScriptCommand::ListWaitedUrc);
inline constexpr int ID_VH_WAIT_FOR_STRING = CommandNumber(ScriptCommand::WaitForString);
inline constexpr int ID_VH_WAIT_AND_COUNT_FOR_URC = CommandNumber(ScriptCommand::WaitAndCountForUrc);
inline constexpr int ID_VH_ZEROCOUNTER_FOR_URC = CommandNumber(ScriptCommand::ZeroCounterForUrc);
inline constexpr int ID_VH_WAIT_FOR_CONNECT = CommandNumber(ScriptCommand::WaitForConnect);
inline constexpr int ID_VH_WOK = CommandNumber(ScriptCommand::Wok);
inline constexpr int ID_VH_WCONNECT = CommandNumber(ScriptCommand::Wconnect);
inline constexpr int ID_VH_WECHOSTRING = CommandNumber(ScriptCommand::WechoString);
inline constexpr int ID_VH_WPROMPT = CommandNumber(ScriptCommand::Wprompt);
inline constexpr int ID_VH_GET_RESULT_VALUES = CommandNumber(ScriptCommand::GetResultValues);
inline constexpr int ID_VH_WAIT_OK_ERROR = CommandNumber(ScriptCommand::WaitOkError);
// Posted to the command tree: sequence the selected root.
inline constexpr int ID_TREE_SEND_SEQUENCE = tree_ids::ID_SEQUENCE_ROOTS_1;

// One help section and one execute section per keyword; the enumerators stand in the order the sections
// run. Later sections are handed on to by earlier ones (ENDLOOP -> ITERATE -> DO_LOOP -> DO_ITER ->
// RUN_SEQ), so this order is part of the language, not a matter of taste.
enum class Section : std::uint8_t {
    Clac,
    ClacHelp,
    DtrRaiseActive,
    DtrDropInactive,
    DtrEvents,
    ShowDtrEvents,
    RtsRaiseActive,
    RtsDropInactive,
    RtsEvents,
    ShowRtsEvents,
    CtsEvents,
    ShowCtsEvents,
    RiEvents,
    ShowRiEvents,
    UploadFile,
    DownloadFile,
    KolvaneUploadClose,
    KolvaneUploadRun,
    KolvaneUpload,
    KolvaneDownload,
    DtrLowDtrHigh,
    Sleep,
    Sleep1000,
    Sleep3000,
    Sleep30Min,
    Sleep3Min,
    SleepAndRunSeq,
    ListRoots,
    ListItems,
    Connect,
    Disconnect,
    QConnection,
    ModuleNotConnected,
    ShowComPorts,
    ChangeComNoOver,
    ChangeCom,
    DelayedChangeComNoOver,
    DelayedChangeCom,
    RefreshCom,
    ReconnectAt,
    StartLogging,
    StopLogging,
    TextVsHexOn,
    TextVsHexOff,
    InputHex,
    ShowAllAtCmd,
    HideAllAtCmd,
    ShowAlwaysMainDlg,
    DontShowAlwaysMainDlg,
    HexViewOn,
    HexViewOff,
    TimeStampOn,
    TimeStampOff,
    LocalEchoOn,
    LocalEchoOff,
    LocalEchoTimeStampOn,
    LocalEchoTimeStampOff,
    UncheckAll,
    BndGetLteBands,
    BndSetLteBands,
    Iif,
    If,
    WaitForConnect,
    Wait4Connect,
    ClearSeqErrors,
    AddSeqError,
    GetSeqErrors,
    WaitOkError,
    WaitForOk,
    Wait4Ok,
    Wok,
    GetWokTimeout,
    SetWokTimeout,
    GetWconnectTimeout,
    SetWconnectTimeout,
    GetResultValues,
    LastResultValues,
    Lrv,
    Wconnect,
    Wprompt,
    WechoString,
    StopwatchWaitForOk,
    StopwatchWaitForString,
    WaitForUrc,
    Wait4Urc,
    WaitAndCountForUrc,
    WaitAndCount4Urc,
    WaitForString,
    Wait4String,
    StopWaitingForUrc,
    ZeroCounterForUrc,
    ListWaitedUrc,
    // One restart routine serves these three; only one of them can match a text.
    RestartGirl,
    RestartBoy,
    RestartPemro,
    RunPemro,
    KillPemro,
    EndLoop,
    StopLoop,
    Iterate,
    ListIterationVariables,
    ClearParametersSet,
    ListParameters,
    SetParameter,
    SetIterationVariable,
    ClearIterationVariables,
    SetMyT,
    ShowMyT,
    SetCharDelay,
    GetCharDelay,
    DoLoop,
    DoIter,
    RunSeq,
    StopSeq,
    JumpOnConnection,
    Next,
    CheckWokRunSeq,
    UncheckWokRunSeq,
    Comment,
    ActiveStopwatch,
    DeactiveStopwatch,
    ClearOutputScreen,
    InitForKvclient,
    RefreshTree,
    RefreshHideTree,
    SilentRollbackFile0,
    SilentChangeFile0,
    ChangeFile0,
    ChangeFile1,
    ChangeFile2,
    ChangeAllFiles,
    ChangeF0HiddenTree,
    ChangeF1HiddenTree,
    ChangeF2HiddenTree,
};
inline constexpr std::size_t kSectionCount = static_cast<std::size_t>(Section::ChangeF2HiddenTree) + 1;

enum class PostTarget : std::uint8_t { None, TerminalWindow, MainWindow, CommandTree };

// One row of the keyword table. Every entry answers its help form, the text (trimmed, any case) being
// one of its forms followed by " -H": with its printer's text, or with nothing where it has no printer.
// A help request never executes anything, except for the entries without a help form, whose sections only
// print.
struct KeywordEntry {
    std::string_view literal = {};   // the text must begin with it (case-sensitive)
    std::string_view otherForm = {}; // a second text that names the same entry; empty: none
    // The keyword whose help text a help request prints (script::HelpText); empty: prints nothing.
    std::string_view printer = {};
    std::optional<Section> section = {}; // empty: nothing reads the entry's requests
    // Entries, by their literal, whose match rules this one out.
    std::array<std::string_view, 2> notWith = {};
    // The console flag this entry takes back: the console enabled Send/Execute for its one click.
    ConsoleFlag consumes = ConsoleFlag::None;
    int postedCommand = 0; // what its execute section posts, where the table names it
    PostTarget postedTo = PostTarget::None;
    bool helpOnly = false;   // only the help form counts; the bare keyword is not a command
    // No help form: the keyword runs also when " -H" follows. Only for sections that print and change
    // nothing else.
    bool noHelpForm = false;
    // The help form is recognised but nothing reads it: the text goes on to the module as plain text.
    bool helpUnread = false;
    bool speedForms = false; // matches only as "<literal> <speed>", a listed speed (kReconnectSpeeds)
};

// The speeds "VH##RECONNECT_AT" knows, in the order they are tested.
inline constexpr std::array<std::string_view, 16> kReconnectSpeeds = {
    "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",   "14400",
    "19200", "28800", "38400", "57600", "115200", "230400", "460800", "921600"};

// The table in matching order.
[[nodiscard]] std::span<const KeywordEntry> KeywordTable();

// The entry whose requests the section reads (the first, where several share it).
[[nodiscard]] const KeywordEntry& SectionEntry(Section section);

enum class RequestKind : std::uint8_t { Help, Execute };

struct KeywordRequest {
    Section section;
    RequestKind kind;
    friend bool operator==(const KeywordRequest&, const KeywordRequest&) = default;
};

// What one command text asks for.
struct KeywordMatch {
    std::vector<KeywordRequest> requests; // in section order, a section's help before its execution
    std::optional<std::string> speed;     // store as the ComSpeed setting before the sections run
    ConsoleFlag consumedFlag = ConsoleFlag::None;

    // The console enabled Send/Execute for this one click while no module is connected: the window
    // disables the button again.
    [[nodiscard]] bool DisableSendExecute() const { return consumedFlag != ConsoleFlag::None; }
};

// Tests every entry against the command text (as Send/Execute prepared it) and lowers the console flag an
// entry consumes. A text that does not begin with "VH##", or that no entry claims, asks for nothing.
[[nodiscard]] KeywordMatch MatchKeywords(std::string_view command, ConsoleFlags& consoleFlags);

} // namespace pemro::script
