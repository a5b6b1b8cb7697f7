/*
 * Checks how texts starting with "VH##" turn into section requests, stored speeds and consumed
 * console flags, and what the keyword table holds about help printers and posted commands. Texts
 * go through MatchKeywords, either by way of Match, which supplies fresh flags, or directly where
 * a test has to see what the call does to the flags. Expected request lists are built with Exec
 * and Help and compared whole, so a wrong order or an extra request fails as surely as a missing
 * one. The parameterised suites take their cases as rows, each row holding a text and its expected
 * outcome. The KeywordTable tests read the table itself and match no text. No test leaves state
 * behind for another, so they can run in any order.
 */
#include "pemro/script/keywords.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pemro/connection/modulelink.h"
#include "pemro/terminal/console.h"

namespace pemro::script {

// Requests print as the keyword that owns the section, so that a failure names it.
void PrintTo(const KeywordRequest& request, std::ostream* out)
{
    *out << SectionEntry(request.section).literal
         << (request.kind == RequestKind::Help ? " help" : " execute");
}

namespace {

using S = Section;
using Requests = std::vector<KeywordRequest>;

// Help and Exec build the expected requests. The two kinds must stay distinct in every
// expectation, because a help request for a section must not be mistaken for running it.
KeywordRequest Help(Section section)
{
    return {section, RequestKind::Help};
}
KeywordRequest Exec(Section section)
{
    return {section, RequestKind::Execute};
}

// Matches one text in isolation. The flags live only for this call, so whatever the matcher does
// to them is lost; a test about flags has to call MatchKeywords with its own object instead.
KeywordMatch Match(std::string_view text)
{
    // Nothing is raised here, so a keyword that would take back a console flag finds none, and the
    // result depends on the text alone.
    ConsoleFlags flags;
    return MatchKeywords(text, flags);
}

// ---- every keyword, executed and asked for help ----

// What the keyword followed by " -H" does.
enum class HelpForm {
    Answered, // a help request: the printer's text, or nothing
    None,     // no help form: the keyword runs (it only prints)
    Unread,   // recognised, but nothing reads it: plain text for the module
};

// One row of the keyword suite. The text may carry an argument where the bare literal would raise
// nothing: "VH##RECONNECT_AT" needs a listed speed, hence the row with 9600. The test appends the
// help switch to this same text, so it must end where the switch is still recognised.
struct Keyword {
    const char* text;
    Section section;
    const char* printer;    // the keyword whose help text the help form prints; "" prints nothing
    bool alsoSleep = false; // the longer forms of "VH##SLEEP" run its section too
    // Rows are filled by position, so a row that sets the help form must also write out alsoSleep
    // before it, as the "VH##CLAC" row does with false. Rows with three values get false and
    // Answered.
    HelpForm helpForm = HelpForm::Answered;
};

// GoogleTest prints the row through this operator when it reports a parameter; without it the
// report would show the raw bytes of the struct. It has to stay in the same namespace as Keyword
// to be found.
std::ostream& operator<<(std::ostream& out, const Keyword& k)
{
    return out << k.text;
}

// The fixture carries no state; it only gives the test its parameter type. The same holds for the
// other parameterised fixtures below.
class EveryKeyword : public ::testing::TestWithParam<Keyword> {};

// Runs three matches per row: the text alone, with " -H", and with " -h" followed by a blank and a
// line end. For "VH##SLEEP_1000" the first expects Exec of Sleep and then Exec of Sleep1000; the
// other two expect Exec of Sleep and then Help of Sleep1000.
TEST_P(EveryKeyword, ExecutesAloneAndAnswersItsHelpForm)
{
    const Keyword& k = GetParam();
    // The Sleep request comes first in both the executed and the help expectation, as an execute
    // request in each. The row for plain "VH##SLEEP" leaves alsoSleep false, because its own
    // section is Sleep already and true would expect the request twice.
    const Requests sleep = k.alsoSleep ? Requests{Exec(S::Sleep)} : Requests{};

    Requests executed = sleep;
    executed.push_back(Exec(k.section));
    // Equality of the whole vector also proves that no shorter keyword matched along with this
    // one: "VH##KOLVANE_UPLOAD_RUN" fails here if it raises KolvaneUpload as well.
    EXPECT_EQ(Match(k.text).requests, executed);

    // A help request never executes the keyword, whether it has a help text or not; a keyword without a
    // help form runs as it is.
    Requests help = sleep;
    // Unread takes neither branch, so the list stays as it started. Both Unread rows have
    // alsoSleep false, which makes the expectation empty: "VH##SET_CHAR_DELAY -H" raises nothing
    // at all.
    if (k.helpForm == HelpForm::Answered)
        help.push_back(Help(k.section));
    else if (k.helpForm == HelpForm::None)
        help.push_back(Exec(k.section));
    // The switch is accepted in either case, and blanks or a line end after it do not matter. Both
    // spellings must give the same list.
    EXPECT_EQ(Match(std::string(k.text) + " -H").requests, help);
    EXPECT_EQ(Match(std::string(k.text) + " -h \r\n").requests, help);

    // Checked for each row whatever its help form, so a keyword without help text must have an
    // empty printer in the table. Printers are often shared: "VH##STOP_LOGGING" names
    // "VH##START_LOGGING", and both rows have to change if that literal does.
    EXPECT_EQ(SectionEntry(k.section).printer, k.printer);
}

// A keyword added to the table needs its own row here, since the rows are written out by hand and
// not read from KeywordTable. Two texts may lead to one section, as "VH##HEX_VIEW YES" and
// "VH##HEX_VIEW 1" do, and each gets a row. The cases are numbered by position in the test names,
// so inserting a row in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, EveryKeyword,
    ::testing::Values(
        Keyword{"VH##INIT_FOR_KVCLIENT", S::InitForKvclient, "VH##INIT_FOR_KVCLIENT"},
        Keyword{"VH##CLAC", S::Clac, "", false, HelpForm::None},
        Keyword{"VH##CHANGE_ALL_FILES", S::ChangeAllFiles, "VH##CHANGE_ALL_FILES"},
        Keyword{"VH##CLAC_HELP", S::ClacHelp, "", false, HelpForm::None},
        Keyword{"VH##SLEEP_1000", S::Sleep1000, "VH##SLEEP_1000", true},
        Keyword{"VH##SLEEP", S::Sleep, "VH##SLEEP"},
        Keyword{"VH##SLEEP_3000", S::Sleep3000, "VH##SLEEP_1000", true},
        Keyword{"VH##SLEEP_30MIN", S::Sleep30Min, "", true},
        Keyword{"VH##SLEEP_3MIN", S::Sleep3Min, "", true},
        Keyword{"VH##SLEEP_AND_RUN_SEQ", S::SleepAndRunSeq, "VH##SLEEP_AND_RUN_SEQ", true},
        Keyword{"VH##CONNECT", S::Connect, "VH##CONNECT"},
        Keyword{"VH##DISCONNECT", S::Disconnect, "VH##DISCONNECT"},
        Keyword{"VH##Q_CONNECTION", S::QConnection, ""},
        Keyword{"VH##LIST_ROOTS", S::ListRoots, "VH##LIST_ROOTS"},
        Keyword{"VH##LIST_ITEMS", S::ListItems, "VH##LIST_ITEMS"},
        Keyword{"VH##MODULE_NOT_CONNECTED", S::ModuleNotConnected, ""},
        Keyword{"VH##RECONNECT_AT 9600", S::ReconnectAt, "VH##RECONNECT_AT"},
        Keyword{"VH##SHOW_COM_PORTS", S::ShowComPorts, ""},
        Keyword{"VH##DELAYED_CHANGE_COM_NOOVER", S::DelayedChangeComNoOver, ""},
        Keyword{"VH##DELAYED_CHANGE_COM", S::DelayedChangeCom, ""},
        Keyword{"VH##CHANGE_COM_NOOVER", S::ChangeComNoOver, "VH##CHANGE_COM"},
        Keyword{"VH##CHANGE_COM", S::ChangeCom, "VH##CHANGE_COM"},
        Keyword{"VH##REFRESH_COM", S::RefreshCom, "VH##REFRESH_COM"},
        Keyword{"VH##START_LOGGING", S::StartLogging, "VH##START_LOGGING"},
        Keyword{"VH##STOP_LOGGING", S::StopLogging, "VH##START_LOGGING"},
        Keyword{"VH##TEXT_VS_HEX YES", S::TextVsHexOn, "VH##TEXT_VS_HEX YES"},
        Keyword{"VH##TEXT_VS_HEX 1", S::TextVsHexOn, "VH##TEXT_VS_HEX YES"},
        Keyword{"VH##TEXT_VS_HEX NO", S::TextVsHexOff, "VH##TEXT_VS_HEX YES"},
        Keyword{"VH##TEXT_VS_HEX 0", S::TextVsHexOff, "VH##TEXT_VS_HEX YES"},
        Keyword{"VH##INPUT_HEX", S::InputHex, "VH##INPUT_HEX"},
        Keyword{"VH##SHOW_ALL_AT_CMD", S::ShowAllAtCmd, "VH##SHOW_ALL_AT_CMD"},
        Keyword{"VH##HIDE_ALL_AT_CMD", S::HideAllAtCmd, "VH##SHOW_ALL_AT_CMD"},
        Keyword{"VH##SHOW_ALWAYS_MAIN_DLG", S::ShowAlwaysMainDlg, "VH##SHOW_ALWAYS_MAIN_DLG"},
        Keyword{"VH##DONT_SHOW_ALWAYS_MAIN_DLG", S::DontShowAlwaysMainDlg, "VH##SHOW_ALWAYS_MAIN_DLG"},
        Keyword{"VH##HEX_VIEW YES", S::HexViewOn, "VH##HEX_VIEW YES"},
        Keyword{"VH##HEX_VIEW 1", S::HexViewOn, "VH##HEX_VIEW YES"},
        Keyword{"VH##HEX_VIEW NO", S::HexViewOff, "VH##HEX_VIEW YES"},
        Keyword{"VH##HEX_VIEW 0", S::HexViewOff, "VH##HEX_VIEW YES"},
        Keyword{"VH##TIME_STAMP YES", S::TimeStampOn, "VH##TIME_STAMP YES"},
        Keyword{"VH##TIME_STAMP 1", S::TimeStampOn, "VH##TIME_STAMP YES"},
        Keyword{"VH##TIME_STAMP NO", S::TimeStampOff, "VH##TIME_STAMP YES"},
        Keyword{"VH##TIME_STAMP 0", S::TimeStampOff, "VH##TIME_STAMP YES"},
        Keyword{"VH##LOCAL_ECHO YES", S::LocalEchoOn, "VH##LOCAL_ECHO YES"},
        Keyword{"VH##LOCAL_ECHO 1", S::LocalEchoOn, "VH##LOCAL_ECHO YES"},
        Keyword{"VH##LOCAL_ECHO NO", S::LocalEchoOff, "VH##LOCAL_ECHO YES"},
        Keyword{"VH##LOCAL_ECHO 0", S::LocalEchoOff, "VH##LOCAL_ECHO YES"},
        Keyword{"VH##LOCAL_ECHO_TIME_STAMP YES", S::LocalEchoTimeStampOn, "VH##LOCAL_ECHO_TIME_STAMP YES"},
        Keyword{"VH##LOCAL_ECHO_TIME_STAMP 1", S::LocalEchoTimeStampOn, "VH##LOCAL_ECHO_TIME_STAMP YES"},
        Keyword{"VH##LOCAL_ECHO_TIME_STAMP NO", S::LocalEchoTimeStampOff, "VH##LOCAL_ECHO_TIME_STAMP YES"},
        Keyword{"VH##LOCAL_ECHO_TIME_STAMP 0", S::LocalEchoTimeStampOff, "VH##LOCAL_ECHO_TIME_STAMP YES"},
        Keyword{"VH##UNCHECK_ALL", S::UncheckAll, ""},
        Keyword{"VH##DTR_RAISE_ACTIVE", S::DtrRaiseActive, "VH##DTR_RAISE_ACTIVE"},
        Keyword{"VH##DTR_DROP_INACTIVE", S::DtrDropInactive, "VH##DTR_RAISE_ACTIVE"},
        Keyword{"VH##DTR_EVENTS", S::DtrEvents, "VH##DTR_EVENTS"},
        Keyword{"VH##SHOW_DTR_EVENTS", S::ShowDtrEvents, "VH##SHOW_DTR_EVENTS"},
        Keyword{"VH##RTS_RAISE_ACTIVE", S::RtsRaiseActive, "VH##RTS_RAISE_ACTIVE"},
        Keyword{"VH##RTS_DROP_INACTIVE", S::RtsDropInactive, "VH##RTS_RAISE_ACTIVE"},
        Keyword{"VH##RTS_EVENTS", S::RtsEvents, "VH##RTS_EVENTS"},
        Keyword{"VH##SHOW_RTS_EVENTS", S::ShowRtsEvents, "VH##SHOW_RTS_EVENTS"},
        Keyword{"VH##CTS_EVENTS", S::CtsEvents, "VH##CTS_EVENTS"},
        Keyword{"VH##SHOW_CTS_EVENTS", S::ShowCtsEvents, "VH##SHOW_CTS_EVENTS"},
        Keyword{"VH##RI_EVENTS", S::RiEvents, "VH##RI_EVENTS"},
        Keyword{"VH##SHOW_RI_EVENTS", S::ShowRiEvents, "VH##SHOW_RI_EVENTS"},
        Keyword{"VH##DTR_LOW_DTR_HIGH", S::DtrLowDtrHigh, "VH##DTR_LOW_DTR_HIGH"},
        Keyword{"VH##BND_GET_LTE_BANDS", S::BndGetLteBands, "VH##BND_GET_LTE_BANDS"},
        Keyword{"VH##BND_SET_LTE_BANDS", S::BndSetLteBands, "VH##BND_GET_LTE_BANDS"},
        Keyword{"VH##IIF", S::Iif, "VH##IIF"}, Keyword{"VH##IF", S::If, "VH##IIF"},
        Keyword{"VH##WAIT_FOR_CONNECT", S::WaitForConnect, "VH##WAIT_FOR_CONNECT"},
        Keyword{"VH##WAIT_4_CONNECT", S::Wait4Connect, "VH##WAIT_FOR_CONNECT"},
        Keyword{"VH##WAIT_FOR_OK", S::WaitForOk, "VH##WAIT_FOR_OK"},
        Keyword{"VH##CLEAR_SEQ_ERRORS", S::ClearSeqErrors, ""},
        Keyword{"VH##ADD_SEQ_ERROR", S::AddSeqError, ""}, Keyword{"VH##GET_SEQ_ERRORS", S::GetSeqErrors, ""},
        Keyword{"VH##WAIT_OK_ERROR", S::WaitOkError, "VH##WAIT_OK_ERROR"},
        Keyword{"VH##WAIT_4_OK", S::Wait4Ok, "VH##WAIT_FOR_OK"}, Keyword{"VH##WOK", S::Wok, "VH##WOK"},
        Keyword{"VH##SET_WOK_TIMEOUT", S::SetWokTimeout, "VH##SET_WOK_TIMEOUT"},
        Keyword{"VH##GET_WOK_TIMEOUT", S::GetWokTimeout, "VH##SET_WOK_TIMEOUT"},
        Keyword{"VH##GET_RESULT_VALUES", S::GetResultValues, "VH##GET_RESULT_VALUES"},
        Keyword{"VH##LAST_RESULT_VALUES", S::LastResultValues, "VH##LAST_RESULT_VALUES"},
        Keyword{"VH##LRV", S::Lrv, "VH##LRV"}, Keyword{"VH##WCONNECT", S::Wconnect, "VH##WCONNECT"},
        Keyword{"VH##SET_WCONNECT_TIMEOUT", S::SetWconnectTimeout, "VH##SET_WCONNECT_TIMEOUT"},
        Keyword{"VH##GET_WCONNECT_TIMEOUT", S::GetWconnectTimeout, "VH##SET_WCONNECT_TIMEOUT"},
        Keyword{"VH##WPROMPT", S::Wprompt, "VH##WPROMPT"},
        Keyword{"VH##WECHOSTRING", S::WechoString, "VH##WECHOSTRING"},
        Keyword{"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK", S::StopwatchWaitForOk, ""},
        Keyword{"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING", S::StopwatchWaitForString, ""},
        Keyword{"VH##WAIT&COUNT_FOR_URC", S::WaitAndCountForUrc, "VH##WAIT&COUNT_FOR_URC"},
        Keyword{"VH##WAIT_FOR_URC", S::WaitForUrc, "VH##WAIT_FOR_URC"},
        Keyword{"VH##WAIT&COUNT_4_URC", S::WaitAndCount4Urc, "VH##WAIT&COUNT_FOR_URC"},
        Keyword{"VH##WAIT_4_URC", S::Wait4Urc, "VH##WAIT_FOR_URC"},
        Keyword{"VH##WAIT_FOR_STRING", S::WaitForString, ""},
        Keyword{"VH##WAIT_4_STRING", S::Wait4String, ""},
        Keyword{"VH##STOPWAITING_FOR_URC", S::StopWaitingForUrc, "VH##STOPWAITING_FOR_URC"},
        Keyword{"VH##ZEROCOUNTER_FOR_URC", S::ZeroCounterForUrc, "VH##ZEROCOUNTER_FOR_URC"},
        Keyword{"VH##LIST_WAITED_URC", S::ListWaitedUrc, "VH##LIST_WAITED_URC"},
        Keyword{"VH##RESTART_GIRL", S::RestartGirl, ""}, Keyword{"VH##RESTART_BOY", S::RestartBoy, ""},
        Keyword{"VH##RESTART_PEMRO", S::RestartPemro, "VH##RESTART_PEMRO"},
        Keyword{"VH##RUN_PEMRO", S::RunPemro, "VH##RUN_PEMRO"}, Keyword{"VH##KILL_PEMRO", S::KillPemro, ""},
        Keyword{"VH##LIST_PARAMETERS", S::ListParameters, "VH##LIST_PARAMETERS"},
        Keyword{"VH##SET_PARAMETER", S::SetParameter, "VH##SET_PARAMETER"},
        Keyword{"VH##CLEAR_PARAMETERS_SET", S::ClearParametersSet, "VH##CLEAR_PARAMETERS_SET"},
        Keyword{"VH##LIST_ITERATION_VARIABLES", S::ListIterationVariables, "VH##LIST_ITERATION_VARIABLES"},
        Keyword{"VH##SET_ITERATION_VARIABLE", S::SetIterationVariable, "VH##SET_ITERATION_VARIABLE"},
        Keyword{"VH##CLEAR_ITERATION_VARIABLES", S::ClearIterationVariables, "VH##CLEAR_ITERATION_VARIABLES"},
        Keyword{"VH##ITERATE", S::Iterate, "VH##DO_ITER"}, Keyword{"VH##DO_ITER", S::DoIter, "VH##DO_ITER"},
        Keyword{"VH##SET_MYT", S::SetMyT, "VH##SET_MYT"}, Keyword{"VH##SHOW_MYT", S::ShowMyT, "VH##SET_MYT"},
        Keyword{"VH##SET_CHAR_DELAY", S::SetCharDelay, "", false, HelpForm::Unread},
        Keyword{"VH##GET_CHAR_DELAY", S::GetCharDelay, "", false, HelpForm::Unread},
        Keyword{"VH##DO_LOOP", S::DoLoop, "VH##DO_LOOP"}, Keyword{"VH##ENDLOOP", S::EndLoop, "VH##DO_LOOP"},
        Keyword{"VH##STOP_LOOP", S::StopLoop, "VH##STOP_LOOP"},
        Keyword{"VH##RUN_SEQ", S::RunSeq, "VH##RUN_SEQ"}, Keyword{"VH##STOP_SEQ", S::StopSeq, "VH##STOP_SEQ"},
        Keyword{"VH##JUMP_ON_CONNECTION", S::JumpOnConnection, ""}, Keyword{"VH##NEXT", S::Next, "VH##NEXT"},
        Keyword{"VH##CHECK_WOK_RUN_SEQ", S::CheckWokRunSeq, "VH##CHECK_WOK_RUN_SEQ"},
        Keyword{"VH##UNCHECK_WOK_RUN_SEQ", S::UncheckWokRunSeq, "VH##CHECK_WOK_RUN_SEQ"},
        Keyword{"VH##COMMENT", S::Comment, "VH##COMMENT"},
        Keyword{"VH##ACTIVE_STOPWATCH", S::ActiveStopwatch, "VH##ACTIVE_STOPWATCH"},
        Keyword{"VH##DEACTIVE_STOPWATCH", S::DeactiveStopwatch, "VH##ACTIVE_STOPWATCH"},
        Keyword{"VH##CLEAR_OUTPUT_SCREEN", S::ClearOutputScreen, "VH##CLEAR_OUTPUT_SCREEN"},
        Keyword{"VH##CLEAR_SCREEN", S::ClearOutputScreen, "VH##CLEAR_OUTPUT_SCREEN"},
        Keyword{"VH##KOLVANE_UPLOAD_CLOSE", S::KolvaneUploadClose, "VH##KOLVANE_UPLOAD_CLOSE"},
        Keyword{"VH##KOLVANE_UPLOAD_RUN", S::KolvaneUploadRun, "VH##KOLVANE_UPLOAD_RUN"},
        Keyword{"VH##KOLVANE_UPLOAD", S::KolvaneUpload, "VH##KOLVANE_UPLOAD"},
        Keyword{"VH##KOLVANE_DOWNLOAD", S::KolvaneDownload, "VH##KOLVANE_DOWNLOAD"},
        Keyword{"VH##UPLOAD_FILE", S::UploadFile, "VH##UPLOAD_FILE"},
        Keyword{"VH##DOWNLOAD_FILE", S::DownloadFile, "VH##DOWNLOAD_FILE"},
        Keyword{"VH##REFRESH_TREE", S::RefreshTree, ""},
        Keyword{"VH##REFRESH_HIDE_TREE", S::RefreshHideTree, ""},
        Keyword{"VH##SILENT_ROLLBACK_FILE_0", S::SilentRollbackFile0, ""},
        Keyword{"VH##SILENT_CHANGE_FILE_0", S::SilentChangeFile0, ""},
        Keyword{"VH##CHANGE_FILE_0", S::ChangeFile0, "VH##CHANGE_FILE_0"},
        Keyword{"VH##CHANGE_FILE_1", S::ChangeFile1, "VH##CHANGE_FILE_1"},
        Keyword{"VH##CHANGE_FILE_2", S::ChangeFile2, "VH##CHANGE_FILE_2"},
        Keyword{"VH##CHANGE_F0_HIDDENTREE", S::ChangeF0HiddenTree, ""},
        Keyword{"VH##CHANGE_F1_HIDDENTREE", S::ChangeF1HiddenTree, ""},
        Keyword{"VH##CHANGE_F2_HIDDENTREE", S::ChangeF2HiddenTree, ""}));

// Every printer a row names is reachable: it is the literal of some row.
TEST(KeywordTable, PrintersAreNamedByTheirKeywords)
{
    // Compares each printer with every literal in the table, character for character.
    // "VH##ITERATE" passes because its printer "VH##DO_ITER" is itself a literal; renaming that
    // literal alone would fail for both keywords.
    for (const KeywordEntry& entry : KeywordTable()) {
        // An empty printer means the section prints no help text, so there is no owner to look
        // for.
        if (entry.printer.empty())
            continue;
        bool owned = false;
        for (const KeywordEntry& owner : KeywordTable())
            owned = owned || owner.literal == entry.printer;
        // EXPECT lets the loop go on, so one run reports every row whose printer has no owner,
        // each with both names.
        EXPECT_TRUE(owned) << entry.literal << " names " << entry.printer;
    }
}

// ---- the matching rules ----

struct Rule {
    // Must be understandable by itself, as it is what the report shows for the parameter; the text
    // is added to the failure message by the test.
    const char* name;
    const char* text;
    // The expected requests in the order they are raised. An empty list means that no section
    // reads the text.
    Requests requests;
};

std::ostream& operator<<(std::ostream& out, const Rule& r)
{
    return out << r.name;
}

class Matching : public ::testing::TestWithParam<Rule> {};

TEST_P(Matching, RaisesTheRequests)
{
    // The text is streamed as well because the row prints only its name, and the blanks that
    // decide some of these rules would otherwise not be seen.
    EXPECT_EQ(Match(GetParam().text).requests, GetParam().requests) << GetParam().text;
}

// Covers what single keywords cannot show: near misses, and literals that begin other literals.
// The help switch counts only one blank after the literal, so "VH##WOK -H" asks for help while
// "VH##WOK  -H" runs the keyword with the rest as its argument. Ruling out the shorter literal
// matters because the sections post different commands: "VH##CHANGE_COM_NOOVER" posts 32923, and
// if "VH##CHANGE_COM" matched too, 32852 would be posted on top of it.
INSTANTIATE_TEST_SUITE_P(
    Rules, Matching,
    ::testing::Values(
        // Only the exact prefix "VH##", and keywords compared case-sensitively.
        Rule{"LowerCasePrefixIsPlainText", "vh##WOK AT", {}}, Rule{"MisspeltKeyword", "VH##sleep 100", {}},
        Rule{"UnknownKeyword", "VH##NOT_A_KEYWORD", {}}, Rule{"PrefixAlone", "VH##", {}},
        Rule{"LeadingBlankIsNotTrimmedHere", " VH##WOK", {}},
        // What follows the literal is not examined.
        Rule{"LongerWordStillMatches", "VH##CONNECTED", {Exec(S::Connect)}},
        Rule{"SleepWithArgument", "VH##SLEEP 100", {Exec(S::Sleep)}},
        // The help switch.
        Rule{"HelpLowerCase", "VH##WOK -h", {Help(S::Wok)}},
        Rule{"HelpWithTrailingBlanks", "VH##WOK -H   ", {Help(S::Wok)}},
        Rule{"HelpWithTwoBlanksExecutes", "VH##WOK  -H", {Exec(S::Wok)}},
        Rule{"HelpAfterArgumentExecutes", "VH##WOK x -H", {Exec(S::Wok)}},
        Rule{"HelpWithoutBlankExecutes", "VH##WOK-H", {Exec(S::Wok)}},
        Rule{"HelpWithTabExecutes", "VH##WOK\t-H", {Exec(S::Wok)}},
        // SLEEP also matches its longer forms; its section runs first and waits for nothing.
        Rule{"SleepFixedHelpAlsoRunsSleep", "VH##SLEEP_1000 -H", {Exec(S::Sleep), Help(S::Sleep1000)}},
        Rule{"SleepFixedRunsBoth", "VH##SLEEP_3000", {Exec(S::Sleep), Exec(S::Sleep3000)}},
        Rule{"SleepAndRunSeq", "VH##SLEEP_AND_RUN_SEQ \"root\"", {Exec(S::Sleep), Exec(S::SleepAndRunSeq)}},
        // A longer literal rules out the shorter one that begins it.
        Rule{"ClacHelpIsNotClac", "VH##CLAC_HELP", {Exec(S::ClacHelp)}},
        Rule{"ClacHelpHelpPrintsTheCompleteHelp", "VH##CLAC_HELP -H", {Exec(S::ClacHelp)}},
        Rule{"ChangeComNoOver", "VH##CHANGE_COM_NOOVER COM3", {Exec(S::ChangeComNoOver)}},
        Rule{"ChangeCom", "VH##CHANGE_COM COM3", {Exec(S::ChangeCom)}},
        Rule{"DelayedChangeComNoOver",
             "VH##DELAYED_CHANGE_COM_NOOVER COM3",
             {Exec(S::DelayedChangeComNoOver)}},
        Rule{"KolvaneUploadRunOnly", "VH##KOLVANE_UPLOAD_RUN \"/tmp/app.bin\"", {Exec(S::KolvaneUploadRun)}},
        Rule{"KolvaneUploadCloseOnly",
             "VH##KOLVANE_UPLOAD_CLOSE \"/tmp/app.bin\"",
             {Exec(S::KolvaneUploadClose)}},
        Rule{"WaitAndCountIsNotWait", "VH##WAIT&COUNT_4_URC", {Exec(S::WaitAndCount4Urc)}},
        // View switches: two forms each; TEXT_VS_HEX alone answers only its help form.
        Rule{"TextVsHexAloneHelp", "VH##TEXT_VS_HEX -H", {Help(S::TextVsHexOn)}},
        Rule{"TextVsHexAloneIsNothing", "VH##TEXT_VS_HEX", {}},
        Rule{"TextVsHexOtherValueIsNothing", "VH##TEXT_VS_HEX 2", {}},
        Rule{"TextVsHexOnWithArgumentBeforeHelp", "VH##TEXT_VS_HEX 1 x -H", {Exec(S::TextVsHexOn)}},
        Rule{"HexViewAloneIsNothing", "VH##HEX_VIEW", {}},
        Rule{"HexViewAloneHelpIsNothing", "VH##HEX_VIEW -H", {}},
        Rule{"HexViewOtherValueIsNothing", "VH##HEX_VIEW ON", {}},
        Rule{"LocalEchoIsNotItsTimeStamp", "VH##LOCAL_ECHO_TIME_STAMP 0", {Exec(S::LocalEchoTimeStampOff)}},
        // The restart and the long sleep have no help text; their help form still runs nothing.
        Rule{"RestartHelpDoesNotRestart", "VH##RESTART_GIRL -H", {Help(S::RestartGirl)}},
        Rule{"LongSleepHelpDoesNotWait", "VH##SLEEP_30MIN -H", {Exec(S::Sleep), Help(S::Sleep30Min)}},
        // CLAC and CLAC_HELP have no help form: whatever follows them, they print.
        Rule{"ClacHelpFormPrintsTheList", "VH##CLAC -H", {Exec(S::Clac)}},
        Rule{"ClacAnythingPrintsTheList", "VH##CLACX", {Exec(S::Clac)}},
        // The character delay's help form runs nothing and goes on as plain text.
        Rule{"CharDelayHelpIsUnread", "VH##SET_CHAR_DELAY -H", {}},
        Rule{"GetCharDelayHelpIsUnread", "VH##GET_CHAR_DELAY -h ", {}},
        Rule{"CharDelayHelpAfterArgumentExecutes", "VH##SET_CHAR_DELAY 5 -H", {Exec(S::SetCharDelay)}},
        // The iteration placeholder is replaced before matching; were it left, nothing would read it.
        Rule{"IterationPlaceholderRunsNothing", "VH##GET_CI", {}},
        Rule{"IterationPlaceholderHelpRunsNothing", "VH##GET_CI -H", {}}));

// ---- "VH##RECONNECT_AT" and its speeds ----

struct SpeedCase {
    // A listed speed, when there is one, belongs to the part the switch follows: in
    // "VH##RECONNECT_AT 9600 -H" the single blank comes after 9600, not after the keyword.
    const char* text;
    // Kept as the text of the number, not its value. No value means that the match stores no
    // speed, which leaves whatever was saved before untouched.
    std::optional<std::string> speed;
    Requests requests;
};

std::ostream& operator<<(std::ostream& out, const SpeedCase& c)
{
    return out << c.text;
}

class ReconnectAt : public ::testing::TestWithParam<SpeedCase> {};

// Speed and requests are checked apart because they can differ: "9600 -H" raises a help request
// but stores nothing, while "5" neither raises a request nor stores a speed.
TEST_P(ReconnectAt, StoresTheSpeedOnlyWhenItRuns)
{
    // One match supplies both checks, so the speed and the requests are known to come from the
    // same call.
    const KeywordMatch match = Match(GetParam().text);
    EXPECT_EQ(match.speed, GetParam().speed);
    EXPECT_EQ(match.requests, GetParam().requests);
}

// Shared expectations for the rows below. Each SpeedCase copies the vector, so the rows stay
// independent of each other.
const Requests kReconnect = {Exec(S::ReconnectAt)};
const Requests kReconnectHelp = {Help(S::ReconnectAt)};

// The listed speeds come first, then the limits of the rule. "1100" starts with the listed "110"
// but is not taken for it, whereas "9600 x" still runs at 9600 because the speed ends at the
// blank. With two blanks before "-H" the switch is not recognised, so the keyword runs and the
// speed is stored. A new speed needs a row of its own here.
INSTANTIATE_TEST_SUITE_P(
    Speeds, ReconnectAt,
    ::testing::Values(SpeedCase{"VH##RECONNECT_AT 110", "110", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 300", "300", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 600", "600", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 1200", "1200", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 2400", "2400", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 4800", "4800", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 9600", "9600", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 14400", "14400", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 19200", "19200", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 28800", "28800", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 38400", "38400", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 57600", "57600", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 115200", "115200", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 230400", "230400", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 460800", "460800", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 921600", "921600", kReconnect},
                      // The speed is a whole word: a longer number is no listed speed.
                      SpeedCase{"VH##RECONNECT_AT 1100", std::nullopt, {}},
                      SpeedCase{"VH##RECONNECT_AT 96000", std::nullopt, {}},
                      SpeedCase{"VH##RECONNECT_AT 9600 x", "9600", kReconnect},
                      SpeedCase{"VH##RECONNECT_AT 9600\r\n", "9600", kReconnect},
                      // A help request leaves the saved speed alone.
                      SpeedCase{"VH##RECONNECT_AT 9600 -H", std::nullopt, kReconnectHelp},
                      SpeedCase{"VH##RECONNECT_AT 110 -h", std::nullopt, kReconnectHelp},
                      SpeedCase{"VH##RECONNECT_AT 921600 -H  ", std::nullopt, kReconnectHelp},
                      SpeedCase{"VH##RECONNECT_AT 9600  -H", "9600", kReconnect},
                      // Without a listed speed nothing is asked for.
                      SpeedCase{"VH##RECONNECT_AT 5", std::nullopt, {}},
                      SpeedCase{"VH##RECONNECT_AT", std::nullopt, {}},
                      SpeedCase{"VH##RECONNECT_AT -H", std::nullopt, {}},
                      SpeedCase{"VH##RECONNECT_AT9600", std::nullopt, {}}));

// ---- the console flags ----

struct FlagCase {
    const char* name;
    // The one flag that is up before the match; None starts the case with no flag raised.
    ConsoleFlag raised;
    const char* text;
    ConsoleFlag consumed; // None: the flag stays as it was
};

std::ostream& operator<<(std::ostream& out, const FlagCase& c)
{
    return out << c.name;
}

class ConsoleFlagUse : public ::testing::TestWithParam<FlagCase> {};

// A match may lower the flag that belongs to its keyword and must leave any other alone. The test
// checks this from both sides: what the match reports as consumed, and what is left in the flags
// afterwards.
TEST_P(ConsoleFlagUse, TakesBackOnlyItsOwnFlag)
{
    const FlagCase& c = GetParam();
    // Kept in the test and not hidden behind Match, because MatchKeywords changes the object it is
    // given and its state afterwards is what is being checked.
    ConsoleFlags flags;
    RaiseConsoleFlag(flags, c.raised);

    const KeywordMatch match = MatchKeywords(c.text, flags);

    EXPECT_EQ(match.consumedFlag, c.consumed);
    // Send and Execute are disabled exactly when a flag was taken back. Running the keyword is not
    // enough: "VH##CLAC" with no flag raised still leaves them alone.
    EXPECT_EQ(match.DisableSendExecute(), c.consumed != ConsoleFlag::None);
    // Starts with no flag raised, which is the full expectation when the match consumed the one
    // that was up.
    ConsoleFlags expected;
    // Nothing was consumed, so the raised flag must still be there. For "VH##CLAC_HELP" with Clac
    // raised, expected.clac is set again and the check of flags.clac below demands that it
    // survived.
    if (c.consumed == ConsoleFlag::None)
        RaiseConsoleFlag(expected, c.raised);
    // The fields are compared one by one, so a flag added to ConsoleFlags is checked only once it
    // has a line here.
    EXPECT_EQ(flags.restartWithoutConnect, expected.restartWithoutConnect);
    EXPECT_EQ(flags.clac, expected.clac);
    EXPECT_EQ(flags.clacHelp, expected.clacHelp);
    EXPECT_EQ(flags.changeAllFiles, expected.changeAllFiles);
    EXPECT_EQ(flags.showComPorts, expected.showComPorts);
}

// Both clear-screen keywords take back the Clac flag, the same one "VH##CLAC" does. A help request
// consumes its flag too, as the "VH##CHANGE_ALL_FILES -H" row shows. The last row is the
// exception: a raised Restart flag outlives a match of "VH##RESTART_PEMRO".
INSTANTIATE_TEST_SUITE_P(
    Flags, ConsoleFlagUse,
    ::testing::Values(
        FlagCase{"Clac", ConsoleFlag::Clac, "VH##CLAC", ConsoleFlag::Clac},
        FlagCase{"ClearScreen", ConsoleFlag::Clac, "VH##CLEAR_SCREEN", ConsoleFlag::Clac},
        FlagCase{"ClearOutputScreen", ConsoleFlag::Clac, "VH##CLEAR_OUTPUT_SCREEN", ConsoleFlag::Clac},
        FlagCase{"ClacHelp", ConsoleFlag::ClacHelp, "VH##CLAC_HELP", ConsoleFlag::ClacHelp},
        FlagCase{"ClacHelpLeavesClac", ConsoleFlag::Clac, "VH##CLAC_HELP", ConsoleFlag::None},
        FlagCase{"ChangeAllFiles", ConsoleFlag::ChangeAllFiles, "VH##CHANGE_ALL_FILES \"/tmp/x\"",
                 ConsoleFlag::ChangeAllFiles},
        FlagCase{"ChangeAllFilesHelp", ConsoleFlag::ChangeAllFiles, "VH##CHANGE_ALL_FILES -H",
                 ConsoleFlag::ChangeAllFiles},
        FlagCase{"ShowComPorts", ConsoleFlag::ShowComPorts, "VH##SHOW_COM_PORTS", ConsoleFlag::ShowComPorts},
        FlagCase{"NoFlagRaised", ConsoleFlag::None, "VH##CLAC", ConsoleFlag::None},
        FlagCase{"OtherKeyword", ConsoleFlag::Clac, "VH##WOK AT", ConsoleFlag::None},
        FlagCase{"PlainText", ConsoleFlag::Clac, "AT+CLAC", ConsoleFlag::None},
        FlagCase{"RestartFlagStays", ConsoleFlag::Restart, "VH##RESTART_PEMRO", ConsoleFlag::None}));

// The console's one-click enabling of Send/Execute for a clear-screen command must not come back later
// as a disabled button once a module is connected.
TEST(ConsoleFlagUse, ClearScreenTypedOfflineLeavesNothingForALaterClac)
{
    // One object goes through the whole test, because the question is whether a flag raised by the
    // first command is still up for the second.
    ConsoleFlags flags;
    // The parser only reports which flag to raise and which text to pass on; raising it is a
    // separate step that must come before the match, or there would be nothing to take back.
    const ConsoleCommand typed = ParseConsoleCommand("VH##CLEAR_SCREEN", false);
    RaiseConsoleFlag(flags, typed.flag);
    // Stops the test here if the flag is not up, since the later checks would then prove nothing
    // about it being taken back.
    ASSERT_TRUE(flags.clac);

    // Matches the text the parser hands on, not the one typed, so the two steps are tested
    // together. This match uses up the Clac flag.
    EXPECT_TRUE(MatchKeywords(typed.commandText, flags).DisableSendExecute());

    // The same flag would serve this keyword as well. Had the clear-screen match left it up, it
    // would be consumed here and the buttons disabled.
    const KeywordMatch later = MatchKeywords("VH##CLAC", flags);
    EXPECT_FALSE(later.DisableSendExecute());
    // With no flag left the keyword still runs; only the disabling falls away.
    EXPECT_EQ(later.requests, Requests{Exec(S::Clac)});
}

// ---- what the execute sections post ----

struct Posted {
    // Command and target are checked together, because a right number sent to the wrong window is
    // as much an error as a wrong number.
    Section section;
    int command;
    PostTarget target;
};

TEST(KeywordTable, PostsTheFixedCommands)
{
    // The numbers are written out, so changing one in the table fails here until this list is
    // changed with it. Several sections share a command: ReconnectAt, ChangeCom and RefreshCom all
    // post 32852, so the number alone does not tell which keyword posted it.
    const std::vector<Posted> posted = {
        {S::Connect, 32922, PostTarget::MainWindow},
        {S::Disconnect, 32912, PostTarget::MainWindow},
        {S::ModuleNotConnected, 32795, PostTarget::CommandTree},
        {S::ReconnectAt, 32852, PostTarget::MainWindow},
        {S::DelayedChangeComNoOver, 32925, PostTarget::MainWindow},
        {S::DelayedChangeCom, 32924, PostTarget::MainWindow},
        {S::ChangeComNoOver, 32923, PostTarget::MainWindow},
        {S::ChangeCom, 32852, PostTarget::MainWindow},
        {S::RefreshCom, 32852, PostTarget::MainWindow},
        {S::Iif, 32851, PostTarget::TerminalWindow},
        {S::If, 32851, PostTarget::TerminalWindow},
        {S::WaitForConnect, 32901, PostTarget::TerminalWindow},
        {S::Wait4Connect, 32901, PostTarget::TerminalWindow},
        {S::WaitForOk, 32853, PostTarget::TerminalWindow},
        {S::Wait4Ok, 32853, PostTarget::TerminalWindow},
        {S::WaitOkError, 32920, PostTarget::TerminalWindow},
        {S::Wok, 32902, PostTarget::TerminalWindow},
        {S::GetResultValues, 32908, PostTarget::TerminalWindow},
        {S::Wconnect, 32903, PostTarget::TerminalWindow},
        {S::Wprompt, 32906, PostTarget::TerminalWindow},
        {S::WechoString, 32904, PostTarget::TerminalWindow},
        {S::StopwatchWaitForOk, 32856, PostTarget::TerminalWindow},
        {S::StopwatchWaitForString, 32859, PostTarget::TerminalWindow},
        {S::WaitAndCountForUrc, 32885, PostTarget::TerminalWindow},
        {S::WaitAndCount4Urc, 32885, PostTarget::TerminalWindow},
        {S::WaitForUrc, 32864, PostTarget::TerminalWindow},
        {S::Wait4Urc, 32864, PostTarget::TerminalWindow},
        {S::WaitForString, 32878, PostTarget::TerminalWindow},
        {S::Wait4String, 32878, PostTarget::TerminalWindow},
        {S::StopWaitingForUrc, 32866, PostTarget::TerminalWindow},
        {S::ZeroCounterForUrc, 32886, PostTarget::TerminalWindow},
        {S::ListWaitedUrc, 32867, PostTarget::TerminalWindow},
        {S::ActiveStopwatch, 32854, PostTarget::TerminalWindow},
        {S::DeactiveStopwatch, 32855, PostTarget::TerminalWindow},
    };
    // Each check names the literal, as a failure inside the loop would otherwise not say which
    // section it concerns.
    for (const Posted& p : posted) {
        const KeywordEntry& entry = SectionEntry(p.section);
        EXPECT_EQ(entry.postedCommand, p.command) << entry.literal;
        EXPECT_EQ(entry.postedTo, p.target) << entry.literal;
    }
    // A section the list does not name posts nothing.
    EXPECT_EQ(SectionEntry(S::Sleep).postedCommand, 0);
    // Posting nothing is the pair of command 0 and target None. Sleep stands in for the unlisted
    // sections; the others are not checked one by one.
    EXPECT_EQ(SectionEntry(S::Sleep).postedTo, PostTarget::None);
}

// What a section posts to the terminal window travels as a typed command: a number the table names that
// is none would leave its wait never posted.
TEST(KeywordTable, EveryCommandPostedToTheTerminalIsOneItCarries)
{
    // Goes through the table itself and not the list above, so a new row that posts to the
    // terminal window is covered without a change here.
    for (const KeywordEntry& entry : KeywordTable()) {
        // Only the terminal window's commands have to convert. Numbers for other targets, such as
        // 32922 for the main window, are left out of this check.
        if (entry.postedTo == PostTarget::TerminalWindow) {
            EXPECT_TRUE(ScriptCommandFromNumber(entry.postedCommand).has_value()) << entry.literal;
        }
    }
}

} // namespace
} // namespace pemro::script
