/*
 * Drives the stopwatch commands through a fake host and compares the printed lines, timers, posts
 * and actions. A plain start or stop prints at once. A stopwatch wait first remembers its command
 * and sets a timer; the timer starts the stopwatch and posts a second command, which turns the
 * remembered text into a VH##IIF action. The fake host only records timers and posts, so a test
 * must fire the timer and then post the second command itself, in that order. The plain
 * wait-for-string command is rewritten in one step, from its own line or from tree items.
 */
#include "pemro/scriptwait/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "pemro/script/keywords.h"
#include "pemro/terminal/timers.h"
#include "support/waitbench.h"

namespace {

using namespace pemro::scriptwait;
using namespace pemro::script;
using pemro::SendOrigin;
using Action = testsupport::FakeWaitHost::Action;

const std::string M(kRemarkMarker);

// The 60LL makes the whole sum 64-bit. The fixture's start, 10:20:30.400, comes out as 37230400.
constexpr std::int64_t ClockMs(int h, int m, int s, int ms)
{
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// Fills only the millisecond count and leaves the time-of-day fields at their defaults. That is
// enough for differences, but such a value must not be printed as a time of day.
ClockTime At(std::int64_t ms)
{
    ClockTime t;
    t.msSinceEpoch = ms;
    return t;
}

// Every test gets a new bench whose clock reads 10:20:30.400, the base of all times expected
// below. The host reference is declared after the bench because it binds to a member of it.
class Stopwatch : public ::testing::Test {
protected:
    Stopwatch() { host.utcBaseMs = ClockMs(10, 20, 30, 400); }

    void Advance(int ms) { host.manual.Advance(std::chrono::milliseconds(ms)); }
    // Empties the buffer as it reads, so each expectation sees only what was written since the
    // previous call.
    std::string TakeOutput() { return std::exchange(host.output, {}); }
    // The terminal's side of a one-shot timer: killed, then handed over.
    void Fire(int timer)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then runs on.
        ASSERT_TRUE(host.timers.contains(timer)) << timer;
        host.KillTerminalTimer(timer);
        ASSERT_TRUE(bench.waits.OnTimer(timer));
    }

    testsupport::WaitBench bench;
    testsupport::FakeWaitHost& host = bench.host;
};

TEST(StopwatchTime, ElapsedDropsWholeDaysAndNeverRunsBackwards)
{
    // Differences are taken modulo 24 hours: 25 h and 1 ms leaves 01:00:00.001. A negative
    // difference gives zero and does not wrap round to nearly a day.
    const struct {
        std::int64_t later, earlier;
        const char* text;
    } cases[] = {
        {ClockMs(10, 0, 1, 500), ClockMs(10, 0, 0, 0), "00:00:01.500"},
        {ClockMs(0, 0, 0, 200), ClockMs(0, 0, 0, 0) - 300, "00:00:00.500"}, // across midnight
        {ClockMs(23, 59, 59, 999), 0, "23:59:59.999"},
        {ClockMs(24, 0, 0, 0), 0, "00:00:00.000"},
        {ClockMs(25, 0, 0, 1), 0, "01:00:00.001"},
        {ClockMs(10, 0, 0, 0), ClockMs(10, 0, 0, 1), "00:00:00.000"}, // clock set back
    };
    for (const auto& c : cases) {
        const ClockTime elapsed = ElapsedBetween(At(c.later), At(c.earlier));
        EXPECT_EQ(FormatStopwatchTime(elapsed), c.text) << c.later << " - " << c.earlier;
    }
    // The text comes from the time-of-day fields, each padded with zeros; the millisecond count is
    // 0 here and has no effect.
    EXPECT_EQ(FormatStopwatchTime(ClockTime{9, 5, 7, 3, 0}), "09:05:07.003");
}

TEST(StopwatchTime, InnerLinesOnlyInAnInnerMode)
{
    // With both mode flags off, the calls must neither print nor store: innerStart keeps its 5 and
    // innerStop stays at its default.
    StopwatchState off;
    off.innerStart = At(5);
    EXPECT_EQ(InnerStartLine(off, At(100)), "");
    EXPECT_EQ(InnerStopLines(off, At(200)), "");
    EXPECT_EQ(off.innerStart, At(5));
    EXPECT_EQ(off.innerStop, ClockTime{});

    for (const bool okMode : {true, false}) {
        StopwatchState state;
        (okMode ? state.innerOk : state.innerString) = true;
        // Both forms of the time are needed: the fields give the printed clock time, the
        // millisecond counts give the elapsed 28802000 - 28800250 = 1750.
        ClockTime start{8, 0, 0, 250, ClockMs(8, 0, 0, 250)};
        ClockTime stop{8, 0, 2, 0, ClockMs(8, 0, 2, 0)};
        EXPECT_EQ(InnerStartLine(state, start), M + "(inner) Stopwatch Activated at: 08:00:00.250\r\n");
        EXPECT_EQ(InnerStopLines(state, stop), M + "(inner) Stopwatch Deactivated at: 08:00:02.000\r\n" + M +
                                                   "(inner) Final Elapsed Time: 00:00:01.750\r\n");
        EXPECT_EQ(state.innerElapsedMs, 1750);
        EXPECT_EQ(state.innerStop, stop);
    }
}

TEST_F(Stopwatch, ActivateAndDeactivateTwiceEach)
{
    bench.Post(ID_VH_ACTIVE_STOPWATCH, "VH##ACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(), M + "Stopwatch Activated at: 10:20:30.400\r\n");
    EXPECT_EQ(host.cursor, 1);

    Advance(1500);
    // A second start only reports and keeps the first start time, which is why the stop below
    // gives 1500 + 2000 = 3500 ms.
    bench.Post(ID_VH_ACTIVE_STOPWATCH, "VH##ACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(), M + "Stopwatch Already Activated. Current time: 10:20:31.900\r\n" + M +
                                "Partial Elapsed Time: 00:00:01.500\r\n");
    EXPECT_EQ(host.cursor, 1) << "a second start must not stack the wait cursor";

    Advance(2000);
    bench.Post(ID_VH_DEACTIVE_STOPWATCH, "VH##DEACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(),
              M + "Stopwatch Deactivated at: 10:20:33.900\r\n" + M + "Final Elapsed Time: 00:00:03.500\r\n");
    EXPECT_EQ(bench.waits.Stopwatch().elapsedMs, 3500);
    EXPECT_EQ(host.cursor, 0);

    // A stop with nothing running must leave the cursor count at 0; one more decrement would take
    // it to -1 and unbalance the next run.
    bench.Post(ID_VH_DEACTIVE_STOPWATCH, "VH##DEACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(), M + "NO Active Stopwatch\r\n");
    EXPECT_EQ(host.cursor, 0);

    // A new run measures from its own start.
    Advance(60000);
    bench.Post(ID_VH_ACTIVE_STOPWATCH, "VH##ACTIVE_STOPWATCH");
    Advance(250);
    bench.Post(ID_VH_DEACTIVE_STOPWATCH, "VH##DEACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(), M + "Stopwatch Activated at: 10:21:33.900\r\n" + M +
                                "Stopwatch Deactivated at: 10:21:34.150\r\n" + M +
                                "Final Elapsed Time: 00:00:00.250\r\n");
    EXPECT_EQ(host.cursor, 0);
}

TEST_F(Stopwatch, WaitForOkRunsAsAnAlwaysTrueIif)
{
    // The first field goes out at once, without its quotes. The time-out and the action are only
    // remembered until the rewrite.
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_OK,
               "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK \"AT+CSQ\"~5s~\"VH##NEXT\"", SendOrigin::Sequence);
    EXPECT_EQ(TakeOutput(), "AT+CSQ");
    EXPECT_EQ(host.timers.at(pemro::IDT_STOPWATCH_WAIT_OK), pemro::kStopwatchWaitOkMs);
    EXPECT_TRUE(bench.waits.Stopwatch().innerOk);
    EXPECT_EQ(bench.waits.Stopwatch().pendingKeyword, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK");

    Fire(pemro::IDT_STOPWATCH_WAIT_OK);
    EXPECT_EQ(TakeOutput(), "") << "in an inner mode the stopwatch starts silently";
    EXPECT_TRUE(bench.waits.Stopwatch().active);
    // The post is only recorded here, so the test delivers the command itself below.
    EXPECT_EQ(host.posted, std::vector<int>{ID_VH_IIF_TRUE});

    // Whatever the interpreter ran meanwhile, the rewrite reads the stopwatch command's own fields.
    bench.Post(ID_VH_IIF_TRUE, "AT+CGMI");
    ASSERT_EQ(host.actions.size(), 1u);
    // The missing prefix, the count 0 and "(TRUE)" make the condition hold for any answer.
    // "VH##NEXT" takes the found slot, and the absent fourth field leaves the last slot as "". The
    // origin is that of the first command, not of the post that triggered the rewrite.
    EXPECT_EQ(host.actions[0],
              (Action{"VH##IIF \"AT+CSQ\"~5s~\"\"~0~\"(TRUE)\"~\"VH##NEXT\"~\"at\"~\"\"~\"\"",
                      SendOrigin::Sequence}));
    EXPECT_EQ(bench.waits.Stopwatch().pendingKeyword, "");
    EXPECT_EQ(host.holdsSeen, (std::vector<std::string>{"a script wait"}));
    EXPECT_EQ(TakeOutput(), "");

    // The inner mode ends silently with the stopwatch.
    bench.Post(ID_VH_DEACTIVE_STOPWATCH, "VH##DEACTIVE_STOPWATCH");
    EXPECT_EQ(TakeOutput(), "");
    EXPECT_FALSE(bench.waits.Stopwatch().innerOk);
    EXPECT_EQ(host.cursor, 0);
}

TEST_F(Stopwatch, WaitForStringRunsAsAnAlwaysTrueIif)
{
    // In this layout the time-out is the third field, one place later than in the wait for OK. The
    // last action has a quote at its end only, and that is removed too.
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_STRING,
               "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING \"ATI\"~\"TROX\"~2s~\"VH##NEXT\"~VH##STOP\"");
    EXPECT_EQ(TakeOutput(), "Command:ATI\r\nString:TROX\r\n");
    EXPECT_EQ(host.timers.at(pemro::IDT_STOPWATCH_WAIT_STRING), pemro::kStopwatchWaitStringMs);
    EXPECT_TRUE(bench.waits.Stopwatch().innerString);

    Fire(pemro::IDT_STOPWATCH_WAIT_STRING);
    EXPECT_EQ(host.posted, std::vector<int>{ID_VH_WAIT_4_STRING});
    bench.Post(ID_VH_WAIT_4_STRING, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING");
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0],
              (Action{"VH##IIF \"ATI\"~2s~\"\"~0~\"(TRUE)\"~\"VH##NEXT\"~\"at\"~\"\"~\"VH##STOP\"",
                      SendOrigin::Script}));
    EXPECT_EQ(bench.waits.Stopwatch().pendingKeyword, "");

    // Consumed: a second arrival has nothing pending and reads the interpreter's text instead.
    bench.Post(ID_VH_WAIT_4_STRING, "01234567890123456789AT+X~S~1s~A");
    ASSERT_EQ(host.actions.size(), 2u);
    EXPECT_EQ(host.actions[1].text, "VH##IIF \"AT+X\"~1s~\"\"~0~\"(TRUE)\"~\"A\"~\"at\"~\"\"~\"\"");
}

TEST_F(Stopwatch, TimerOfARunningStopwatchReportsThePartialTime)
{
    bench.Post(ID_VH_ACTIVE_STOPWATCH, "VH##ACTIVE_STOPWATCH");
    Advance(700);
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_OK, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK AT~1s~X");
    Advance(2);
    // Drops the activation line and the written command, so that only the timer's report is
    // compared.
    TakeOutput();
    // The stopwatch has run since 10:20:30.400, so the timer acts like a second start: 700 + 2 ms
    // are reported, the start time stays and the cursor is not raised again.
    Fire(pemro::IDT_STOPWATCH_WAIT_OK);
    EXPECT_EQ(TakeOutput(), M + "Stopwatch Already Activated. Current time: 10:20:31.102\r\n" + M +
                                "Partial Elapsed Time: 00:00:00.702\r\n");
    EXPECT_EQ(host.cursor, 1);
}

TEST_F(Stopwatch, NewerStopwatchWaitReplacesAPendingOne)
{
    // Only one stopwatch wait can be pending: the second command kills the first one's timer and
    // takes over the remembered text.
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_OK, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK AT+A~1s~OK_A");
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_STRING,
               "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING AT+B~B~2s~FOUND_B");
    EXPECT_FALSE(host.timers.contains(pemro::IDT_STOPWATCH_WAIT_OK));
    EXPECT_TRUE(host.timers.contains(pemro::IDT_STOPWATCH_WAIT_STRING));

    // The older one's post, already queued, must not rewrite the newer text with the older layout.
    bench.Post(ID_VH_IIF_TRUE, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING AT+B~B~2s~FOUND_B");
    EXPECT_TRUE(host.actions.empty());

    Fire(pemro::IDT_STOPWATCH_WAIT_STRING);
    bench.Post(ID_VH_WAIT_4_STRING, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_STRING AT+B~B~2s~FOUND_B");
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0].text, "VH##IIF \"AT+B\"~2s~\"\"~0~\"(TRUE)\"~\"FOUND_B\"~\"at\"~\"\"~\"\"");
}

TEST_F(Stopwatch, NoRewriteWithoutALinkAndTheCommandStaysPending)
{
    const std::string text = "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK AT~1s~NEXT~LATE";
    bench.Post(ID_VH_STOPWATCH_WAIT_FOR_OK, text);
    EXPECT_EQ(TakeOutput(), "AT") << "the fields are written even without a link";
    Fire(pemro::IDT_STOPWATCH_WAIT_OK);

    // The connection is checked before the module is held, and the channel only after that. This
    // is why the first attempt leaves no hold and the second leaves one.
    host.connected = false;
    bench.Post(ID_VH_IIF_TRUE, text);
    EXPECT_TRUE(host.holdsSeen.empty()) << "not connected: the module is not even held";

    host.connected = true;
    host.channelPresent = false;
    bench.Post(ID_VH_IIF_TRUE, text);
    EXPECT_EQ(host.holdsSeen, (std::vector<std::string>{"a script wait"}));

    // The one-line command needs the channel as well. Its failure must not touch the remembered
    // stopwatch command, which the last post still uses.
    bench.Post(ID_VH_WAIT_FOR_STRING, "VH##WAIT_FOR_STRING AT~1s~\"\"~0~\"\"~A~B");
    EXPECT_TRUE(host.actions.empty());
    EXPECT_EQ(TakeOutput(), "");
    EXPECT_EQ(bench.waits.Stopwatch().pendingKeyword, "VH##ACTIVE__STOPWATCH__AND_WAIT_FOR_OK");

    host.channelPresent = true;
    bench.Post(ID_VH_IIF_TRUE, text);
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0].text, "VH##IIF \"AT\"~1s~\"\"~0~\"(TRUE)\"~\"NEXT\"~\"at\"~\"\"~\"LATE\"");
}

TEST_F(Stopwatch, WaitForStringOneLineRewrite)
{
    // Field order is command, time-out, prefix, count, condition, found, not found, error,
    // time-out action. The count goes on without quotes, so a missing one leaves "~~", while other
    // missing fields become "". The error action loses all its end quotes: ""ERR"" becomes ERR
    // before it is quoted again.
    const struct {
        const char* command;
        const char* iif;
    } cases[] = {
        {"VH##WAIT_FOR_STRING "
         "\"AT+CGMR\"~3s~\"+CGMR:\"~\"1\"~\"(=1.0)\"~\"VH##A\"~\"VH##B\"~\"\"ERR\"\"~\"TO\"",
         "VH##IIF \"AT+CGMR\"~3s~\"+CGMR:\"~1~\"(=1.0)\"~\"VH##A\"~\"VH##B\"~\"ERR\"~\"TO\""},
        // Prefix and Condition may be written empty; the time-out is passed as written.
        {"VH##WAIT_FOR_STRING AT~\"2s\"~\"\"~0~\"\"~FOUND~MISSING",
         "VH##IIF \"AT\"~\"2s\"~\"\"~0~\"\"~\"FOUND\"~\"MISSING\"~\"\"~\"\""},
        // Adjacent separators make no empty field: the rest moves one place to the left.
        {"VH##WAIT_FOR_STRING AT~~1s~P~1~C~F~N", "VH##IIF \"AT\"~1s~\"P\"~1~\"C\"~\"F\"~\"N\"~\"\"~\"\""},
        {"VH##WAIT_FOR_STRING AT~1s", "VH##IIF \"AT\"~1s~\"\"~~\"\"~\"\"~\"\"~\"\"~\"\""},
        // A "\"AT" with a quote at one end only is sent as written.
        {"VH##WAIT_FOR_STRING \"AT~1s~~~P~2~C~F~N~E~T",
         "VH##IIF \"\"AT\"~1s~\"P\"~2~\"C\"~\"F\"~\"N\"~\"E\"~\"T\""},
    };
    for (const auto& c : cases) {
        // The host adds to its list, so it must be emptied for the count of one to hold in each
        // case.
        host.actions.clear();
        bench.Post(ID_VH_WAIT_FOR_STRING, c.command);
        ASSERT_EQ(host.actions.size(), 1u) << c.command;
        EXPECT_EQ(host.actions[0], (Action{c.iif, SendOrigin::Script})) << c.command;
    }
    EXPECT_EQ(host.output, "") << "a rewrite writes nothing";
}

TEST_F(Stopwatch, WaitForStringMultiLineRewrite)
{
    // Labels must match exactly, case included: "OnTimeout:" in the second case does not fill the
    // "OnTIMEOUT:" slot. An empty Prefix or Condition does not end the reading. Values are not
    // trimmed, so "+CSQ: " keeps its blank.
    const struct {
        std::vector<const char*> items;
        const char* iif;
    } cases[] = {
        {{"ATCommand:\"AT+CSQ\"", "Timeout:5s", "Prefix:+CSQ: ", "HowManyValues:2", "Condition:\"(>10)\"",
          "OnStringFound:VH##A", "OnStringNotFound:\"VH##B\"", "OnERROR:\"E\"", "OnTIMEOUT:T"},
         // OnERROR and OnTIMEOUT go on as written: IF strips them itself.
         "VH##IIF \"AT+CSQ\"~5s~\"+CSQ: \"~2~\"(>10)\"~\"VH##A\"~\"VH##B\"~\"\"E\"\"~\"T\""},
        {{"ATCommand:AT", "Timeout:1s", "Prefix:", "HowManyValues:0", "Condition:", "OnStringFound:F",
          "OnStringNotFound:N", "OnERROR:E", "OnTimeout:T"},
         "VH##IIF \"AT\"~1s~\"\"~0~\"\"~\"F\"~\"N\"~\"E\"~\"\""},
        // An empty HowManyValues ends the reading although items follow.
        {{"ATCommand:AT", "Timeout:1s", "Prefix:P", "HowManyValues:", "Condition:C", "OnStringFound:F",
          "OnStringNotFound:N"},
         "VH##IIF \"AT\"~1s~\"P\"~~\"\"~\"\"~\"\"~\"\"~\"\""},
    };
    for (const auto& c : cases) {
        // The tree outlives each case, so the old items are deleted first; FirstRoot is asked
        // again after every deletion.
        pemro::CommandTree& tree = host.tree;
        while (tree.FirstRoot() != pemro::kNoItem)
            tree.DeleteItem(tree.FirstRoot());
        const pemro::TreeItem root = tree.InsertItem("Root");
        const pemro::TreeItem keyword = tree.InsertItem("VH##WAIT_4_STRING", root);
        for (const char* item : c.items)
            tree.InsertItem(item, root);
        // The posted text is only the keyword. The fields come from the items after the selected
        // one, so the selection has to be made before the post.
        tree.SelectItem(keyword);

        host.actions.clear();
        bench.Post(ID_VH_WAIT_FOR_STRING, "VH##WAIT_4_STRING", SendOrigin::ControlInterface);
        ASSERT_EQ(host.actions.size(), 1u) << c.items[0];
        EXPECT_EQ(host.actions[0], (Action{c.iif, SendOrigin::ControlInterface})) << c.iif;
    }
}

} // namespace
