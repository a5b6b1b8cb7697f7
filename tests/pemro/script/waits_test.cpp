/*
 * Checks how the interpreter treats commands that wait for something: Run posts a terminal command
 * to the host, along with the line and its origin, and some keywords also stop a running sequence.
 * Tests read the posted ids from host.terminalCommands, the carried lines from host.waitTexts and
 * the state of the sequence from the sequencer, which StartLoopingSequence sets going where there
 * must be something to stop. The other tests cover the two time-outs, which the interpreter stores
 * and script commands set and show.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pemro/script/helptexts.h"
#include "pemro/script/keywords.h"
#include "support/scripthost.h"

namespace {

using namespace pemro::script;
using testsupport::ScriptBench;

// A looping sequence over one root, running when the command arrives.
void StartLoopingSequence(ScriptBench& bench)
{
    bench.Load(testsupport::CustomFileText({"loop", "\t;AT+ONE", "\t;AT+TWO"}));
    pemro::CommandTree& tree = bench.editor.Tree();
    // StartLooping is given a number and no root, so the root has to be selected before the call.
    for (const pemro::TreeItem root : tree.Children(pemro::kNoItem))
        if (tree.Text(root) == "loop")
            tree.SelectItem(root);
    bench.sequencer.StartLooping(1);
    // A failed ASSERT returns from this helper alone, and the calling test goes on. It also needs
    // the function to return void.
    ASSERT_TRUE(bench.sequencer.SequenceTimerRunning());
    ASSERT_TRUE(bench.sequencer.Looping());
}

// How far a wait stops the sequencer: None leaves timer and looping on, Sequencing stops the timer
// but leaves looping set, and LoopingThenSequencing ends both.
enum class Stop { None, Sequencing, LoopingThenSequencing };

TEST(ScriptWaits, EachWaitStopsTheSequencerAsItNeedsAndPostsItsCommand)
{
    struct Case {
        const char* text;
        int posted;
        Stop stop;
    };
    // The stop depends on the keyword, not on the posted id or on the 4 in its spelling.
    // WAIT_FOR_URC and WAIT_4_URC post the same id, yet only the second stops the sequence, while
    // WAIT_4_OK stops nothing and WAIT_FOR_CONNECT stops both.
    const Case cases[] = {
        {"VH##WAIT_FOR_OK", ID_VH_WAIT_FOR_OK, Stop::None},
        {"VH##WAIT_4_OK", ID_VH_WAIT_FOR_OK, Stop::None},
        {"VH##WAIT_OK_ERROR", ID_VH_WAIT_OK_ERROR, Stop::None},
        {"VH##WOK", ID_VH_WOK, Stop::None},
        {"VH##WCONNECT", ID_VH_WCONNECT, Stop::None},
        {"VH##WPROMPT >", ID_VH_WPROMPT, Stop::None},
        {"VH##WECHOSTRING x", ID_VH_WECHOSTRING, Stop::None},
        {"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK", ID_VH_STOPWATCH_WAIT_FOR_OK, Stop::None},
        {"VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING", ID_VH_STOPWATCH_WAIT_FOR_STRING, Stop::None},
        {"VH##WAIT&COUNT_FOR_URC", ID_VH_WAIT_AND_COUNT_FOR_URC, Stop::None},
        {"VH##WAIT_FOR_URC", ID_VH_WAIT_FOR_URC, Stop::None},
        {"VH##WAIT_FOR_STRING", ID_VH_WAIT_FOR_STRING, Stop::None},
        {"VH##WAIT_4_STRING", ID_VH_WAIT_FOR_STRING, Stop::None},
        {"VH##STOPWAITING_FOR_URC", ID_VH_STOPWAITING_FOR_URC, Stop::None},
        {"VH##ZEROCOUNTER_FOR_URC", ID_VH_ZEROCOUNTER_FOR_URC, Stop::None},
        {"VH##LIST_WAITED_URC", ID_VH_LIST_WAITED_URC, Stop::None},
        {"VH##GET_RESULT_VALUES AT+X", ID_VH_GET_RESULT_VALUES, Stop::None},
        {"VH##IF", ID_VH_IF_THEN_ELSE, Stop::Sequencing},
        {"VH##IIF", ID_VH_IF_THEN_ELSE, Stop::Sequencing},
        {"VH##WAIT_FOR_CONNECT", ID_VH_WAIT_FOR_CONNECT, Stop::LoopingThenSequencing},
        {"VH##WAIT_4_CONNECT", ID_VH_WAIT_FOR_CONNECT, Stop::LoopingThenSequencing},
        {"VH##WAIT_4_URC", ID_VH_WAIT_FOR_URC, Stop::LoopingThenSequencing},
        {"VH##WAIT&COUNT_4_URC", ID_VH_WAIT_AND_COUNT_FOR_URC, Stop::LoopingThenSequencing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        StartLoopingSequence(bench);
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        // Comparing the whole vector also proves that the command was posted once and nothing else
        // with it.
        EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{c.posted});
        EXPECT_EQ(bench.sequencer.SequenceTimerRunning(), c.stop == Stop::None);
        EXPECT_EQ(bench.sequencer.Looping(), c.stop != Stop::LoopingThenSequencing);
        // The posted command carries the line it came from; posting leaves the line as it was.
        using Carried = std::vector<std::pair<std::string, pemro::SendOrigin>>;
        EXPECT_EQ(bench.host.waitTexts, (Carried{{c.text, pemro::SendOrigin::User}}));
        EXPECT_EQ(bench.interpreter.CommandText(), c.text);
        // Unlike the time-out commands, a wait does not echo its line.
        EXPECT_EQ(bench.host.output, "");
    }
}

// What a wait waits for is the text that asked for it, with that text's origin, even when another run
// changes the interpreter's line before the posted command arrives.
TEST(ScriptWaits, APostedWaitKeepsItsOwnTextWhateverRunsBeforeItArrives)
{
    ScriptBench bench;
    (void)bench.Run("VH##WOK AT+CSQ", pemro::SendOrigin::ControlInterface);
    (void)bench.Run("VH##CLAC");
    using Carried = std::vector<std::pair<std::string, pemro::SendOrigin>>;
    // The second run adds no entry and leaves the first as it was, although CommandText has
    // already moved on to VH##CLAC.
    EXPECT_EQ(bench.host.waitTexts, (Carried{{"VH##WOK AT+CSQ", pemro::SendOrigin::ControlInterface}}));
    EXPECT_EQ(bench.interpreter.CommandText(), "VH##CLAC");
}

TEST(ScriptWaits, PostsAlsoWhileNoModuleIsConnected)
{
    ScriptBench bench;
    bench.host.connected = false;
    (void)bench.Run("VH##WAIT_FOR_OK");
    EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_WAIT_FOR_OK});
}

TEST(ScriptWaits, HelpFormOfAWaitPrintsItsHelpAndPostsNothing)
{
    ScriptBench bench;
    // Without -h this keyword would end the looping, so a sequence that still loops shows that the
    // help form returns before any stop.
    StartLoopingSequence(bench);
    (void)bench.Run("VH##WAIT_4_CONNECT -h");
    // The help is looked up under the WAIT_FOR_CONNECT spelling although WAIT_4_CONNECT was typed,
    // and it is printed without an echo of the line.
    EXPECT_EQ(bench.host.output, *HelpText("VH##WAIT_FOR_CONNECT", true));
    EXPECT_TRUE(bench.host.terminalCommands.empty());
    EXPECT_TRUE(bench.sequencer.Looping());
}

TEST(ScriptWaits, TimeoutsAreSetAsAtoiReadsThemAndShownWithTheirLine)
{
    struct Case {
        std::string argument; // after the keyword
        std::int32_t stored;
    };
    // Numbers out of range end at INT_MAX or INT_MIN. The text with a zero byte is written as two
    // literals so that the 5 is not read as part of the octal escape; its length of 4 counts the
    // blank, the 4, the zero byte and the 5, and reading stops at the zero byte.
    const Case cases[] = {
        {" 5000", 5000},
        {" 5s", 5},
        {" abc", 0},
        {"", 1234},    // the keyword alone keeps the value
        {"   ", 1234}, // so does nothing but blanks
        {" -5", -5},   // no range is checked
        {"x77", 77},   // the character after the keyword is skipped whatever it is
        {" +12 34", 12},
        {" 99999999999999999999", INT_MAX},
        {" -99999999999999999999", INT_MIN},
        {std::string(" 4\0"
                     "5",
                     4),
         4},
        {" \xA7\xE4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        for (const bool wok : {true, false}) {
            const std::string set = wok ? "VH##SET_WOK_TIMEOUT" : "VH##SET_WCONNECT_TIMEOUT";
            const std::string get = wok ? "VH##GET_WOK_TIMEOUT" : "VH##GET_WCONNECT_TIMEOUT";
            // Starting from 1234, a kept value can be told from both the default of 240000 and the
            // 0 that unreadable text gives.
            ScriptBench bench;
            (void)bench.Run(set + " 1234");
            bench.host.output.clear();
            (void)bench.Run(set + c.argument);
            EXPECT_EQ(wok ? bench.interpreter.WokTimeout() : bench.interpreter.WconnectTimeout(), c.stored);
            // The other time-out is not touched.
            EXPECT_EQ(wok ? bench.interpreter.WconnectTimeout() : bench.interpreter.WokTimeout(),
                      kDefaultWaitTimeoutMs);
            // The echo holds the argument exactly as it was sent, including blanks and whatever
            // follows a zero byte, even where the number read is shorter.
            EXPECT_EQ(bench.host.output, set + c.argument + "\r\n");
            bench.host.output.clear();
            (void)bench.Run(get);
            EXPECT_EQ(bench.host.output, get + "\r\n" +
                                             (wok ? "Current WOK Timeout: " : "Current WCONNECT Timeout: ") +
                                             std::to_string(c.stored) + "\r\n");
        }
    }
}

TEST(ScriptWaits, TimeoutsStartAtFourMinutesAndTheSecondSetWins)
{
    ScriptBench bench;
    // In milliseconds, 4 * 60 * 1000 = 240000.
    EXPECT_EQ(bench.interpreter.WokTimeout(), 240000);
    EXPECT_EQ(bench.interpreter.WconnectTimeout(), 240000);
    (void)bench.Run("VH##SET_WOK_TIMEOUT 100");
    (void)bench.Run("VH##SET_WOK_TIMEOUT 200");
    EXPECT_EQ(bench.interpreter.WokTimeout(), 200);
    // Losing the connection must not bring the default back.
    bench.host.connected = false;
    EXPECT_EQ(bench.interpreter.WokTimeout(), 200);
}

TEST(ScriptWaits, TimeoutHelpPrintsTheHelpAndKeepsTheValue)
{
    ScriptBench bench;
    (void)bench.Run("VH##SET_WOK_TIMEOUT -H");
    EXPECT_EQ(bench.host.output, *HelpText("VH##SET_WOK_TIMEOUT", true));
    // Read as a number, -H would have stored 0, so the default shows that help is recognised
    // before the argument is read.
    EXPECT_EQ(bench.interpreter.WokTimeout(), kDefaultWaitTimeoutMs);
}

TEST(ScriptWaits, BadArgumentsNeverCrash)
{
    const char* const keywords[] = {"VH##SET_WOK_TIMEOUT",
                                    "VH##GET_WOK_TIMEOUT",
                                    "VH##SET_WCONNECT_TIMEOUT",
                                    "VH##GET_WCONNECT_TIMEOUT",
                                    "VH##IF",
                                    "VH##WAIT_4_CONNECT",
                                    "VH##WAIT_FOR_OK"};
    // No sequence is started here, so VH##IF and VH##WAIT_4_CONNECT also run with nothing to stop.
    // The bench is shared, and a time-out set by one input is still there for the next.
    ScriptBench bench;
    for (const char* keyword : keywords) {
        for (const std::string& argument : testsupport::BadScriptArguments()) {
            for (const char* gap : {"", " "}) {
                const pemro::SendRun run = bench.Run(keyword + std::string(gap) + argument);
                EXPECT_TRUE(run.Handled) << keyword;
            }
        }
    }
}

} // namespace
