/*
 * Turns one prepared command text into the list of sections to run, driven by a compile-time table
 * of keyword rows. MatchKeywords tries the text against each row by prefix, so one text can match
 * several rows; a row can name rivals that silence it. A match is classed as a help or an execute
 * request, may take back a console flag or report a reconnect speed, and is marked per section.
 * The marks are then read out in section order, so the order of the rows does not decide what runs
 * first. SectionEntry goes the other way, from a section to its row.
 */
#include "pemro/script/keywords.h"

#include <algorithm>
#include <cstddef>

#include "pemro/connection/modulelink.h"

namespace pemro::script {
namespace {

using S = Section;
using T = PostTarget;

// Builds a row that needs nothing beyond a literal, a help printer and a section; the other fields
// keep the defaults of KeywordEntry. An empty printer does not switch the help form off:
// "VH##UNCHECK_ALL -h" still comes out of MatchKeywords as a Help request for its section.
constexpr KeywordEntry Row(std::string_view literal, std::string_view printer, Section section)
{
    return KeywordEntry{.literal = literal, .printer = printer, .section = section};
}

// Like Row, with the window command that belongs to the section and the window it goes to.
// Matching does not read these two fields. A command id does not identify a section: "VH##IIF" and
// "VH##IF" share ID_VH_IF_THEN_ELSE but have sections of their own. Rows that also need
// exclusions, speeds or flags are written out as a full KeywordEntry in the table.
constexpr KeywordEntry Posting(std::string_view literal, std::string_view printer, Section section,
                               int command, PostTarget target)
{
    return KeywordEntry{.literal = literal,
                        .printer = printer,
                        .section = section,
                        .postedCommand = command,
                        .postedTo = target};
}

// A group printer is named by the first keyword of its group.
constexpr std::array kTable = {
    Row("VH##INIT_FOR_KVCLIENT", "VH##INIT_FOR_KVCLIENT", S::InitForKvclient),
    KeywordEntry{.literal = "VH##CLAC",
                 .section = S::Clac,
                 .notWith = {"VH##CLAC_HELP"},
                 .consumes = ConsoleFlag::Clac,
                 .noHelpForm = true},
    KeywordEntry{.literal = "VH##CHANGE_ALL_FILES",
                 .printer = "VH##CHANGE_ALL_FILES",
                 .section = S::ChangeAllFiles,
                 .consumes = ConsoleFlag::ChangeAllFiles},
    KeywordEntry{.literal = "VH##CLAC_HELP",
                 .section = S::ClacHelp,
                 .consumes = ConsoleFlag::ClacHelp,
                 .noHelpForm = true},
    Row("VH##SLEEP_1000", "VH##SLEEP_1000", S::Sleep1000),
    // Tested on its own: it also matches its longer forms, whose sections then do the waiting.
    Row("VH##SLEEP", "VH##SLEEP", S::Sleep),
    Row("VH##SLEEP_3000", "VH##SLEEP_1000", S::Sleep3000),
    Row("VH##SLEEP_30MIN", "", S::Sleep30Min),
    Row("VH##SLEEP_3MIN", "", S::Sleep3Min),
    Row("VH##SLEEP_AND_RUN_SEQ", "VH##SLEEP_AND_RUN_SEQ", S::SleepAndRunSeq),
    Posting("VH##CONNECT", "VH##CONNECT", S::Connect, ID_SCRIPT_CONNECT, T::MainWindow),
    Posting("VH##DISCONNECT", "VH##DISCONNECT", S::Disconnect, ID_SCRIPT_DISCONNECT, T::MainWindow),
    Row("VH##Q_CONNECTION", "", S::QConnection),
    Row("VH##LIST_ROOTS", "VH##LIST_ROOTS", S::ListRoots),
    Row("VH##LIST_ITEMS", "VH##LIST_ITEMS", S::ListItems),
    Posting("VH##MODULE_NOT_CONNECTED", "", S::ModuleNotConnected, ID_TREE_SEND_SEQUENCE, T::CommandTree),
    KeywordEntry{.literal = "VH##RECONNECT_AT",
                 .printer = "VH##RECONNECT_AT",
                 .section = S::ReconnectAt,
                 .postedCommand = ID_RECONNECT,
                 .postedTo = T::MainWindow,
                 .speedForms = true},
    KeywordEntry{
        .literal = "VH##SHOW_COM_PORTS", .section = S::ShowComPorts, .consumes = ConsoleFlag::ShowComPorts},
    Posting("VH##DELAYED_CHANGE_COM_NOOVER", "", S::DelayedChangeComNoOver, ID_DELAYED_CHANGE_COM_NOOVER,
            T::MainWindow),
    KeywordEntry{.literal = "VH##DELAYED_CHANGE_COM",
                 .section = S::DelayedChangeCom,
                 .notWith = {"VH##DELAYED_CHANGE_COM_NOOVER"},
                 .postedCommand = ID_DELAYED_CHANGE_COM,
                 .postedTo = T::MainWindow},
    Posting("VH##CHANGE_COM_NOOVER", "VH##CHANGE_COM", S::ChangeComNoOver, ID_CHANGE_COM_NOOVER,
            T::MainWindow),
    KeywordEntry{.literal = "VH##CHANGE_COM",
                 .printer = "VH##CHANGE_COM",
                 .section = S::ChangeCom,
                 .notWith = {"VH##CHANGE_COM_NOOVER"},
                 .postedCommand = ID_RECONNECT,
                 .postedTo = T::MainWindow},
    Posting("VH##REFRESH_COM", "VH##REFRESH_COM", S::RefreshCom, ID_RECONNECT, T::MainWindow),
    Row("VH##START_LOGGING", "VH##START_LOGGING", S::StartLogging),
    Row("VH##STOP_LOGGING", "VH##START_LOGGING", S::StopLogging),
    KeywordEntry{.literal = "VH##TEXT_VS_HEX YES",
                 .otherForm = "VH##TEXT_VS_HEX 1",
                 .printer = "VH##TEXT_VS_HEX YES",
                 .section = S::TextVsHexOn},
    KeywordEntry{.literal = "VH##TEXT_VS_HEX NO",
                 .otherForm = "VH##TEXT_VS_HEX 0",
                 .printer = "VH##TEXT_VS_HEX YES",
                 .section = S::TextVsHexOff,
                 .notWith = {"VH##TEXT_VS_HEX YES"}},
    KeywordEntry{.literal = "VH##TEXT_VS_HEX",
                 .printer = "VH##TEXT_VS_HEX YES",
                 .section = S::TextVsHexOn,
                 .notWith = {"VH##TEXT_VS_HEX YES", "VH##TEXT_VS_HEX NO"},
                 .helpOnly = true},
    Row("VH##INPUT_HEX", "VH##INPUT_HEX", S::InputHex),
    Row("VH##SHOW_ALL_AT_CMD", "VH##SHOW_ALL_AT_CMD", S::ShowAllAtCmd),
    Row("VH##HIDE_ALL_AT_CMD", "VH##SHOW_ALL_AT_CMD", S::HideAllAtCmd),
    Row("VH##SHOW_ALWAYS_MAIN_DLG", "VH##SHOW_ALWAYS_MAIN_DLG", S::ShowAlwaysMainDlg),
    Row("VH##DONT_SHOW_ALWAYS_MAIN_DLG", "VH##SHOW_ALWAYS_MAIN_DLG", S::DontShowAlwaysMainDlg),
    KeywordEntry{.literal = "VH##HEX_VIEW YES",
                 .otherForm = "VH##HEX_VIEW 1",
                 .printer = "VH##HEX_VIEW YES",
                 .section = S::HexViewOn},
    KeywordEntry{.literal = "VH##HEX_VIEW NO",
                 .otherForm = "VH##HEX_VIEW 0",
                 .printer = "VH##HEX_VIEW YES",
                 .section = S::HexViewOff},
    KeywordEntry{.literal = "VH##TIME_STAMP YES",
                 .otherForm = "VH##TIME_STAMP 1",
                 .printer = "VH##TIME_STAMP YES",
                 .section = S::TimeStampOn},
    KeywordEntry{.literal = "VH##TIME_STAMP NO",
                 .otherForm = "VH##TIME_STAMP 0",
                 .printer = "VH##TIME_STAMP YES",
                 .section = S::TimeStampOff},
    KeywordEntry{.literal = "VH##LOCAL_ECHO YES",
                 .otherForm = "VH##LOCAL_ECHO 1",
                 .printer = "VH##LOCAL_ECHO YES",
                 .section = S::LocalEchoOn},
    KeywordEntry{.literal = "VH##LOCAL_ECHO NO",
                 .otherForm = "VH##LOCAL_ECHO 0",
                 .printer = "VH##LOCAL_ECHO YES",
                 .section = S::LocalEchoOff},
    KeywordEntry{.literal = "VH##LOCAL_ECHO_TIME_STAMP YES",
                 .otherForm = "VH##LOCAL_ECHO_TIME_STAMP 1",
                 .printer = "VH##LOCAL_ECHO_TIME_STAMP YES",
                 .section = S::LocalEchoTimeStampOn},
    KeywordEntry{.literal = "VH##LOCAL_ECHO_TIME_STAMP NO",
                 .otherForm = "VH##LOCAL_ECHO_TIME_STAMP 0",
                 .printer = "VH##LOCAL_ECHO_TIME_STAMP YES",
                 .section = S::LocalEchoTimeStampOff},
    Row("VH##UNCHECK_ALL", "", S::UncheckAll),
    Row("VH##DTR_RAISE_ACTIVE", "VH##DTR_RAISE_ACTIVE", S::DtrRaiseActive),
    Row("VH##DTR_DROP_INACTIVE", "VH##DTR_RAISE_ACTIVE", S::DtrDropInactive),
    Row("VH##DTR_EVENTS", "VH##DTR_EVENTS", S::DtrEvents),
    Row("VH##SHOW_DTR_EVENTS", "VH##SHOW_DTR_EVENTS", S::ShowDtrEvents),
    Row("VH##RTS_RAISE_ACTIVE", "VH##RTS_RAISE_ACTIVE", S::RtsRaiseActive),
    Row("VH##RTS_DROP_INACTIVE", "VH##RTS_RAISE_ACTIVE", S::RtsDropInactive),
    Row("VH##RTS_EVENTS", "VH##RTS_EVENTS", S::RtsEvents),
    Row("VH##SHOW_RTS_EVENTS", "VH##SHOW_RTS_EVENTS", S::ShowRtsEvents),
    Row("VH##CTS_EVENTS", "VH##CTS_EVENTS", S::CtsEvents),
    Row("VH##SHOW_CTS_EVENTS", "VH##SHOW_CTS_EVENTS", S::ShowCtsEvents),
    Row("VH##RI_EVENTS", "VH##RI_EVENTS", S::RiEvents),
    Row("VH##SHOW_RI_EVENTS", "VH##SHOW_RI_EVENTS", S::ShowRiEvents),
    Row("VH##DTR_LOW_DTR_HIGH", "VH##DTR_LOW_DTR_HIGH", S::DtrLowDtrHigh),
    Row("VH##BND_GET_LTE_BANDS", "VH##BND_GET_LTE_BANDS", S::BndGetLteBands),
    Row("VH##BND_SET_LTE_BANDS", "VH##BND_GET_LTE_BANDS", S::BndSetLteBands),
    Posting("VH##IIF", "VH##IIF", S::Iif, ID_VH_IF_THEN_ELSE, T::TerminalWindow),
    Posting("VH##IF", "VH##IIF", S::If, ID_VH_IF_THEN_ELSE, T::TerminalWindow),
    Posting("VH##WAIT_FOR_CONNECT", "VH##WAIT_FOR_CONNECT", S::WaitForConnect, ID_VH_WAIT_FOR_CONNECT,
            T::TerminalWindow),
    Posting("VH##WAIT_4_CONNECT", "VH##WAIT_FOR_CONNECT", S::Wait4Connect, ID_VH_WAIT_FOR_CONNECT,
            T::TerminalWindow),
    Posting("VH##WAIT_FOR_OK", "VH##WAIT_FOR_OK", S::WaitForOk, ID_VH_WAIT_FOR_OK, T::TerminalWindow),
    Row("VH##CLEAR_SEQ_ERRORS", "", S::ClearSeqErrors),
    Row("VH##ADD_SEQ_ERROR", "", S::AddSeqError),
    Row("VH##GET_SEQ_ERRORS", "", S::GetSeqErrors),
    Posting("VH##WAIT_OK_ERROR", "VH##WAIT_OK_ERROR", S::WaitOkError, ID_VH_WAIT_OK_ERROR, T::TerminalWindow),
    Posting("VH##WAIT_4_OK", "VH##WAIT_FOR_OK", S::Wait4Ok, ID_VH_WAIT_FOR_OK, T::TerminalWindow),
    Posting("VH##WOK", "VH##WOK", S::Wok, ID_VH_WOK, T::TerminalWindow),
    Row("VH##SET_WOK_TIMEOUT", "VH##SET_WOK_TIMEOUT", S::SetWokTimeout),
    Row("VH##GET_WOK_TIMEOUT", "VH##SET_WOK_TIMEOUT", S::GetWokTimeout),
    Posting("VH##GET_RESULT_VALUES", "VH##GET_RESULT_VALUES", S::GetResultValues, ID_VH_GET_RESULT_VALUES,
            T::TerminalWindow),
    Row("VH##LAST_RESULT_VALUES", "VH##LAST_RESULT_VALUES", S::LastResultValues),
    Row("VH##LRV", "VH##LRV", S::Lrv),
    Posting("VH##WCONNECT", "VH##WCONNECT", S::Wconnect, ID_VH_WCONNECT, T::TerminalWindow),
    Row("VH##SET_WCONNECT_TIMEOUT", "VH##SET_WCONNECT_TIMEOUT", S::SetWconnectTimeout),
    Row("VH##GET_WCONNECT_TIMEOUT", "VH##SET_WCONNECT_TIMEOUT", S::GetWconnectTimeout),
    Posting("VH##WPROMPT", "VH##WPROMPT", S::Wprompt, ID_VH_WPROMPT, T::TerminalWindow),
    Posting("VH##WECHOSTRING", "VH##WECHOSTRING", S::WechoString, ID_VH_WECHOSTRING, T::TerminalWindow),
    Posting("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK", "", S::StopwatchWaitForOk, ID_VH_STOPWATCH_WAIT_FOR_OK,
            T::TerminalWindow),
    Posting("VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING", "", S::StopwatchWaitForString,
            ID_VH_STOPWATCH_WAIT_FOR_STRING, T::TerminalWindow),
    Posting("VH##WAIT&COUNT_FOR_URC", "VH##WAIT&COUNT_FOR_URC", S::WaitAndCountForUrc,
            ID_VH_WAIT_AND_COUNT_FOR_URC, T::TerminalWindow),
    KeywordEntry{.literal = "VH##WAIT_FOR_URC",
                 .printer = "VH##WAIT_FOR_URC",
                 .section = S::WaitForUrc,
                 .notWith = {"VH##WAIT&COUNT_FOR_URC"},
                 .postedCommand = ID_VH_WAIT_FOR_URC,
                 .postedTo = T::TerminalWindow},
    Posting("VH##WAIT&COUNT_4_URC", "VH##WAIT&COUNT_FOR_URC", S::WaitAndCount4Urc,
            ID_VH_WAIT_AND_COUNT_FOR_URC, T::TerminalWindow),
    KeywordEntry{.literal = "VH##WAIT_4_URC",
                 .printer = "VH##WAIT_FOR_URC",
                 .section = S::Wait4Urc,
                 .notWith = {"VH##WAIT&COUNT_4_URC"},
                 .postedCommand = ID_VH_WAIT_FOR_URC,
                 .postedTo = T::TerminalWindow},
    Posting("VH##WAIT_FOR_STRING", "", S::WaitForString, ID_VH_WAIT_FOR_STRING, T::TerminalWindow),
    Posting("VH##WAIT_4_STRING", "", S::Wait4String, ID_VH_WAIT_FOR_STRING, T::TerminalWindow),
    Posting("VH##STOPWAITING_FOR_URC", "VH##STOPWAITING_FOR_URC", S::StopWaitingForUrc,
            ID_VH_STOPWAITING_FOR_URC, T::TerminalWindow),
    Posting("VH##ZEROCOUNTER_FOR_URC", "VH##ZEROCOUNTER_FOR_URC", S::ZeroCounterForUrc,
            ID_VH_ZEROCOUNTER_FOR_URC, T::TerminalWindow),
    Posting("VH##LIST_WAITED_URC", "VH##LIST_WAITED_URC", S::ListWaitedUrc, ID_VH_LIST_WAITED_URC,
            T::TerminalWindow),
    Row("VH##RESTART_GIRL", "", S::RestartGirl),
    Row("VH##RESTART_BOY", "", S::RestartBoy),
    Row("VH##RESTART_PEMRO", "VH##RESTART_PEMRO", S::RestartPemro),
    Row("VH##RUN_PEMRO", "VH##RUN_PEMRO", S::RunPemro),
    Row("VH##KILL_PEMRO", "", S::KillPemro),
    Row("VH##LIST_PARAMETERS", "VH##LIST_PARAMETERS", S::ListParameters),
    Row("VH##SET_PARAMETER", "VH##SET_PARAMETER", S::SetParameter),
    Row("VH##CLEAR_PARAMETERS_SET", "VH##CLEAR_PARAMETERS_SET", S::ClearParametersSet),
    Row("VH##LIST_ITERATION_VARIABLES", "VH##LIST_ITERATION_VARIABLES", S::ListIterationVariables),
    Row("VH##SET_ITERATION_VARIABLE", "VH##SET_ITERATION_VARIABLE", S::SetIterationVariable),
    Row("VH##CLEAR_ITERATION_VARIABLES", "VH##CLEAR_ITERATION_VARIABLES", S::ClearIterationVariables),
    Row("VH##ITERATE", "VH##DO_ITER", S::Iterate),
    Row("VH##DO_ITER", "VH##DO_ITER", S::DoIter),
    // Send/Execute has already replaced every "VH##GET_CI" by the iteration number.
    KeywordEntry{.literal = "VH##GET_CI"},
    Row("VH##SET_MYT", "VH##SET_MYT", S::SetMyT),
    Row("VH##SHOW_MYT", "VH##SET_MYT", S::ShowMyT),
    KeywordEntry{.literal = "VH##SET_CHAR_DELAY", .section = S::SetCharDelay, .helpUnread = true},
    KeywordEntry{.literal = "VH##GET_CHAR_DELAY", .section = S::GetCharDelay, .helpUnread = true},
    Row("VH##DO_LOOP", "VH##DO_LOOP", S::DoLoop),
    Row("VH##ENDLOOP", "VH##DO_LOOP", S::EndLoop),
    Row("VH##STOP_LOOP", "VH##STOP_LOOP", S::StopLoop),
    Row("VH##RUN_SEQ", "VH##RUN_SEQ", S::RunSeq),
    Row("VH##STOP_SEQ", "VH##STOP_SEQ", S::StopSeq),
    Row("VH##JUMP_ON_CONNECTION", "", S::JumpOnConnection),
    Row("VH##NEXT", "VH##NEXT", S::Next),
    Row("VH##CHECK_WOK_RUN_SEQ", "VH##CHECK_WOK_RUN_SEQ", S::CheckWokRunSeq),
    Row("VH##UNCHECK_WOK_RUN_SEQ", "VH##CHECK_WOK_RUN_SEQ", S::UncheckWokRunSeq),
    Row("VH##COMMENT", "VH##COMMENT", S::Comment),
    Posting("VH##ACTIVE_STOPWATCH", "VH##ACTIVE_STOPWATCH", S::ActiveStopwatch, ID_VH_ACTIVE_STOPWATCH,
            T::TerminalWindow),
    Posting("VH##DEACTIVE_STOPWATCH", "VH##ACTIVE_STOPWATCH", S::DeactiveStopwatch, ID_VH_DEACTIVE_STOPWATCH,
            T::TerminalWindow),
    // The console raises the CLAC flag for these two as well; taking it back here keeps it from disabling
    // Send/Execute at some later "VH##CLAC" while a module is connected.
    KeywordEntry{.literal = "VH##CLEAR_OUTPUT_SCREEN",
                 .otherForm = "VH##CLEAR_SCREEN",
                 .printer = "VH##CLEAR_OUTPUT_SCREEN",
                 .section = S::ClearOutputScreen,
                 .consumes = ConsoleFlag::Clac},
    Row("VH##KOLVANE_UPLOAD_CLOSE", "VH##KOLVANE_UPLOAD_CLOSE", S::KolvaneUploadClose),
    Row("VH##KOLVANE_UPLOAD_RUN", "VH##KOLVANE_UPLOAD_RUN", S::KolvaneUploadRun),
    KeywordEntry{.literal = "VH##KOLVANE_UPLOAD",
                 .printer = "VH##KOLVANE_UPLOAD",
                 .section = S::KolvaneUpload,
                 .notWith = {"VH##KOLVANE_UPLOAD_CLOSE", "VH##KOLVANE_UPLOAD_RUN"}},
    Row("VH##KOLVANE_DOWNLOAD", "VH##KOLVANE_DOWNLOAD", S::KolvaneDownload),
    Row("VH##UPLOAD_FILE", "VH##UPLOAD_FILE", S::UploadFile),
    Row("VH##DOWNLOAD_FILE", "VH##DOWNLOAD_FILE", S::DownloadFile),
    Row("VH##REFRESH_TREE", "", S::RefreshTree),
    Row("VH##REFRESH_HIDE_TREE", "", S::RefreshHideTree),
    Row("VH##SILENT_ROLLBACK_FILE_0", "", S::SilentRollbackFile0),
    Row("VH##SILENT_CHANGE_FILE_0", "", S::SilentChangeFile0),
    Row("VH##CHANGE_FILE_0", "VH##CHANGE_FILE_0", S::ChangeFile0),
    Row("VH##CHANGE_FILE_1", "VH##CHANGE_FILE_1", S::ChangeFile1),
    Row("VH##CHANGE_FILE_2", "VH##CHANGE_FILE_2", S::ChangeFile2),
    Row("VH##CHANGE_F0_HIDDENTREE", "", S::ChangeF0HiddenTree),
    Row("VH##CHANGE_F1_HIDDENTREE", "", S::ChangeF1HiddenTree),
    Row("VH##CHANGE_F2_HIDDENTREE", "", S::ChangeF2HiddenTree),
};

// Compares every section value from 0 to kSectionCount - 1 with the whole table, at compile time.
// SectionEntry depends on the result, because it dereferences its search result without a test.
constexpr bool EverySectionHasAnEntry()
{
    for (std::size_t s = 0; s < kSectionCount; ++s) {
        bool found = false;
        // A row without a section, such as "VH##GET_CI", has an empty optional here and counts for
        // no section. The test of entry.section has to come before the dereference.
        for (const KeywordEntry& entry : kTable)
            found = found || (entry.section && static_cast<std::size_t>(*entry.section) == s);
        if (!found)
            return false;
    }
    return true;
}
// The row count is kept by hand, so adding or removing a row stops the build until this number is
// changed with it.
static_assert(kTable.size() == 136);
static_assert(EverySectionHasAnEntry(), "a section no entry can request would never run");

// Serves two purposes: what Trimmed cuts off, and what may follow a reconnect speed. A change here
// shifts both the help test and the speed test.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// Returns a view into the caller's text, not a copy, so the result lives no longer than that text.
std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    // Text that is empty or all white space ends here. Going on would hand npos to substr as the
    // start, which throws.
    if (first == std::string_view::npos)
        return {};
    // The last position is inclusive, hence the + 1. For "  ab \r\n" the first is 2 and the last
    // is 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The help switch: the whole text, trimmed, is the form followed by " -H" in either case. Only the last
// three bytes need the case folded.
bool AsksForHelp(std::string_view text, std::size_t formLength)
{
    // The caller has already matched the form at the start of the text, and the forms begin with
    // "VH##", so trimming takes nothing off the front and formLength still points just behind the
    // form. What goes is a trailing line end or blanks.
    const std::string_view trimmed = Trimmed(text);
    // The exact length makes the switch the sole argument. "VH##SLEEP -h" has 9 + 3 = 12
    // characters and passes; with two blanks before the switch it has 13 and counts as an ordinary
    // command. The test also ensures that the tail below has exactly three bytes to index.
    if (trimmed.size() != formLength + 3)
        return false;
    const std::string_view tail = trimmed.substr(formLength);
    return tail[0] == ' ' && tail[1] == '-' && (tail[2] == 'H' || tail[2] == 'h');
}

// The form of `entry` the text begins with, as its length; nothing when none does.
std::optional<std::size_t> MatchedForm(const KeywordEntry& entry, std::string_view text,
                                       std::string_view* speed)
{
    // A row with speed forms does not match on its literal alone: exactly one blank and a listed
    // speed must follow. The order of the tests matters, since the size is checked before the
    // character behind the literal is read.
    if (entry.speedForms) {
        if (!text.starts_with(entry.literal) || text.size() < entry.literal.size() + 1 ||
            text[entry.literal.size()] != ' ')
            return std::nullopt;
        const std::string_view rest = text.substr(entry.literal.size() + 1);
        for (std::string_view listed : kReconnectSpeeds) {
            // A speed ends where the text or its word ends: "1100" is no "110".
            if (rest.starts_with(listed) &&
                (rest.size() == listed.size() ||
                 kWhiteSpace.find(rest[listed.size()]) != std::string_view::npos)) {
                // RuledOut passes a null pointer because it needs just the yes or no. The view
                // handed out refers to the entry in kReconnectSpeeds, not to the command text, and
                // it is left alone when no speed matches.
                if (speed != nullptr)
                    *speed = listed;
                // The speed counts as part of the form, so a help switch is looked for behind it.
                // With 110 as the listed speed, "VH##RECONNECT_AT 110" is 16 + 1 + 3 = 20
                // characters long, and its help request is 23.
                return entry.literal.size() + 1 + listed.size();
            }
        }
        return std::nullopt;
    }
    // A plain, case-sensitive prefix test with no check for the end of the word.
    // "VH##CHANGE_FILE_10" therefore matches "VH##CHANGE_FILE_1", and a new keyword that begins
    // with an existing one will match both rows unless the shorter one lists it in notWith.
    if (text.starts_with(entry.literal))
        return entry.literal.size();
    // The emptiness test is essential: every text starts with an empty string, so without it each
    // row that has no second form would match any command with length 0.
    if (!entry.otherForm.empty() && text.starts_with(entry.otherForm))
        return entry.otherForm.size();
    return std::nullopt;
}

// Finds a row by its exact literal; a second form such as "VH##CLEAR_SCREEN" is not found. The
// pointer refers to the static table and stays valid.
const KeywordEntry* EntryByLiteral(std::string_view literal)
{
    const auto it = std::ranges::find(kTable, literal, &KeywordEntry::literal);
    return it == kTable.end() ? nullptr : &*it;
}

// Tells whether a rival named in notWith matches the same text. This keeps a short keyword from
// running when a longer one was meant: for "VH##CHANGE_COM_NOOVER -h" the row "VH##CHANGE_COM"
// would expect 14 + 3 characters for help, see 24, and request an execution.
bool RuledOut(const KeywordEntry& entry, std::string_view text)
{
    return std::ranges::any_of(entry.notWith, [text](std::string_view other) {
        // The rival is looked up as a row instead of being compared as text, so its second form
        // counts too: naming "VH##TEXT_VS_HEX YES" also rules out "VH##TEXT_VS_HEX 1". A name that
        // is no row's literal rules out nothing and raises no error, so notWith must spell
        // literals exactly.
        const KeywordEntry* rival = other.empty() ? nullptr : EntryByLiteral(other);
        return rival != nullptr && MatchedForm(*rival, text, nullptr).has_value();
    });
}

} // namespace

// The span covers the static table, so callers may keep it for the whole run of the program.
std::span<const KeywordEntry> KeywordTable()
{
    return kTable;
}

// Returns the first row of the section, which matters where several rows share one. TextVsHexOn
// belongs to "VH##TEXT_VS_HEX YES" and to the help-only "VH##TEXT_VS_HEX"; moving the second above
// the first would change the row returned here. The argument must be one of the kSectionCount
// values.
const KeywordEntry& SectionEntry(Section section)
{
    const auto it = std::ranges::find(kTable, std::optional<Section>(section), &KeywordEntry::section);
    return *it; // every section has one (checked at compile time)
}

// Collects the requests of one command text and changes consoleFlags on the way, so a second call
// with the same text can report a different consumedFlag. The order of the steps within the loop
// is part of the result: exclusion first, then the flag, then the choice between help and
// execution.
KeywordMatch MatchKeywords(std::string_view command, ConsoleFlags& consoleFlags)
{
    KeywordMatch match;
    // The text is not trimmed first, so a leading blank is enough to make it no command. The
    // result is then empty and the console flags stay as they were.
    if (!command.starts_with("VH##"))
        return match;

    // One pair of marks per section, help at index 0 and execution at 1. Marks instead of a
    // growing list mean that two rows of the same section give one request. Section values index
    // this array directly, so they must stay below kSectionCount.
    std::array<std::array<bool, 2>, kSectionCount> raised{};
    for (const KeywordEntry& entry : kTable) {
        // Declared inside the loop so that each row starts with an empty speed; one found for an
        // earlier row cannot be taken for a later one.
        std::string_view speed;
        const std::optional<std::size_t> form = MatchedForm(entry, command, &speed);
        if (!form || RuledOut(entry, command))
            continue;
        // This stands before the help test, so "VH##CHANGE_ALL_FILES -h" takes its flag as well. A
        // row that was ruled out does not get here: "VH##CLAC_HELP" leaves the Clac flag alone.
        // Rows without a flag do not call TakeConsoleFlag at all, and consumedFlag is set when
        // that call reports true.
        if (entry.consumes != ConsoleFlag::None && TakeConsoleFlag(consoleFlags, entry.consumes))
            match.consumedFlag = entry.consumes;
        // Measured against this row's own form. With noHelpForm the switch has no meaning and the
        // command runs: "VH##CLAC -h" is an Execute request.
        const bool help = !entry.noHelpForm && AsksForHelp(command, *form);
        // Two opposite exceptions. A bare "VH##TEXT_VS_HEX" is help-only and requests nothing,
        // while with -h it gives the help of TextVsHexOn. "VH##SET_CHAR_DELAY -h" also requests
        // nothing, so the switch is not passed on to a run as if it were the delay.
        if ((entry.helpOnly && !help) || (entry.helpUnread && help))
            continue;
        // A help request changes nothing, not even the stored speed.
        if (!help && !speed.empty())
            match.speed = std::string(speed);
        // A row without a section may match, but it leaves no mark; "VH##GET_CI" at the start of a
        // text is accepted in this way and requests nothing.
        if (entry.section)
            raised[static_cast<std::size_t>(*entry.section)][help ? 0 : 1] = true;
    }

    // Walks the numeric values of Section, so the order of the enumerators is the order of the
    // requests. "VH##SLEEP_1000" marks both Sleep and Sleep1000, and the one with the lower value
    // comes first wherever its row stands. Reordering the enumerators changes the running order.
    for (std::size_t s = 0; s < kSectionCount; ++s) {
        if (raised[s][0])
            match.requests.push_back({static_cast<Section>(s), RequestKind::Help});
        if (raised[s][1])
            match.requests.push_back({static_cast<Section>(s), RequestKind::Execute});
    }
    return match;
}

} // namespace pemro::script
