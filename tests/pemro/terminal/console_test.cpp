/*
 * Pins down how a console text becomes a decision and what that decision then does.
 * ParseConsoleCommand takes the text and a connected flag and returns an action, a flag, a way to
 * press the button, the text to run, what happens to the edit, and a list of option switches.
 * While connected, the texts tried here are handed on as typed; while not connected, they are
 * matched against the console's own commands. The later tests follow the results onward: switches
 * change a SettingsRecord, flags are raised and then taken by the interpreter, and a restart is
 * planned as a program call plus three files.
 */
#include "pemro/terminal/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pemro {
namespace {

using Way = SendExecuteWay;

// One row of the not-connected table. The row leaves out the edit and the switches because they
// are the same for all rows, and the test body checks them directly.
struct Case {
    const char* text;
    ConsoleAction action;
    ConsoleFlag flag;
    Way press;
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the same
// namespace as Case. A text ending in CR LF is printed with \xd\xa at its end.
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    // Control characters spelled out, so that every case keeps a one-line test name.
    out << '"';
    for (const char* p = c.text; *p != '\0'; ++p) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xE4 would be
        // negative there and would count as a control character. std::dec puts the stream back, so
        // that numbers printed later do not come out in hex.
        if (static_cast<unsigned char>(*p) < 0x20)
            out << "\\x" << std::hex << static_cast<int>(*p) << std::dec;
        else
            out << *p;
    }
    return out << '"';
}

class WhileNotConnected : public ::testing::TestWithParam<Case> {};

// Each row is parsed as not connected. Rows that press nothing make no claim about commandText,
// since there is no text to run.
TEST_P(WhileNotConnected, DecidesTheCommand)
{
    const Case& c = GetParam();
    const ConsoleCommand command = ParseConsoleCommand(c.text, false);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.flag, c.flag);
    EXPECT_EQ(command.press, c.press);
    // The text runs as typed, blanks and all: the interpreter reads it, not the console.
    if (c.press != Way::None) {
        EXPECT_EQ(command.commandText, c.text);
    }
    EXPECT_EQ(command.edit, EditAfter::Keep);
    EXPECT_TRUE(command.switches.empty());
}

using A = ConsoleAction;
using F = ConsoleFlag;

// Action and flag are separate answers. The two clear commands raise the same flag as VH##CLAC, so
// only the action tells the three apart, and VH##SLEEP_AND_RUN_SEQ presses the button without
// raising a flag. The rows also fix the precedence: a restart beats a connect, and a connect beats
// the not-connected query, even when the weaker command comes first in the text. For example,
// "VH##CONNECT VH##RESTART_BOY" restarts.
INSTANTIATE_TEST_SUITE_P(
    Commands, WhileNotConnected,
    ::testing::Values(
        // Restarts are found anywhere in the text, before anything else.
        Case{"VH##RESTART_PEMRO", A::Restart, F::Restart, Way::PostClick},
        Case{"VH##RESTART_GIRL", A::Restart, F::Restart, Way::PostClick},
        Case{"VH##RESTART_BOY -H", A::Restart, F::Restart, Way::PostClick},
        Case{"xx VH##RESTART_PEMRO yy", A::Restart, F::Restart, Way::PostClick},
        Case{"VH##CONNECT VH##RESTART_BOY", A::Restart, F::Restart, Way::PostClick},
        Case{"VH##CLAC @yes@Girl@ VH##RESTART_PEMRO", A::Restart, F::Restart, Way::PostClick},
        Case{"vh##restart_pemro", A::None, F::None, Way::None},
        // Connect and the not-connected query run at once, without the button.
        Case{"VH##CONNECT", A::Connect, F::None, Way::CallNow},
        Case{"VH##CONNECT COM3,115200", A::Connect, F::None, Way::CallNow},
        Case{"  VH##CONNECT", A::Connect, F::None, Way::CallNow},
        Case{"VH##MODULE_NOT_CONNECTED VH##CONNECT", A::Connect, F::None, Way::CallNow},
        Case{"VH##MODULE_NOT_CONNECTED", A::ModuleNotConnected, F::None, Way::CallNow},
        Case{"a VH##MODULE_NOT_CONNECTED b", A::ModuleNotConnected, F::None, Way::CallNow},
        Case{"VH##connect", A::None, F::None, Way::None},
        // Prefix commands compare only their keyword, after trimming.
        Case{"VH##CHANGE_ALL_FILES", A::ChangeAllFiles, F::ChangeAllFiles, Way::PostClick},
        Case{"VH##CHANGE_ALL_FILES /home/u/commands", A::ChangeAllFiles, F::ChangeAllFiles, Way::PostClick},
        Case{" \tVH##CHANGE_ALL_FILES x ", A::ChangeAllFiles, F::ChangeAllFiles, Way::PostClick},
        Case{"VH##CHANGE_ALL_FILE", A::None, F::None, Way::None},
        Case{"x VH##CHANGE_ALL_FILES", A::None, F::None, Way::None},
        Case{"VH##SHOW_COM_PORTS", A::ShowComPorts, F::ShowComPorts, Way::PostClick},
        Case{"VH##SHOW_COM_PORTS -H", A::ShowComPorts, F::ShowComPorts, Way::PostClick},
        Case{"vh##show_com_ports", A::None, F::None, Way::None},
        // The list, help and clear commands must be exact once trimmed.
        Case{"VH##CLAC", A::Clac, F::Clac, Way::PostClick},
        Case{"   VH##CLAC   ", A::Clac, F::Clac, Way::PostClick},
        Case{"VH##CLAC\r\n", A::Clac, F::Clac, Way::PostClick},
        Case{"VH##CLAC -H", A::None, F::None, Way::None},
        Case{"VH##CLAC_HELP", A::ClacHelp, F::ClacHelp, Way::PostClick},
        Case{" VH##CLAC_HELP ", A::ClacHelp, F::ClacHelp, Way::PostClick},
        Case{"VH##CLAC_HELP2", A::None, F::None, Way::None}, Case{"VH##Clac", A::None, F::None, Way::None},
        Case{"VH##CLEAR_OUTPUT_SCREEN", A::ClearOutputScreen, F::Clac, Way::PostClick},
        Case{"VH##CLEAR_SCREEN", A::ClearScreen, F::Clac, Way::PostClick},
        Case{"VH##CLEAR_SCREEN now", A::None, F::None, Way::None},
        Case{"VH##SLEEP_AND_RUN_SEQ", A::SleepAndRunSeq, F::None, Way::PostClick},
        Case{" VH##SLEEP_AND_RUN_SEQ AUTORUN_SEQ", A::SleepAndRunSeq, F::None, Way::PostClick},
        // Anything else waits in the edit.
        Case{"", A::None, F::None, Way::None}, Case{"   ", A::None, F::None, Way::None},
        Case{"AT+CSQ", A::None, F::None, Way::None},
        Case{"VH##RUN_SEQ AUTORUN_SEQ", A::None, F::None, Way::None},
        Case{"VH##DISCONNECT", A::None, F::None, Way::None}, Case{"@yes@girl@", A::None, F::None, Way::None},
        Case{"@YES@Girl@", A::None, F::None, Way::None}, Case{"@yes@Girl", A::None, F::None, Way::None},
        Case{"yes@Girl@", A::None, F::None, Way::None}, Case{"@q@BYPASS@", A::None, F::None, Way::None}));

// Once connected, the console's own words lose their meaning: even VH##RESTART_PEMRO raises no
// flag, and "@q@Girl@" yields no switches. An empty text is passed on as well, and the blanks
// around "  VH##CLAC -H " are kept.
TEST(ConsoleWhileConnected, EverythingGoesToSendExecuteAsTyped)
{
    for (const char* text : {"@q@Girl@", "AT+CSQ", "VH##CLAC", "  VH##CLAC -H ", "", "VH##RESTART_PEMRO"}) {
        const ConsoleCommand command = ParseConsoleCommand(text, true);
        EXPECT_EQ(command.action, A::PressSendExecute) << text;
        EXPECT_EQ(command.flag, F::None) << text;
        EXPECT_EQ(command.press, Way::PostClick) << text;
        EXPECT_EQ(command.commandText, text);
        EXPECT_EQ(command.edit, EditAfter::Keep) << text;
        EXPECT_TRUE(command.switches.empty()) << text;
    }
}

using S = OptionSetting;
using Form = OptionForm;

// The expected switches are compared as a whole vector, so their order counts as much as their
// content.
struct SwitchCase {
    const char* text;
    std::vector<OptionSwitch> switches;
};

// The fixed group order is ItsAGirl, Show_Chk_Text_Vs_Hex, SendInitialATCommands, ByPass,
// DTRLowHighAfterReboot. So "@yes@dtrLowHigh@ and @no@InitialAT@" gives the InitialAT switch
// first, although it is typed second. The yes and no forms of ShowChkTextVsHex are not in this
// table because they also ask for a restart; the next test covers them.
TEST(ConsoleOptionSwitches, OneFormPerGroupInGroupOrder)
{
    const std::vector<SwitchCase> cases = {
        {"@yes@Girl@", {{S::ItsAGirl, Form::Yes}}},
        {"@no@Girl@", {{S::ItsAGirl, Form::No}}},
        {"@q@Girl@", {{S::ItsAGirl, Form::Query}}},
        {"@q@ShowChkTextVsHex@", {{S::Show_Chk_Text_Vs_Hex, Form::Query}}},
        {"@yes@InitialAT@", {{S::SendInitialATCommands, Form::Yes}}},
        {"@no@bypass@", {{S::ByPass, Form::No}}},
        {"@q@dtrLowHigh@", {{S::DTRLowHighAfterReboot, Form::Query}}},
        // yes beats no beats the query, wherever each stands in the text
        {"@yes@bypass@ @q@bypass@", {{S::ByPass, Form::Yes}}},
        {"@q@bypass@@yes@bypass@", {{S::ByPass, Form::Yes}}},
        {"@q@Girl@ @no@Girl@ @yes@Girl@", {{S::ItsAGirl, Form::Yes}}},
        {"@q@InitialAT@ @no@InitialAT@", {{S::SendInitialATCommands, Form::No}}},
        // several groups in one text, taken in the fixed group order
        {"@yes@dtrLowHigh@ and @no@InitialAT@",
         {{S::SendInitialATCommands, Form::No}, {S::DTRLowHighAfterReboot, Form::Yes}}},
        {"  @q@dtrLowHigh@@q@bypass@@q@InitialAT@@q@Girl@ ",
         {{S::ItsAGirl, Form::Query},
          {S::SendInitialATCommands, Form::Query},
          {S::ByPass, Form::Query},
          {S::DTRLowHighAfterReboot, Form::Query}}},
        // a wrong-case word beside a right one is ignored
        {"@yes@BYPASS@ @no@Girl@", {{S::ItsAGirl, Form::No}}},
    };
    for (const SwitchCase& c : cases) {
        const ConsoleCommand command = ParseConsoleCommand(c.text, false);
        EXPECT_EQ(command.action, A::OptionSwitches) << c.text;
        EXPECT_EQ(command.switches, c.switches) << c.text;
        EXPECT_EQ(command.flag, F::None) << c.text;
        EXPECT_EQ(command.press, Way::None) << c.text;
        // Nothing is run for these texts, so the edit is emptied instead of being kept for a later
        // press.
        EXPECT_EQ(command.edit, EditAfter::Empty) << c.text;
    }
}

// Changing this one setting replaces the typed text with the restart command and shows it in the
// edit, then presses the button. In the third text the bypass and Girl groups alone would empty
// the edit without a press, but the restart outcome has to win, or the command to run would be
// lost.
TEST(ConsoleOptionSwitches, TheTextVsHexSwitchRestartsEvenWhenOtherGroupsEmptyTheEdit)
{
    for (const char* text :
         {"@yes@ShowChkTextVsHex@", "@no@ShowChkTextVsHex@", "@yes@ShowChkTextVsHex@ @no@bypass@ @q@Girl@"}) {
        const ConsoleCommand command = ParseConsoleCommand(text, false);
        EXPECT_EQ(command.action, A::OptionSwitches) << text;
        EXPECT_EQ(command.flag, F::Restart) << text;
        EXPECT_EQ(command.press, Way::PostClick) << text;
        EXPECT_EQ(command.commandText, "VH##RESTART_PEMRO") << text;
        EXPECT_EQ(command.edit, EditAfter::ShowCommandText) << text;
    }
    // The query form only asks.
    const ConsoleCommand query = ParseConsoleCommand("@q@ShowChkTextVsHex@", false);
    EXPECT_EQ(query.flag, F::None);
    EXPECT_EQ(query.press, Way::None);
}

// One record is carried through all the steps, so each expectation builds on the runs before it
// and the blocks cannot be reordered freely.
TEST(ConsoleOptionSwitches, ChangeTheSettingsAndQueryTheCurrentValues)
{
    SettingsRecord record;
    // Both fields start at the opposite of what the first run sets, so that a switch that is not
    // applied shows up as a failure.
    record.SendInitialATCommands = 1;
    record.DTRLowHighAfterReboot = 0;

    // Parses as not connected, because a connected parse returns no switches. The record is
    // captured by reference: yes and no forms write to it, and the returned strings are the
    // answers to the query forms, so a run without a query returns an empty list.
    auto run = [&record](const char* text) {
        return ApplyOptionSwitches(record, ParseConsoleCommand(text, false).switches);
    };

    EXPECT_TRUE(run("@no@InitialAT@ @yes@dtrLowHigh@").empty());
    EXPECT_EQ(record.SendInitialATCommands, 0);
    EXPECT_EQ(record.DTRLowHighAfterReboot, 1);

    EXPECT_TRUE(run("@yes@Girl@").empty());
    EXPECT_EQ(record.ItsAGirl, 1);
    EXPECT_EQ(run("@q@Girl@"), std::vector<std::string>{"ItsAGirl: 1 \r\n"});

    // The yes form wins: ByPass is set and no message is shown.
    EXPECT_TRUE(run("@q@bypass@ @yes@bypass@").empty());
    EXPECT_EQ(record.ByPass, 1);

    EXPECT_TRUE(run("@yes@ShowChkTextVsHex@").empty());
    EXPECT_EQ(record.Show_Chk_Text_Vs_Hex, 1);
    EXPECT_TRUE(run("@no@ShowChkTextVsHex@").empty());
    EXPECT_EQ(record.Show_Chk_Text_Vs_Hex, 0);

    // The answers come in group order, not in the typed order, and show the values left by the
    // runs above: ByPass is 1 from the yes form that beat its query, and InitialAT is 0 from the
    // first run.
    EXPECT_EQ(run("@q@dtrLowHigh@ @q@Girl@ @q@bypass@ @q@InitialAT@ @q@ShowChkTextVsHex@"),
              (std::vector<std::string>{"ItsAGirl: 1 \r\n", "ShowChkTextVsHex: 0 \r\n", "InitialAT: 0 \r\n",
                                        "ByPass: 1 \r\n", "DTRLowHigh: 1 \r\n"}));

    EXPECT_TRUE(run("@no@Girl@ @no@bypass@ @no@dtrLowHigh@ @yes@InitialAT@").empty());
    EXPECT_EQ(record.ItsAGirl, 0);
    EXPECT_EQ(record.ByPass, 0);
    EXPECT_EQ(record.DTRLowHighAfterReboot, 0);
    EXPECT_EQ(record.SendInitialATCommands, 1);

    // Nothing else in the record moves.
    const SettingsRecord fresh;
    // The record began with default values too, so a field that no switch touches must still equal
    // that of a new record.
    EXPECT_EQ(record.ComPort, fresh.ComPort);
    EXPECT_EQ(record.showAlways, fresh.showAlways);
    EXPECT_EQ(record.TimerSeq, fresh.TimerSeq);
}

// The printed label is not the field name in every case: SendInitialATCommands prints as InitialAT
// and DTRLowHighAfterReboot as DTRLowHigh. The blank before the line end is part of the message.
TEST(ConsoleOptionSwitches, QueryMessagesPrintTheStoredNumber)
{
    EXPECT_EQ(OptionQueryMessage(S::ItsAGirl, 0), "ItsAGirl: 0 \r\n");
    EXPECT_EQ(OptionQueryMessage(S::Show_Chk_Text_Vs_Hex, 1), "ShowChkTextVsHex: 1 \r\n");
    EXPECT_EQ(OptionQueryMessage(S::SendInitialATCommands, 1), "InitialAT: 1 \r\n");
    EXPECT_EQ(OptionQueryMessage(S::ByPass, 0), "ByPass: 0 \r\n");
    EXPECT_EQ(OptionQueryMessage(S::DTRLowHighAfterReboot, 1), "DTRLowHigh: 1 \r\n");
    // A value the registry held that is neither 0 nor 1 is shown as it is.
    EXPECT_EQ(OptionQueryMessage(S::ByPass, -7), "ByPass: -7 \r\n");
}

// Taking a flag reads it and lowers it in one step, so a single raise gives one true answer and
// then false. The restart flag is the exception and stays up after it is taken.
TEST(ConsoleFlagsTest, InterpreterTakesEachFlagOnceButTheRestartFlagStays)
{
    ConsoleFlags flags;
    for (F flag : {F::Clac, F::ClacHelp, F::ChangeAllFiles, F::ShowComPorts}) {
        EXPECT_FALSE(TakeConsoleFlag(flags, flag));
        RaiseConsoleFlag(flags, flag);
        EXPECT_TRUE(TakeConsoleFlag(flags, flag));
        EXPECT_FALSE(TakeConsoleFlag(flags, flag));
    }
    RaiseConsoleFlag(flags, F::Clac);
    // Asking for a different flag must not use up the one that is raised, so clac is still up
    // afterwards.
    EXPECT_FALSE(TakeConsoleFlag(flags, F::ClacHelp));
    EXPECT_TRUE(flags.clac);

    EXPECT_FALSE(TakeConsoleFlag(flags, F::Restart));
    RaiseConsoleFlag(flags, F::Restart);
    EXPECT_TRUE(TakeConsoleFlag(flags, F::Restart));
    EXPECT_TRUE(TakeConsoleFlag(flags, F::Restart));

    // F::None stands for no flag at all: raising it has no effect that a later take could see,
    // even though the restart flag is still up here.
    RaiseConsoleFlag(flags, F::None);
    EXPECT_FALSE(TakeConsoleFlag(flags, F::None));
}

// The first file is an empty marker, and its name alone carries whether to connect after the
// restart. The other two files keep the texts of the two views.
TEST(ConsoleRestart, PlansTheMarkerAndTheTwoViewsInTheDataFolder)
{
    RestartRequest request;
    request.dataFolder = "/data/Vorel/RUVO/DATA";
    request.argv0 = "pemro";
    request.withoutConnect = true;
    request.outputViewText = "<<<:  OK\r\n###:  note\nlast";
    request.hexViewText = "41 54\r";

    const RestartPlan plan = MakeRestartPlan(request);
    // On Linux this path leads to the binary that is running, so the restart does not depend on
    // finding argv0 on the search path. The new process still gets argv0 as its name.
    EXPECT_EQ(plan.program, "/proc/self/exe");
    EXPECT_EQ(plan.argv, std::vector<std::string>{"pemro"});
    // Stops the test here if the count is wrong, because the lines below index into the vector.
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].path, "/data/Vorel/RUVO/DATA/DoRestartRUVO.bat");
    EXPECT_EQ(plan.files[0].content, "");
    EXPECT_EQ(plan.files[1].path, "/data/Vorel/RUVO/DATA/OnRestartRUVO_MainEditContent.txt");
    // Both the CR LF after OK and the bare line feed after note have become a single CR.
    EXPECT_EQ(plan.files[1].content, "<<<:  OK\r###:  note\rlast");
    EXPECT_EQ(plan.files[2].path, "/data/Vorel/RUVO/DATA/OnRestartRUVO_HexEditContent.txt");
    EXPECT_EQ(plan.files[2].content, "41 54\r");

    request.withoutConnect = false;
    // With the same request otherwise, clearing withoutConnect changes the name of the marker.
    EXPECT_EQ(MakeRestartPlan(request).files[0].path, "/data/Vorel/RUVO/DATA/DoRestartRUVO_AndConnect.bat");
}

TEST(ConsoleRestart, ViewTextNeverHoldsALineFeedThatWouldCutItShort)
{
    EXPECT_EQ(RestartViewText(""), "");
    EXPECT_EQ(RestartViewText("a\r\nb"), "a\rb");
    EXPECT_EQ(RestartViewText("a\n\nb"), "a\r\rb");
    // Only the CR directly before the line feed merges with it. The first CR is a line end of its
    // own and stays, so two line ends remain before b.
    EXPECT_EQ(RestartViewText("a\r\r\nb\r"), "a\r\rb\r");
    EXPECT_EQ(RestartViewText("\x80\xff\r\n"), "\x80\xff\r");
    EXPECT_EQ(RestartViewText("\n").find('\n'), std::string::npos);
}

} // namespace
} // namespace pemro
