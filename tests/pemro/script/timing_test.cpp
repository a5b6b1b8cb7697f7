// The MyT period, the character delay, comments and the screen commands as a script drives them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pemro/script/helptexts.h"
#include "support/scripthost.h"

namespace {

using pemro::kNoItem;
using pemro::TreeItem;
using pemro::script::kCharDelayNotIntegerText;
using pemro::script::kCharDelayRangeText;
using pemro::script::ViewBox;
using testsupport::ScriptBench;

// The number is read up to the first character that does not fit, so 12ms gives 12 and the unit
// has no effect. Text that starts with no number counts as 0 and is raised to the shortest period,
// whereas a command with no argument leaves the bench's starting period of 2500.
TEST(ScriptMyT, SetStoresTheNumberAndShowPrintsIt)
{
    struct Case {
        std::string text;
        std::int32_t myT;
    };
    // In the NUL case the literal is split because an octal escape takes up to three digits:
    // written together, the NUL and the two zeros would be one character. The length 16 keeps the
    // bytes after the NUL, which must not turn the 4 into 400.
    const std::vector<Case> cases = {
        {"VH##SET_MYT 4000", 4000},
        {"VH##SET_MYT   +7  ", 7},
        {"VH##SET_MYT 12ms", 12},
        {"VH##SET_MYT 99999999999", INT_MAX},
        // Nothing to read: the period stays.
        {"VH##SET_MYT", 2500},
        {"VH##SET_MYT    ", 2500},
        // A period of 0 or less is the shortest one instead.
        {"VH##SET_MYT 0", pemro::script::kMinMyTMs},
        {"VH##SET_MYT -5", pemro::script::kMinMyTMs},
        {"VH##SET_MYT -99999999999", pemro::script::kMinMyTMs},
        {"VH##SET_MYT abc", pemro::script::kMinMyTMs},
        {"VH##SET_MYT \"300\"", pemro::script::kMinMyTMs},
        {"VH##SET_MYT \xB5", pemro::script::kMinMyTMs},
        {std::string("VH##SET_MYT 4\0"
                     "00",
                     16),
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new bench per case, so that the rows expecting 2500 are not affected by a period set
        // earlier.
        ScriptBench bench;
        const pemro::SendRun set = bench.Run(c.text);
        EXPECT_TRUE(set.Handled);
        EXPECT_TRUE(bench.host.warnings.empty());
        EXPECT_EQ(bench.sequencer.Values().myT, c.myT);
        EXPECT_EQ(bench.host.output, c.text + "\r\n");

        // Drops the echo of the set command, so the next comparison sees the show command's echo
        // and answer alone.
        bench.host.output.clear();
        EXPECT_TRUE(bench.Run("VH##SHOW_MYT").Handled);
        EXPECT_EQ(bench.host.output, "VH##SHOW_MYT\r\nCurrent myT: " + std::to_string(c.myT) + "\r\n");
    }
}

// Runs a sequence on the bench's simulated clock to show why the period has a lower limit: the
// "[myT]" pause must be a real timer wait, after which the next item is sent.
TEST(ScriptMyT, APeriodOfZeroOrLessStillPausesTheSequence)
{
    for (const char* text : {"VH##SET_MYT 0", "VH##SET_MYT -5"}) {
        SCOPED_TRACE(text);
        ScriptBench bench;
        bench.Load("<B>Seq\r\n\t;AT [myT]\r\n\t;ATI\r\n");
        (void)bench.Run(text);

        ASSERT_TRUE(bench.StartRoot("Seq"));
        ASSERT_TRUE(bench.timer.RunUntilIdle());

        // The item after the "[myT]" pause is sent rather than the sequence ending there.
        EXPECT_EQ(bench.sequencerHost.sent, (std::vector<std::string>{"AT", "ATI"}));
        // The time passed is exactly one shortest period for the mark plus one step pause. A
        // longer time would mean that the old period was still used.
        EXPECT_EQ(bench.timer.Now(), pemro::script::kMinMyTMs + pemro::Sequencer::kStepPauseMs);
    }
}

// Stricter than the myT command: all the text after the keyword, apart from surrounding blanks,
// must be one integer. 12ms is refused here though it sets a myT of 12. An integer outside 0 to
// 1000 gets the range warning, even one too large for an int, and a refused value leaves the old
// delay of 20 in place.
TEST(ScriptCharDelay, SetChecksTheNumberAndAppliesItAtOnce)
{
    struct Case {
        std::string text;
        std::string warning; // empty: none
        std::string delay;   // the edit's text and the delay in force afterwards
    };
    const std::string notInteger(kCharDelayNotIntegerText);
    const std::string range(kCharDelayRangeText);
    const std::vector<Case> cases = {
        {"VH##SET_CHAR_DELAY 1000", "", "1000"},
        {"VH##SET_CHAR_DELAY 0", "", "0"},
        {"VH##SET_CHAR_DELAY   +05  ", "", "5"},
        {"VH##SET_CHAR_DELAY", "", "20"},
        {"VH##SET_CHAR_DELAY     ", "", "20"},
        {"VH##SET_CHAR_DELAY 1001", range, "20"},
        {"VH##SET_CHAR_DELAY -1", range, "20"},
        {"VH##SET_CHAR_DELAY 99999999999999999999", range, "20"},
        {"VH##SET_CHAR_DELAY 12ms", notInteger, "20"},
        {"VH##SET_CHAR_DELAY 1 2", notInteger, "20"},
        {"VH##SET_CHAR_DELAY -", notInteger, "20"},
        {"VH##SET_CHAR_DELAY +-3", notInteger, "20"},
        {"VH##SET_CHAR_DELAY \"5\"", notInteger, "20"},
        {"VH##SET_CHAR_DELAY \xB5", notInteger, "20"},
        {std::string("VH##SET_CHAR_DELAY 5\0"
                     "0",
                     21),
         notInteger, "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        // The edit's text and the delay in force are separate values on the host. Both start at
        // 20, so a command that changes one without the other is noticed; +05 must reach both as
        // 5.
        bench.host.charDelayText = "20";
        bench.host.charDelayInForce = "20";
        const pemro::SendRun run = bench.Run(c.text);
        EXPECT_TRUE(run.Handled);
        EXPECT_EQ(bench.host.output, c.text + "\r\n");
        // Compares the whole list, so a second warning for the same mistake fails as well.
        EXPECT_EQ(bench.host.warnings,
                  c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        EXPECT_EQ(bench.host.charDelayText, c.delay);
        EXPECT_EQ(bench.host.charDelayInForce, c.delay);

        bench.host.output.clear();
        EXPECT_TRUE(bench.Run("VH##GET_CHAR_DELAY").Handled);
        EXPECT_EQ(bench.host.output, "VH##GET_CHAR_DELAY\r\nCurrent Char Delay: " + c.delay + "\r\n");
    }
}

// The help form is caught before the argument is read. Otherwise "-H" would count as 0 for the myT
// command and set the shortest period, and the delay command would warn that it is no integer.
TEST(ScriptTimingCommands, HelpFormsChangeNothing)
{
    struct Case {
        const char* text;
        std::string output;
    };
    // The short clear keyword prints the help stored under the long one. An empty output also
    // means that the command itself is not echoed.
    const Case cases[] = {
        // No help text; the "-H" is not read as a delay either.
        {"VH##SET_CHAR_DELAY -H", ""},
        {"VH##GET_CHAR_DELAY -H", ""},
        {"VH##SET_MYT -H", *pemro::script::HelpText("VH##SET_MYT", true)},
        {"VH##CLEAR_SCREEN -H", *pemro::script::HelpText("VH##CLEAR_OUTPUT_SCREEN", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        bench.host.charDelayText = "20";
        (void)bench.Run(c.text);
        EXPECT_EQ(bench.host.output, c.output);
        EXPECT_TRUE(bench.host.warnings.empty());
        EXPECT_EQ(bench.host.charDelayText, "20");
        EXPECT_EQ(bench.host.viewClears, 0);
        EXPECT_EQ(bench.sequencer.Values().myT, 2500);
    }
}

// A comment is printed but not claimed: the outcome is NotMine and the command text stays as it
// was, so the caller continues with the run. The keyword and the one blank after it are left out
// of the print, and a bare keyword prints an empty line.
TEST(ScriptComment, PrintsTheTextAsACommentAndLeavesTheRunUnclaimed)
{
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"VH##COMMENT step 2: attach", "step 2: attach\r\n"},
        {"VH##COMMENT", "\r\n"},
        {"VH##COMMENT \xB5 \"quoted\"", "\xB5 \"quoted\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        pemro::SendRun run;
        run.command = c.text;
        // Calls the interpreter directly, because the outcome of the keyword step is what is
        // checked here.
        EXPECT_EQ(bench.interpreter.RunKeywords(run), pemro::KeywordOutcome::NotMine);
        EXPECT_TRUE(bench.host.commentFlag);
        EXPECT_EQ(bench.host.output, c.printed);
        EXPECT_EQ(run.command, c.text);
    }
}

TEST(ScriptScreen, InitForClientTurnsOffTheStampsAndTheHexViewAndClears)
{
    ScriptBench bench;
    // Turns all boxes on first, so a box that the command switches off can be told from one it
    // does not touch.
    bench.host.boxes.fill(true);
    EXPECT_TRUE(bench.Run("VH##INIT_FOR_KVCLIENT").Handled);
    // Each handler runs, in this order; Local Echo and hex input are left alone.
    EXPECT_EQ(bench.host.boxHandlers,
              (std::vector<std::pair<ViewBox, bool>>{
                  {ViewBox::HexView, false}, {ViewBox::TimeStamp, false}, {ViewBox::LocEchoTs, false}}));
    EXPECT_TRUE(bench.host.ViewBoxChecked(ViewBox::LocalEcho));
    EXPECT_TRUE(bench.host.ViewBoxChecked(ViewBox::TextVsHex));
    EXPECT_EQ(bench.host.viewClears, 1);
    EXPECT_EQ(bench.host.output, "");
}

// Clearing acts on the view at once, while the stopwatch commands go to the terminal as command
// ids. Checking both counters in each row shows that neither kind triggers the other, and none of
// them is echoed.
TEST(ScriptScreen, ClearingAndTheStopwatchArePostedOrDoneOnce)
{
    struct Case {
        const char* text;
        int clears;
        std::vector<int> posted;
    };
    const Case cases[] = {
        {"VH##CLEAR_SCREEN", 1, {}},
        {"VH##CLEAR_OUTPUT_SCREEN", 1, {}},
        {"VH##ACTIVE_STOPWATCH", 0, {pemro::script::ID_VH_ACTIVE_STOPWATCH}},
        {"VH##DEACTIVE_STOPWATCH", 0, {pemro::script::ID_VH_DEACTIVE_STOPWATCH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBench bench;
        EXPECT_TRUE(bench.Run(c.text).Handled);
        EXPECT_EQ(bench.host.viewClears, c.clears);
        EXPECT_EQ(bench.host.terminalCommands, c.posted);
        EXPECT_EQ(bench.host.output, "");
    }
}

} // namespace
