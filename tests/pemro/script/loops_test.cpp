/*
 * Checks how script commands start, continue, repeat and stop sequences of items kept under named
 * roots. RUN_SEQ looks up a root and arms the sequencer's timer; each step sends an item and moves
 * the position on, and an item that is itself a command reaches the interpreter through the queue.
 * NEXT, JUMP_ON_CONNECTION and a loop that goes on after its end post a RUN_SEQ with the new
 * position instead of running it themselves. Tests therefore use Run for one command, Drain for
 * what was posted, and RunWithSequencer to let queue and timer work together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pemro/script/interpreter.h"
#include "pemro/script/keywords.h"
#include "support/scripthost.h"

namespace {

using namespace pemro::script;
using pemro::SendOrigin;
using testsupport::ScriptBench;

// A line without a leading tab is a root; the tabbed lines below it are its items, counted from 0.
// The lookup tests need the roots that differ only in case, the twins, the one with a comma and
// the one without items. X ends in a loop step, C has one in its middle, and chain goes round:
// after its second item the position is 2, and +-2 makes it 0. The CP1252 name is split into two
// literals because the e would otherwise be read as part of the hex escape.
const std::vector<std::string> kFile = {
    "test root",
    "\t;AT+I0",
    "\t;AT+I1",
    "\t;AT+I2",
    "\t;AT+I3",
    "\t;AT+I4",
    "\t;AT+I5",
    "\t;AT+I6",
    "\t;AT+I7",
    "\t;AT+I8",
    "\t;AT+I9",
    "Test root",
    "\t;AT+CASE",
    "twin",
    "\t;AT+TWIN1",
    "twin",
    "\t;AT+TWIN2",
    "a,b",
    "\t;AT+COMMA",
    "X",
    "\t;AT+X0",
    "\t;VH##ENDLOOP X",
    "C",
    "\t;AT+C0",
    "\t;VH##ITERATE C,VH##NEXT",
    "\t;AT+AFTER",
    "Y",
    "\t;AT+Y",
    "Gr\xF6\xDF"
    "e",
    "\t;AT+CP",
    "chain",
    "\t;VH##NEXT",
    "\t;VH##JUMP_ON_CONNECTION+-2",
    "empty",
};

// Each result carries its own marker and line end, so joining several gives the exact output of
// several replies.
std::string Marked(const std::string& text)
{
    return std::string(kScriptMarker) + text + "\r\n";
}

// The two blanks before the quoted root belong to the expected text.
std::string RunSequenceLine(const std::string& root)
{
    return Marked("Run Sequence  \"" + root + "\"");
}

// A bench with the roots above loaded.
struct LoopBench : ScriptBench {
    LoopBench() { Load(testsupport::CustomFileText(kFile)); }

    // The item the running sequence sends next; empty when no sequence runs.
    [[nodiscard]] std::string Started() const
    {
        // The timer is asked first, because the current item alone does not tell whether a
        // sequence is running.
        if (!sequencer.SequenceTimerRunning())
            return {};
        return editor.Tree().Text(sequencer.CurrentItem());
    }
    // Sets the position as if a sequence had just sent the item before index, without arming the
    // timer. Commands that continue a sequence build their RUN_SEQ from these two values.
    void At(const std::string& root, std::int32_t index)
    {
        sequencer.Values().rootLabel = root;
        sequencer.Values().itemIndex = index;
    }
    // Clears what a case compares, not the state behind it: the command edit, the loop count and a
    // running sequence stay as they are.
    void ClearShown()
    {
        host.output.clear();
        host.queue.clear();
        host.terminalCommands.clear();
    }
};

TEST(ScriptRunSeq, StartsTheNamedRootAtItsIndex)
{
    struct Case {
        std::string text;
        const char* started; // the item the sequence starts with; empty: none runs
        const char* found;   // the root named in the run-sequence line; null: no line
    };
    // The index is read loosely: -2, x and a missing number all start at 0. 99 and 99999999999 lie
    // past the ten items, so the root is found and announced but nothing starts. A comma ends the
    // name even inside quotes, so a,b cannot be reached this way. The text with a NUL byte passes
    // its length, 12 for the command and its blank plus 9 for the name, as it would otherwise end
    // after test.
    const Case cases[] = {
        {"VH##RUN_SEQ \"test root\",7", "AT+I7", "test root"},
        {"VH##RUN_SEQ test root", "AT+I0", "test root"},
        {"VH##RUN_SEQ \"test root\" , 3 ", "AT+I3", "test root"},
        {"VH##RUN_SEQ \"test root\",-2", "AT+I0", "test root"},
        {"VH##RUN_SEQ \"test root\",x", "AT+I0", "test root"},
        {"VH##RUN_SEQ \"test root\",", "AT+I0", "test root"},
        {"VH##RUN_SEQ \"\"test root\"\"", "AT+I0", "test root"},
        {"VH##RUN_SEQ \"test root\",99", "", "test root"},
        {"VH##RUN_SEQ \"test root\",99999999999", "", "test root"},
        {"VH##RUN_SEQ \"Test root\"", "AT+CASE", "Test root"},
        {"VH##RUN_SEQ \"TEST ROOT\"", "", nullptr},
        {"VH##RUN_SEQ test", "", nullptr},
        {"VH##RUN_SEQ twin", "AT+TWIN1", "twin"},
        {"VH##RUN_SEQ \"a,b\"", "", nullptr},
        {"VH##RUN_SEQ Gr\xF6\xDF"
         "e",
         "AT+CP",
         "Gr\xF6\xDF"
         "e"},
        {"VH##RUN_SEQ empty", "", "empty"},
        {"VH##RUN_SEQ", "", nullptr},
        {std::string("VH##RUN_SEQ test\0root", 21), "", nullptr},
    };
    LoopBench bench;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Whatever ran before is stopped by the command, found or not.
        (void)bench.Run("VH##RUN_SEQ Y");
        bench.ClearShown();
        // The RUN_SEQ before this has set the flag already, so it is lowered to show that the
        // command under test sets it too, even when its root is not found.
        bench.sequencer.Values().scriptStartedSequence = false;
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(bench.Started(), c.started);
        EXPECT_EQ(bench.host.output, c.found != nullptr ? RunSequenceLine(c.found) : "");
        EXPECT_TRUE(bench.sequencer.Values().scriptStartedSequence);
        EXPECT_TRUE(bench.host.queue.empty());
    }
}

// A disabled entry cannot be selected, so a disabled root counts as not found wherever a script names it;
// of two roots with one name the first decides.
TEST(ScriptRunSeq, ADisabledRootIsNotFound)
{
    // The mark <D> in front disables an entry. The first dual is disabled and the second is not,
    // so a lookup that passed over disabled entries would start AT+DUAL2 and fail the test.
    const std::vector<std::string> file = {
        "<D>off", "\t;AT+OFF", "<D>dual", "\t;AT+DUAL1", "dual", "\t;AT+DUAL2",
        "on",     "\t;AT+ON",  "L",       "\t;AT+L0",    "M",    "\t;AT+M0",
    };
    struct Case {
        std::string before; // run first, its output not looked at
        std::string text;
        bool connected;
        const char* started; // the item the sequence starts with; empty: none runs
        const char* found;   // the root named in the run-sequence line; null: no line
        bool endRun;         // a loop end that found nothing wraps up
    };
    // DO_ITER 1,L allows a single pass, so the ENDLOOP after it is already the end of the loop and
    // looks for its second name. With off that lookup fails and the run is wrapped up; with M it
    // starts AT+M0. MODULE_NOT_CONNECTED on finds and announces its root, though no sequence is
    // running afterwards.
    const Case cases[] = {
        {"", "VH##RUN_SEQ off", true, "", nullptr, false},
        {"", "VH##RUN_SEQ \"dual\",0", true, "", nullptr, false},
        {"", "VH##RUN_SEQ on", true, "AT+ON", "on", false},
        {"", "VH##MODULE_NOT_CONNECTED off", false, "", nullptr, false},
        {"", "VH##MODULE_NOT_CONNECTED \"dual\"", false, "", nullptr, false},
        {"", "VH##MODULE_NOT_CONNECTED on", false, "", "on", false},
        {"VH##DO_ITER 1,L", "VH##ENDLOOP L,off", true, "", nullptr, true},
        {"VH##DO_ITER 1,L", "VH##ENDLOOP L,M", true, "AT+M0", "M", false},
        {"", "VH##DO_LOOP off", true, "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " / " + c.text);
        ScriptBench bench;
        bench.Load(testsupport::CustomFileText(file));
        // The interpreter's host and the sequencer's host each hold a connection flag; both are
        // set so that they agree about the module.
        bench.host.connected = c.connected;
        bench.sequencerHost.connected = c.connected;
        if (!c.before.empty())
            (void)bench.Run(c.before);
        // Taken after the preparing command, since a command that finds its root also selects it.
        // A failed lookup must leave that selection alone.
        const pemro::TreeItem selected = bench.editor.Tree().Selected();
        bench.host.output.clear();
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(run.EndRun, c.endRun);
        const std::string started = bench.sequencer.SequenceTimerRunning()
                                        ? bench.editor.Tree().Text(bench.sequencer.CurrentItem())
                                        : "";
        EXPECT_EQ(started, c.started);
        if (c.found == nullptr) {
            // Searched for, not compared whole, because loop commands print iteration lines of
            // their own.
            EXPECT_EQ(bench.host.output.find("Run Sequence"), std::string::npos) << bench.host.output;
            EXPECT_TRUE(bench.host.treeCommands.empty());
            EXPECT_EQ(bench.editor.Tree().Selected(), selected);
        } else {
            EXPECT_NE(bench.host.output.find(RunSequenceLine(c.found)), std::string::npos)
                << bench.host.output;
            EXPECT_EQ(bench.editor.Tree().Text(bench.editor.Tree().Selected()), c.found);
        }
    }
}

TEST(ScriptRunSeq, StopSeqStopsWhateverRunsWithoutReadingTheName)
{
    LoopBench bench;
    (void)bench.Run("VH##RUN_SEQ Y");
    ASSERT_EQ(bench.Started(), "AT+Y");
    const pemro::SendRun run = bench.Run("VH##STOP_SEQ \"test root\"");
    EXPECT_TRUE(run.Handled);
    EXPECT_FALSE(bench.sequencer.SequenceTimerRunning());
}

TEST(ScriptNext, ContinuesTheRunningSequenceAfterTheItemItSent)
{
    LoopBench bench;
    (void)bench.Run("VH##RUN_SEQ \"test root\",4");
    // Moves the clock to the first due step, which sends AT+I4 and leaves the position at 5.
    // NEXT+2 adds its 2 to that position, not to the index of the item sent, hence the 7 below.
    bench.timer.AdvanceTo(*bench.timer.Due());
    ASSERT_EQ(bench.sequencerHost.sent.back(), "AT+I4");
    bench.ClearShown();

    const pemro::SendRun run = bench.Run("VH##NEXT+2");
    const std::string continuation = "VH##RUN_SEQ \"test root\",7";
    EXPECT_TRUE(run.Handled);
    // NEXT halts the sequence at once. A timer left armed could send AT+I5 before the posted
    // continuation gets its turn.
    EXPECT_FALSE(bench.sequencer.SequenceTimerRunning());
    ASSERT_EQ(bench.host.queue.size(), 1U);
    EXPECT_EQ(bench.host.queue.front().text, continuation);
    EXPECT_EQ(bench.host.commandEdit, continuation);
    // The rest of the run sees the continuation as its command text.
    EXPECT_EQ(run.command, continuation);

    EXPECT_EQ(bench.Drain(), 1);
    EXPECT_EQ(bench.Started(), "AT+I7");
    // A continuation of NEXT does not announce itself.
    EXPECT_EQ(bench.host.output, "");
    // NEXT raises this flag to silence one run-sequence line, and the continuation lowers it
    // again; left up, it would silence a later RUN_SEQ as well.
    EXPECT_FALSE(bench.interpreter.SuppressRunSequenceLine());
}

TEST(ScriptNext, PlusPartSkipsItemsAsAtoiReadsIt)
{
    struct Case {
        const char* text;
        const char* position;
    };
    // A skip counts only when the plus follows the keyword directly: NEXT 3 and JUMP_ON_CONNECTION
    // +2 both stay at 5. Results are kept within 32 bits: the huge positive skip ends at
    // 2147483647 instead of wrapping round, and the huge negative one is read as -2147483648,
    // which with 5 added gives -2147483643.
    const Case cases[] = {
        {"VH##NEXT", "5"},
        {"VH##NEXT+2", "7"},
        {"VH##NEXT+abc", "5"},
        {"VH##NEXT+-9", "-4"},
        {"VH##NEXT 3", "5"},
        {"VH##NEXT+99999999999", "2147483647"},
        {"VH##NEXT+-99999999999", "-2147483643"},
        {"VH##JUMP_ON_CONNECTION", "5"},
        {"VH##JUMP_ON_CONNECTION+2", "7"},
        {"VH##JUMP_ON_CONNECTION +2", "5"},
    };
    LoopBench bench;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text starts from 5, so the expected positions can be read as 5 plus the skip.
        bench.At("test root", 5);
        bench.ClearShown();
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        ASSERT_EQ(bench.host.queue.size(), 1U);
        EXPECT_EQ(bench.host.queue.front().text, std::string("VH##RUN_SEQ \"test root\",") + c.position);
        EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::Script);
        // Still raised, because the continuation that would lower it is queued and has not run.
        EXPECT_TRUE(bench.interpreter.SuppressRunSequenceLine());
    }
}

TEST(ScriptNext, ContinuationKeepsTheControlInterfaceAsItsOrigin)
{
    LoopBench bench;
    bench.At("Y", 0);
    (void)bench.Run("VH##NEXT", SendOrigin::ControlInterface);
    ASSERT_EQ(bench.host.queue.size(), 1U);
    EXPECT_EQ(bench.host.queue.front().origin, SendOrigin::ControlInterface);
}

TEST(ScriptNext, BeforeAnySequenceFindsNoRoot)
{
    LoopBench bench;
    (void)bench.Run("VH##NEXT");
    ASSERT_EQ(bench.host.queue.size(), 1U);
    // With no sequence run yet, the label is empty and the index 0. The continuation is posted all
    // the same, and its lookup fails without a message.
    EXPECT_EQ(bench.host.queue.front().text, "VH##RUN_SEQ \"\",0");
    (void)bench.Drain();
    EXPECT_EQ(bench.Started(), "");
    EXPECT_EQ(bench.host.output, "");
}

TEST(ScriptNext, JumpOnConnectionWithoutAModuleAndItsHelpFormDoNothing)
{
    LoopBench bench;
    (void)bench.Run("VH##RUN_SEQ \"test root\",4");
    bench.ClearShown();
    // A jump that worked would stop the sequence and post a continuation. The empty queue and the
    // sequence still waiting at AT+I4 are therefore the proof that nothing happened.
    bench.host.connected = false;
    for (const char* text :
         {"VH##JUMP_ON_CONNECTION+2", "VH##JUMP_ON_CONNECTION", "VH##JUMP_ON_CONNECTION -H"}) {
        const pemro::SendRun run = bench.Run(text);
        EXPECT_TRUE(run.Handled) << text;
    }
    // Connected again, so that now the help form alone is what keeps the jump from happening.
    bench.host.connected = true;
    (void)bench.Run("VH##JUMP_ON_CONNECTION -H");
    EXPECT_TRUE(bench.host.queue.empty());
    EXPECT_EQ(bench.host.output, "");
    EXPECT_EQ(bench.Started(), "AT+I4");
    EXPECT_FALSE(bench.interpreter.SuppressRunSequenceLine());
}

TEST(ScriptLoops, EndlessLoopRepeatsItsRootUntilStopped)
{
    LoopBench bench;
    const pemro::SendRun run = bench.Run("VH##DO_LOOP X");
    EXPECT_TRUE(run.Handled);
    EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_ACTIVE_STOPWATCH});
    EXPECT_TRUE(bench.host.stopLoopEnabled);
    (void)bench.RunWithSequencer(40);
    // DO_LOOP announces the first pass itself, and the ENDLOOP step inside X announces the later
    // ones. How many passes fit into 40 steps is left open, so only the first four are compared.
    std::string expected = Marked("start iteration: 1/---") + RunSequenceLine("X");
    for (int i = 2; i <= 4; ++i)
        expected += Marked("iteration: " + std::to_string(i) + "/---") + RunSequenceLine("X");
    EXPECT_TRUE(bench.host.output.starts_with(expected)) << bench.host.output;
    EXPECT_GE(bench.variables.CurrentIteration, 4);
    // -1 marks an endless loop. STOP_LOOP replaces it with 1, which makes the pass under way the
    // last one.
    EXPECT_EQ(bench.variables.LoopRemaining, -1);

    // What the sequencer sent last may still wait in the queue: it runs after the stop.
    bench.host.output.clear();
    (void)bench.Run("VH##STOP_LOOP");
    EXPECT_EQ(bench.host.stopLoopPresses, 1);
    EXPECT_EQ(bench.variables.LoopRemaining, 1);
    // The next loop step ends the loop and goes on after it: nothing is left to send.
    EXPECT_LT(bench.RunWithSequencer(1000), 1000);
    EXPECT_EQ(bench.host.output.find("iteration"), std::string::npos);
    EXPECT_FALSE(bench.timer.IsArmed());
}

TEST(ScriptLoops, CountedLoopRunsItsCountThenGoesOnAfterTheStep)
{
    LoopBench bench;
    (void)bench.Run("VH##DO_ITER 3,C");
    // A result below the limit means that the script came to rest by itself and was not cut off.
    EXPECT_LT(bench.RunWithSequencer(1000), 1000);
    const std::vector<std::string> sent = {
        "AT+C0", "VH##ITERATE C,VH##NEXT", "AT+C0",   "VH##ITERATE C,VH##NEXT",
        "AT+C0", "VH##ITERATE C,VH##NEXT", "AT+AFTER"};
    EXPECT_EQ(bench.sequencerHost.sent, sent);
    // DO_ITER counts the first pass, so two of the three ITERATE steps repeat the root and the
    // third goes on. The fourth run-sequence line belongs to that continuation at index 2: the end
    // of a loop announces it even when the follow-up is written as VH##NEXT.
    EXPECT_EQ(bench.host.output, Marked("start iteration: 1/3") + RunSequenceLine("C") +
                                     Marked("iteration: 2/3") + RunSequenceLine("C") +
                                     Marked("iteration: 3/3") + RunSequenceLine("C") + RunSequenceLine("C"));
    EXPECT_EQ(bench.variables.CurrentIteration, 3);
    EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_ACTIVE_STOPWATCH});
}

TEST(ScriptLoops, LoopStartReadsItsCountAndRoot)
{
    struct Case {
        const char* text;
        const char* shownCount;
        std::int32_t remaining;
        const char* started;
    };
    // A count of 0 means endless and is shown as ---, which is what n gives here; junk, which
    // names no variable, ends up the same. Without a root that can be found the loop state is
    // still set, but nothing starts.
    const Case cases[] = {
        {"VH##DO_ITER n,Y", "---", -1, "AT+Y"},
        {"VH##DO_ITER k,Y", "2", 2, "AT+Y"},
        {"VH##DO_ITER junk,Y", "---", -1, "AT+Y"},
        {"VH##DO_ITER  5 , Y ", "5", 5, "AT+Y"},
        {"VH##DO_ITER 2", "2", 2, ""},
        {"VH##DO_ITER 3,nosuch", "3", 3, ""},
        {"VH##DO_LOOP Y", "---", -1, "AT+Y"},
        {"VH##DO_LOOP \"Y\"", "---", -1, "AT+Y"},
        // Any count below zero runs the root once; -1 is not the endless mark.
        {"VH##DO_ITER -1,Y", "-1", 1, "AT+Y"},
        {"VH##DO_ITER -7,Y", "-7", 1, "AT+Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Variables, loop count and a running sequence would carry over into the next case, so
        // each gets a new bench.
        LoopBench bench;
        (void)bench.Run("VH##SET_ITERATION_VARIABLE n 0");
        (void)bench.Run("VH##SET_ITERATION_VARIABLE k 2");
        bench.ClearShown();
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        // Only the beginning is compared, because a run-sequence line follows when the root is
        // found.
        EXPECT_TRUE(bench.host.output.starts_with(Marked(std::string("start iteration: 1/") + c.shownCount)))
            << bench.host.output;
        EXPECT_EQ(bench.variables.LoopRemaining, c.remaining);
        EXPECT_EQ(bench.variables.CurrentIteration, 1);
        EXPECT_EQ(bench.Started(), c.started);
        EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_ACTIVE_STOPWATCH});
        EXPECT_TRUE(bench.host.stopLoopEnabled);
    }
}

TEST(ScriptLoops, MinusOneCountEndsAtTheFirstStep)
{
    LoopBench bench;
    (void)bench.Run("VH##DO_ITER -1,Y");
    bench.ClearShown();
    (void)bench.Run("VH##ITERATE Y");
    EXPECT_EQ(bench.host.output.find("iteration"), std::string::npos);
    ASSERT_EQ(bench.host.queue.size(), 1U);
    // The position is left open; what counts is that a continuation was posted instead of a second
    // pass.
    EXPECT_TRUE(bench.host.queue.front().text.starts_with("VH##RUN_SEQ \"Y\","));
}

TEST(ScriptLoops, EndOfLoopContinuesStartsTheNextRootOrWrapsUp)
{
    struct Case {
        const char* text;
        const char* continuation; // null: none posted
        const char* started;
        bool wrappedUp;
    };
    // No follow-up and VH##NEXT mean the same, with or without quotes and blanks: go on in C by
    // way of the queue. The name of a root starts that root directly, with nothing queued. A name
    // that is not found, such as y for Y, leaves nowhere to go, so the run is wrapped up.
    const Case cases[] = {
        {"VH##ITERATE C", "VH##RUN_SEQ \"C\",2", "", false},
        {"VH##ITERATE C,VH##NEXT", "VH##RUN_SEQ \"C\",2", "", false},
        {"VH##ITERATE C, \"VH##NEXT\" ", "VH##RUN_SEQ \"C\",2", "", false},
        {"VH##ENDLOOP C", "VH##RUN_SEQ \"C\",2", "", false},
        {"VH##ENDLOOP C,Y", nullptr, "AT+Y", false},
        {"VH##ITERATE C,\"Y\"", nullptr, "AT+Y", false},
        {"VH##ITERATE C,nosuch", nullptr, "", true},
        {"VH##ITERATE C,y", nullptr, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LoopBench bench;
        (void)bench.Run("VH##DO_ITER 1,C");
        // 2 is the position right after C has sent its loop step, which sits at index 1.
        bench.At("C", 2);
        bench.ClearShown();
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        if (c.continuation != nullptr) {
            ASSERT_EQ(bench.host.queue.size(), 1U);
            EXPECT_EQ(bench.host.queue.front().text, c.continuation);
        } else {
            EXPECT_TRUE(bench.host.queue.empty());
        }
        // Empty for a posted continuation as well: the loop step has stopped C, and the RUN_SEQ is
        // still in the queue.
        EXPECT_EQ(bench.Started(), c.started);
        EXPECT_EQ(run.EndRun, c.wrappedUp);
        EXPECT_EQ(bench.host.stopLoopEnabled, !c.wrappedUp);
        // Only the wrap-up switches the stopwatch off. When the script goes on in C or in another
        // root, no stopwatch command may be sent, so the time keeps running across the end of the
        // loop.
        if (c.wrappedUp) {
            EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_DEACTIVE_STOPWATCH});
            EXPECT_EQ(bench.host.commandEdit, "");
            EXPECT_EQ(run.command, "");
            EXPECT_EQ(bench.host.focusCalls, 1);
        } else {
            EXPECT_TRUE(bench.host.terminalCommands.empty());
        }
        EXPECT_EQ(bench.host.output.find("iteration"), std::string::npos);
    }
}

TEST(ScriptLoops, RootOfALoopStepIsReadFromTheThirteenthCharacter)
{
    // VH##ENDLOOP takes 11 characters and the twelfth is passed over as the separator, so a tab
    // serves as well as a blank.
    LoopBench bench;
    (void)bench.Run("VH##DO_LOOP X");
    bench.ClearShown();
    (void)bench.Run("VH##ENDLOOP\tX");
    EXPECT_EQ(bench.host.output, Marked("iteration: 2/---") + RunSequenceLine("X"));
    EXPECT_EQ(bench.Started(), "AT+X0");
}

TEST(ScriptLoops, StopLoopWithPlusEndsTheLoopAndGoesOnInTheSequence)
{
    LoopBench bench;
    (void)bench.Run("VH##DO_LOOP X");
    // Set by hand, so that the later check of Looping has something to see cleared.
    bench.sequencer.SetLooping(true);
    bench.timer.AdvanceTo(*bench.timer.Due());
    ASSERT_EQ(bench.sequencerHost.sent.back(), "AT+X0");
    bench.ClearShown();

    // The plain form presses the stop button and leaves the end to the next loop step; with a plus
    // the command ends the loop on the spot. Sending AT+X0 left the position at 1, and the 1 after
    // the plus makes it 2, which skips the ENDLOOP item at index 1.
    const pemro::SendRun run = bench.Run("VH##STOP_LOOP+1");
    EXPECT_TRUE(run.Handled);
    EXPECT_EQ(bench.host.stopLoopPresses, 0);
    EXPECT_FALSE(bench.sequencer.SequenceTimerRunning());
    EXPECT_FALSE(bench.sequencer.Looping());
    EXPECT_FALSE(bench.host.stopLoopEnabled);
    EXPECT_EQ(bench.variables.LoopRemaining, 1);
    EXPECT_EQ(bench.host.terminalCommands, std::vector<int>{ID_VH_DEACTIVE_STOPWATCH});
    ASSERT_EQ(bench.host.queue.size(), 1U);
    EXPECT_EQ(bench.host.queue.front().text, "VH##RUN_SEQ \"X\",2");
    EXPECT_FALSE(bench.interpreter.SuppressRunSequenceLine());
    (void)bench.Drain();
    // Unlike NEXT's, this continuation announces itself.
    EXPECT_EQ(bench.host.output, RunSequenceLine("X"));
}

TEST(ScriptLoops, WokOptionIsSwitchedOnlyWhenItIsTheOtherWay)
{
    struct Case {
        bool on;
        const char* text;
        bool posted;
    };
    // Both commands post the same tree command, so the present state of the option has to decide:
    // it is posted only when the option differs from what the text asks for.
    const Case cases[] = {
        {false, "VH##CHECK_WOK_RUN_SEQ", true},
        {true, "VH##CHECK_WOK_RUN_SEQ", false},
        {true, "VH##UNCHECK_WOK_RUN_SEQ", true},
        {false, "VH##UNCHECK_WOK_RUN_SEQ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.treeHost.wok = c.on;
        const pemro::SendRun run = bench.Run(c.text);
        // The text goes on as plain text.
        EXPECT_FALSE(run.Handled);
        EXPECT_EQ(bench.host.treeCommands, c.posted
                                               ? std::vector<int>{pemro::tree_ids::ID_TREE_CHECK_WOK_RUN_SEQ}
                                               : std::vector<int>{});
    }
}

// Every continuation is posted and run after the run that posted it: a long chain keeps the stack flat.
TEST(ScriptLoops, HundredThousandChainedContinuationsKeepTheStackFlat)
{
    constexpr int kContinuations = 100000;
    LoopBench bench;
    // The two bounds start at opposite extremes, so the first frame recorded sets both.
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    // Takes the place of the timer's target: each step notes the address of its own stack frame,
    // then hands the generation on to the sequencer. If continuations ran inside one another,
    // later steps would sit ever deeper and the distance between the bounds would grow with the
    // count.
    bench.timer.SetTarget([&](std::uint64_t generation) {
        const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        low = std::min(low, frame);
        high = std::max(high, frame);
        bench.sequencer.OnTimer(generation);
    });
    (void)bench.Run("VH##RUN_SEQ chain");
    bench.host.output.clear();
    // Per continuation: the sequencer's step, the NEXT or JUMP_ON_CONNECTION run, the run of its
    // continuation.
    EXPECT_EQ(bench.RunWithSequencer(3 * kContinuations), 3 * kContinuations);
    ASSERT_EQ(bench.sequencerHost.sent.size(), static_cast<std::size_t>(kContinuations));
    EXPECT_EQ(bench.sequencerHost.sent.front(), "VH##NEXT");
    EXPECT_EQ(bench.sequencerHost.sent.back(), "VH##JUMP_ON_CONNECTION+-2");
    // 64 KiB spread over 100,000 continuations is less than one byte each, so even a tiny frame
    // left on the stack per continuation would break this limit.
    EXPECT_LT(high - low, 64U * 1024U);
    // Each continuation of NEXT keeps quiet.
    EXPECT_EQ(bench.host.output, "");
    // The count is even, so the last continuation is the one posted by the second item, and it
    // leads back to index 0.
    EXPECT_EQ(bench.Started(), "VH##NEXT");
}

TEST(ScriptLoops, BadArgumentsNeverCrashOrHang)
{
    const char* const keywords[] = {"VH##RUN_SEQ",   "VH##STOP_SEQ", "VH##NEXT",    "VH##JUMP_ON_CONNECTION",
                                    "VH##STOP_LOOP", "VH##DO_LOOP",  "VH##ENDLOOP", "VH##ITERATE",
                                    "VH##DO_ITER"};
    LoopBench bench;
    for (const char* keyword : keywords) {
        for (const std::string& argument : testsupport::BadScriptArguments()) {
            // The empty gap joins the argument to the keyword, and the text must still be handled.
            for (const char* gap : {"", " "}) {
                const std::string text = keyword + std::string(gap) + argument;
                const pemro::SendRun run = bench.Run(text);
                EXPECT_TRUE(run.Handled) << keyword;
                (void)bench.RunWithSequencer(50);
                // Only the records are cleared. A loop or sequence started by one text runs on
                // into the next, so the commands also meet leftover state, while the cap of 50
                // steps keeps an endless loop from holding up the test.
                bench.ClearShown();
            }
        }
    }
    // These two let their text go on as plain text, so Handled is not checked; getting through
    // every argument is the whole test.
    for (const char* keyword : {"VH##CHECK_WOK_RUN_SEQ", "VH##UNCHECK_WOK_RUN_SEQ"})
        for (const std::string& argument : testsupport::BadScriptArguments())
            (void)bench.Run(keyword + argument);
}

} // namespace
