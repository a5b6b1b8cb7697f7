// IF/IIF and GET_RESULT_VALUES against a scripted module in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hoz/channel/channel.h"
#include "pemro/script/keywords.h"
#include "support/wait.h"
#include "support/waitbench.h"

namespace {

using namespace pemro::scriptwait;
using pemro::script::ID_VH_GET_RESULT_VALUES;
using pemro::script::ID_VH_IF_THEN_ELSE;
using pemro::script::ID_VH_WAIT_FOR_STRING;
using testsupport::FakeWaitHost;
using testsupport::WaitBench;
using Action = FakeWaitHost::Action;

// Held as a std::string so the expected texts below can be built with +, which two string literals
// do not allow.
const std::string kMarker(kRemarkMarker);
// Starts the expected output of an ordinary IF, even one whose fields are refused. The rewritten
// wait-for-string call further down is the exception and prints no such remark.
const std::string kCalling = kMarker + "Calling IF-THEN-ELSE control structure\r\n";
// Echo, result line and final code. With the prefix "+CSQ: " cut off, V1 is 18 and V2 is 99, the
// numbers the conditions below are written against.
const std::string kCsqReply = "AT+CSQ\r\r\n+CSQ: 18,99\r\n\r\nOK\r\n";

// Every way out of an exchange lets the module go (the receive thread reads again) and leaves the cursor as
// it was.
void ExpectReleased(const FakeWaitHost& host)
{
    // The whole list is compared, so a second hold on the same bench would fail here. Call this
    // helper after the first exchange of a bench, not after later ones.
    EXPECT_EQ(host.holdsSeen, (std::vector<std::string>{"a script wait"}));
    EXPECT_EQ(host.cursor, 0);
    EXPECT_EQ(host.holds.HeldBy(), "");
}

// Runs one command line with a changing condition and answer, and checks the printed text together
// with the action that was run. The two are separate results: an error prints no verdict but still
// has its own action.
TEST(IfThenElse, OutcomesWithTheirTextsAndActions)
{
    // Fields in order: command, time-out, prefix, number of values, condition, OnTRUE, OnFALSE,
    // OnERROR, OnTIMEOUT. OnERROR carries two quotes at each end and the error case expects plain
    // AT+E, so both pairs come off here, while VH##WAIT_FOR_OK takes one quote per end.
    const std::string line = "VH##IIF \"AT+CSQ\"~5s~\"+CSQ: \"~\"2\"~\"(V1.NUM>=C) && "
                             "(V2=99)\"~\"AT+T\"~\"AT+F\"~\"\"AT+E\"\"~\"AT+O\"";
    // The placeholder condition is exactly 22 characters long: 11 for the first term, 4 for " && "
    // and 7 for the second. Change it and the count together, or the replacement leaves a remnant
    // or eats the closing quote. If the text is not found, replace throws.
    const auto withCondition = [&](const std::string& condition) {
        std::string text = line;
        text.replace(text.find("(V1.NUM>=C) && (V2=99)"), 22, condition);
        return text;
    };
    // There is no OK in this answer, so the error line alone has to end the wait.
    const std::string errorReply = "AT+CSQ\r\r\n+CME ERROR: 10\r\n";
    // On a time-out the command as sent, with its return, stands where the answer would be,
    // followed by the notice. The 5s of the line is printed as 5000ms.
    const std::string expired =
        "AT+CSQ\r\r\n\r\n5000ms Timer Expired\r\nStill waiting for final result code\r\n";
    // "false" differs from "true" in the operator alone: 18>18 fails where 18>=18 holds. "no
    // precedence" pins evaluation from left to right: (18=18 or V2=1) is true, and that and V2=2
    // is false. Were && to bind tighter, the result would be TRUE. In "unknown operator" 18 is
    // greater than 1, yet > without .NUM gives FALSE.
    const struct {
        const char* name;
        std::string text;
        std::string answer; // empty: the module stays silent
        std::string output;
        std::string action;
    } cases[] = {
        {"true", withCondition("(V1.NUM>=18) && (V2=99)"), kCsqReply,
         kCalling + kCsqReply + kMarker + "IF  returns  >>> TRUE <<<\r\n", "AT+T"},
        {"false", withCondition("(V1.NUM>18) && (V2=99)"), kCsqReply,
         kCalling + kCsqReply + kMarker + "IF  returns  >>> FALSE <<<\r\n", "AT+F"},
        {"no precedence", withCondition("(V1=18) || (V2=1) && (V2=2)"), kCsqReply,
         kCalling + kCsqReply + kMarker + "IF  returns  >>> FALSE <<<\r\n", "AT+F"},
        {"error", withCondition("(V1=18)"), errorReply, kCalling + errorReply, "AT+E"},
        {"timeout", withCondition("(V1=18)"), "", kCalling + expired, "AT+O"},
        // Without values to look at (wrong prefix, unknown operator) the verdict is false, not true.
        {"prefix absent", withCondition("(V1!=x)"), "AT+CSQ\r\r\n+CREG: 1\r\n\r\nOK\r\n",
         kCalling + "AT+CSQ\r\r\n+CREG: 1\r\n\r\nOK\r\n" + kMarker + "IF  returns  >>> FALSE <<<\r\n",
         "AT+F"},
        {"unknown operator", withCondition("(V1>1)"), kCsqReply,
         kCalling + kCsqReply + kMarker + "IF  returns  >>> FALSE <<<\r\n", "AT+F"},
    };
    // A fresh bench for each case keeps output, actions, holds and virtual time from adding up
    // across cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitBench bench;
        FakeWaitHost& host = bench.host;
        host.device->Expect("AT+CSQ\r");
        // With Expect alone the module takes the command and says nothing, which is how the
        // time-out case is produced.
        if (!c.answer.empty())
            host.device->Answer(c.answer);
        // The result is true for the error and time-out cases as well, so it does not tell how the
        // wait ended. That has to be read from the output and the actions.
        EXPECT_TRUE(bench.Post(ID_VH_IF_THEN_ELSE, c.text));
        EXPECT_EQ(host.Received(), "AT+CSQ\r");
        EXPECT_EQ(host.output, c.output);
        EXPECT_EQ(host.actions, (std::vector<Action>{{c.action, pemro::SendOrigin::Script}}));
        ExpectReleased(host);
    }
}

// The line stops after OnFALSE, so OnERROR and OnTIMEOUT are empty. An empty time-out action is
// not run at all, unlike the empty OnOK of VH##WAIT_FOR_OK, which is run as an empty text.
TEST(IfThenElse, TimeoutIsWaitedInFullAndEmptyActionsRunNothing)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    host.device->Expect("AT\r");
    bench.Post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~2s~\"\"~1~(V1=1)~AT+T~AT+F");
    EXPECT_EQ(host.output,
              kCalling + "AT\r\r\n\r\n2000ms Timer Expired\r\nStill waiting for final result code\r\n");
    // The lower bound is 100 ms before sending plus the 2000 ms of the field. The upper bound
    // leaves room for polling steps but would catch a time-out that is waited twice.
    EXPECT_GE(host.ElapsedMs(), 2100);
    EXPECT_LT(host.ElapsedMs(), 3000);
    EXPECT_TRUE(host.actions.empty());
    ExpectReleased(host);
}

// A condition's wait that the module's loss or the close cut short says so; its time-out action still runs.
TEST(IfThenElse, AWaitEndedByALostModuleOrTheCloseSaysWhatEndedIt)
{
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "module gone" : "closing");
        WaitBench bench;
        FakeWaitHost& host = bench.host;
        CChannel& channel = *host.channel;
        auto& device = *host.device;
        device.Expect("AT\r");
        // The hook runs when the command reaches the device, so the wait is cut after the sending
        // and before any answer. That is why the command still appears in the expected output.
        device.OnReceived([&](const std::string&) {
            if (lost)
                testsupport::Locked(device, [](hoz::ThreadBuffer& buffer) { return buffer.PortLost = true; });
            else
                channel.InterruptWaits();
        });
        // OnERROR is written as a pair of quotes to hold its place. Left out between two
        // separators it would vanish, and AT+O would move into the OnERROR field.
        bench.Post(ID_VH_IF_THEN_ELSE, "VH##IIF \"AT\"~5s~\"\"~1~\"(V1=1)\"~\"AT+T\"~\"AT+F\"~\"\"~\"AT+O\"");
        EXPECT_EQ(host.output, kCalling + "AT\r\r\n\r\n" +
                                   (lost ? "The module is gone" : "The program is closing") +
                                   "\r\nNo longer waiting for final result code\r\n");
        EXPECT_EQ(host.actions, (std::vector<Action>{{"AT+O", pemro::SendOrigin::Script}}));
        ExpectReleased(host);
    }
}

// The fields are checked after the module is held and the calling remark is written, but before
// anything is sent. This refusal therefore has to release the module like a finished exchange.
TEST(IfThenElse, ParameterIssueSendsNothing)
{
    // In the second line the fields become AT, 5s, 1, (V1=1), AT+T, AT+F. The 1 is read as prefix,
    // (V1=1) as the number of values, AT+T as condition and AT+F as OnTRUE, which leaves OnFALSE
    // empty.
    const char* lines[] = {
        "VH##IIF \"AT\"~5s~\"\"~1~(V1=1)~AT+T",         // no OnFALSE
        "VH##IIF \"AT\"~5s~~1~(V1=1)~AT+T~AT+F",        // a run of "~" is one: the fields shift, no OnFALSE
        "VH##IIF \"\"~5s~\"\"~1~(V1=1)~AT+T~AT+F",      // empty command
        "VH##IIF \"AT\"~5s~\"\"~\"\"~(V1=1)~AT+T~AT+F", // empty HowManyValues
        "VH##IIF \"AT\"~5s~\"\"~1~\"\"~AT+T~AT+F",      // empty condition
        "VH##IIF",
        "VH##OTHER \"AT\"~5s~\"\"~1~(V1=1)~AT+T~AT+F", // neither form
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        WaitBench bench;
        bench.Post(ID_VH_IF_THEN_ELSE, line);
        EXPECT_EQ(bench.host.output, kCalling + "\r\n\r\nIF-THEN-ELSE   >>> Parameter Issue <<<\r\n\r\n");
        EXPECT_EQ(bench.host.Received(), "");
        EXPECT_TRUE(bench.host.actions.empty());
        ExpectReleased(bench.host);
    }
}

// Two kinds of missing link that differ in the hold. Without a connection the module is not even
// taken; with a connection but no channel it is taken first and must be let go again.
TEST(IfThenElse, NothingWithoutALink)
{
    WaitBench offline;
    offline.host.connected = false;
    offline.Post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~5s~\"\"~0~(V1=1)~AT+T~AT+F");
    offline.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT\"");
    EXPECT_EQ(offline.host.output, "");
    EXPECT_TRUE(offline.host.holdsSeen.empty());

    WaitBench noChannel;
    noChannel.host.channelPresent = false;
    noChannel.Post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~5s~\"\"~0~(V1=1)~AT+T~AT+F");
    EXPECT_EQ(noChannel.host.output, "");
    EXPECT_EQ(noChannel.host.Received(), "");
    ExpectReleased(noChannel.host);
}

TEST(IfThenElse, NextActionsContinueTheSequence)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    // A VH##NEXT action is turned into a VH##RUN_SEQ with this label and an index counted from
    // itemIndex: VH##NEXT gives 4 and VH##NEXT+2 gives 4+2=6.
    host.sequence.rootLabel = "test root";
    host.sequence.itemIndex = 4;
    host.device->Expect("AT\r").Answer("AT\r\r\nOK\r\n");
    // With the number of values at 0 the verdict is TRUE, although the answer holds no value equal
    // to 1. This drives the OnTRUE action without needing a result line.
    bench.Post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~5s~\"\"~0~(V1=1)~\"VH##NEXT+2\"~VH##NEXT");
    host.device->Expect("AT\r").Answer("AT\r\r\nOK\r\n");
    // The same condition and answer with one value asked for gives FALSE, so OnFALSE runs. The
    // actions are not cleared in between, and the check below sees both in order.
    bench.Post(ID_VH_IF_THEN_ELSE, "VH##IIF AT~5s~\"\"~1~(V1=1)~\"VH##NEXT+2\"~VH##NEXT");
    EXPECT_EQ(host.actions,
              (std::vector<Action>{{"VH##RUN_SEQ \"test root\",6", pemro::SendOrigin::Script},
                                   {"VH##RUN_SEQ \"test root\",4", pemro::SendOrigin::Script}}));
}

// The command text is the bare keyword; the fields come from the labelled items that follow the
// selected one. Two IFs stand one after the other under the same root, so the selection decides
// which list is read.
TEST(IfThenElse, MultiLineFormReadsTheItemsAfterTheSelectedOne)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    pemro::CommandTree& tree = host.tree;
    const pemro::TreeItem root = tree.InsertItem("Root");
    const pemro::TreeItem full = tree.InsertItem("VH##IF", root);
    // The prefix is unquoted and ends in a blank that must survive, since the values start right
    // behind it. Quoted and unquoted actions are mixed on purpose: AT+T is expected without its
    // quotes.
    for (const char* item :
         {"ATCommand:\"AT+CSQ\"", "Timeout:5s", "Prefix:+CSQ: ", "HowManyValues:2", "Condition:(V2.NUM=99)",
          "OnTRUE:\"AT+T\"", "OnFALSE:AT+F", "OnERROR:\"AT+E\"", "OnTIMEOUT:AT+O"})
        tree.InsertItem(item, root);
    const pemro::TreeItem shortIf = tree.InsertItem("VH##IF", root);
    for (const char* item : {"ATCommand:AT+CSQ", "Timeout:5s", "Prefix:", "HowManyValues:1",
                             "Condition:(V1=x)", "OnTRUE:AT+T", "OnFALSE:AT+F", "OnTimeout:AT+O"})
        tree.InsertItem(item, root);

    tree.SelectItem(full);
    host.device->Expect("AT+CSQ\r").Answer(kCsqReply);
    bench.Post(ID_VH_IF_THEN_ELSE, "VH##IF");
    EXPECT_EQ(host.output, kCalling + kCsqReply + kMarker + "IF  returns  >>> TRUE <<<\r\n");

    // The shorter list leaves OnERROR empty whatever the IF before held.
    tree.SelectItem(shortIf);
    // The ERROR answer asks for the OnERROR action, which the shorter list does not have.
    host.device->Expect("AT+CSQ\r").Answer("AT+CSQ\r\r\nERROR\r\n");
    bench.Post(ID_VH_IF_THEN_ELSE, "VH##IF");
    // The single entry comes from the first IF. Had its OnERROR been carried over, AT+E would
    // stand here as a second one.
    EXPECT_EQ(host.actions, (std::vector<Action>{{"AT+T", pemro::SendOrigin::Script}}));
}

// The wait-for-string command is not carried out directly: it hands on a rewritten IF text as an
// action. The test catches that text, posts it itself and then checks that its special modes do
// not outlast the call.
TEST(IfThenElse, WaitForStringRunsOnceAsInternalCall)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    bench.Post(ID_VH_WAIT_FOR_STRING,
               "VH##WAIT_FOR_STRING \"AT+CGMR\"~5s~\"\"~1~\"(V1[1.2)\"~\"AT+Y\"~\"AT+N\"~\"\"~\"AT+O\"");
    if (host.actions.empty())
        GTEST_SKIP() << "the wait-for-string rewrite is not in this build";
    // Taken as a copy, because the list it stands in is cleared on the next line. The three clears
    // leave just the results of the rewritten call to be checked.
    const std::string rewritten = host.actions.back().text;
    host.actions.clear();
    host.holdsSeen.clear();
    host.output.clear();

    // The echo is the awaited text; the whole reply is V1 and the verdict reads as a search.
    host.device->Expect("AT+CGMR\r").Answer("AT+CGMR\r\r\nV1.2.3\r\n");
    bench.Post(ID_VH_IF_THEN_ELSE, rewritten);
    // There is no calling remark, and "String Found" replaces the TRUE verdict. The answer
    // contains no OK, so the wait can only have ended on the echo. The condition V1[1.2 holds
    // because 1.2 occurs in V1.2.3.
    EXPECT_EQ(host.output, "AT+CGMR\r\r\nV1.2.3\r\nString Found\r\n");
    EXPECT_EQ(host.actions, (std::vector<Action>{{"AT+Y", pemro::SendOrigin::Script}}));

    // The modes held for that one call: the next IF waits for OK again and says TRUE/FALSE.
    host.output.clear();
    host.device->Expect("AT+CGMR\r").Answer("AT+CGMR\r\r\nV1.2.3\r\n");
    bench.Post(ID_VH_IF_THEN_ELSE,
               "VH##IIF \"AT+CGMR\"~1s~\"\"~1~\"(V1[1.2)\"~\"AT+Y\"~\"AT+N\"~\"\"~\"AT+O\"");
    // The same answer now runs into the time-out for lack of an OK. What the module did send is
    // not printed; the command takes its place.
    EXPECT_EQ(host.output,
              kCalling + "AT+CGMR\r\r\n\r\n1000ms Timer Expired\r\nStill waiting for final result code\r\n");
    EXPECT_EQ(host.actions.back().text, "AT+O");
}

// Four commands with a value share one bench, so each step also shows what the step before left
// behind: stored values change after an OK answer and stay after an ERROR.
TEST(ResultValues, StoredFromAnOkAnswerOnly)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    host.device->Expect("AT+CSQ\r").Answer(kCsqReply);
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT+CSQ\",\"+CSQ: \"");
    EXPECT_EQ(host.output, kCsqReply);
    EXPECT_EQ(host.results.ResultValueCount, 2);
    EXPECT_EQ(host.results.ResultValues[0], "18");
    EXPECT_EQ(host.results.ResultValues[1], "99");
    EXPECT_TRUE(host.actions.empty());
    ExpectReleased(host);

    // An ERROR answer is shown and keeps the values.
    host.output.clear();
    host.device->Expect("AT+COPS?\r").Answer("AT+COPS?\r\r\n+CME ERROR: 3\r\n");
    // Runs of commas count as one separator and leading ones are skipped, so command and prefix
    // are still the first and second field.
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES ,,\"AT+COPS?\",,\"+COPS: \"");
    EXPECT_EQ(host.output, "AT+COPS?\r\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(host.results.ResultValueCount, 2);

    // A value that reads like a command is stored, never run.
    host.output.clear();
    host.device->Expect("AT+X\r").Answer("AT+X\r\r\nVH##RUN_SEQ \"r\",1,AT+CFUN=0\r\n\r\nOK\r\n");
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES AT+X");
    EXPECT_EQ(host.results.ResultValueCount, 3);
    // The line is split at its two commas into three values. The first, VH##RUN_SEQ "r", loses the
    // quote at its end while the one inside stays.
    EXPECT_EQ(host.results.ResultValues[0], "VH##RUN_SEQ \"r");
    EXPECT_TRUE(host.actions.empty());

    // No command: silent, nothing sent.
    host.output.clear();
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"\",\"+CSQ: \"");
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES");
    EXPECT_EQ(host.output, "");
    // Received adds up over the whole bench. The last two posts had no command and so add nothing
    // to the three before them.
    EXPECT_EQ(host.Received(), "AT+CSQ\rAT+COPS?\rAT+X\r");
}

// The module's echo may be off, and its answer may arrive in pieces: the values after the prefix are the
// same for the stored values and for an IIF on that answer.
TEST(ResultValues, EchoOnOrOffInOnePieceOrTwo)
{
    // Offset 16 is 9 bytes of echo and line end, 6 of prefix and the digit 2, so the cut falls
    // inside 21. Without the echo the same cut is at 2+6+1=9, and offset 4 ends after "+C".
    // Reading the first piece alone would store 2 or find no prefix.
    const struct {
        const char* name;
        std::string answer;
        std::size_t split; // 0: in one piece
    } cases[] = {
        {"echo", "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 0},
        {"echo off", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 0},
        {"echo, split in the value", "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 16},
        {"echo off, split in the value", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 9},
        {"echo off, split in the prefix", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitBench bench;
        FakeWaitHost& host = bench.host;
        // The answer is scripted once per command, so it is set up again before the second post.
        // The 30 ms gap between the pieces is virtual time.
        const auto answer = [&] {
            host.device->Expect("AT+CSQ\r");
            if (c.split == 0)
                host.device->Answer(c.answer);
            else
                host.device->AnswerSplit(c.answer, c.split, std::chrono::milliseconds(30));
        };
        answer();
        bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT+CSQ\",\"+CSQ: \"");
        EXPECT_EQ(host.output, c.answer);
        // An assert rather than an expect, because the entries read next mean nothing if fewer
        // values were stored.
        ASSERT_EQ(host.results.ResultValueCount, 2);
        EXPECT_EQ(host.results.ResultValues[0], "21");
        EXPECT_EQ(host.results.ResultValues[1], "99");

        answer();
        bench.Post(ID_VH_IF_THEN_ELSE,
                   "VH##IIF \"AT+CSQ\"~5s~\"+CSQ: \"~\"2\"~\"(V1.NUM=21) && (V2=99)\"~\"AT+T\"~\"AT+F\"");
        EXPECT_EQ(host.actions, (std::vector<Action>{{"AT+T", pemro::SendOrigin::Script}}));
    }
}

// The OK lies beyond the first 1024 bytes and still ends the wait as a success, while output and
// stored value are taken from the part that was kept.
TEST(ResultValues, ALongAnswerIsCutAt1024Bytes)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    const std::string reply = "AT+X\r\r\n" + std::string(1500, '7') + "\r\n\r\nOK\r\n";
    host.device->Expect("AT+X\r").Answer(reply);
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES AT+X");
    EXPECT_EQ(host.output, reply.substr(0, 1024));
    ASSERT_EQ(host.results.ResultValueCount, 1);
    // The kept 1024 bytes are 7 of echo and line end followed by 1017 sevens. The 8 bytes of the
    // usual ending, blank line and OK, are taken off by length, which leaves 1009 sevens.
    EXPECT_EQ(host.results.ResultValues[0], std::string(1024 - 7 - 8, '7'));
    ExpectReleased(host);
}

// This command has no time-out field of its own, so the setting for WOK limits it: 100 ms before
// sending plus 3000 ms.
TEST(ResultValues, BoundedByTheWokTimeout)
{
    WaitBench bench;
    FakeWaitHost& host = bench.host;
    host.wokTimeout = 3000;
    // Values are put in beforehand so that a silent module can be seen to leave both the count and
    // the text alone.
    host.results.ResultValueCount = 1;
    host.results.ResultValues[0] = "kept";
    host.device->Expect("AT+CSQ\r");
    bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT+CSQ\",\"+CSQ: \"");
    EXPECT_EQ(host.output, "AT+CSQ\r\r\n\r\n3000ms Timer Expired\r\nStill waiting for final result code\r\n");
    EXPECT_GE(host.ElapsedMs(), 3100);
    EXPECT_LT(host.ElapsedMs(), 4000);
    EXPECT_EQ(host.results.ResultValueCount, 1);
    EXPECT_EQ(host.results.ResultValues[0], "kept");
    ExpectReleased(host);
}

TEST(ResultValues, LocalEchoFollowsTheTerminalOptions)
{
    // The options stand in the order local echo, time stamp, control character, suppressed. The
    // third and fourth each silence an echo that the first asks for. The echo ends in a full line
    // end although the module gets just a return.
    const struct {
        const char* name;
        EchoOptions options;
        std::vector<std::string> echoes;
    } cases[] = {
        {"off", {}, {}},
        {"plain", {true, false, false, false}, {"AT+CSQ\r\n"}},
        {"time stamp", {true, true, false, false}, {"14:05:09.123- AT+CSQ\r\n"}},
        {"control char", {true, true, true, false}, {}},
        {"suppressed", {true, false, false, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitBench bench;
        bench.host.echo = c.options;
        bench.host.device->Expect("AT+CSQ\r").Answer(kCsqReply);
        bench.Post(ID_VH_GET_RESULT_VALUES, "VH##GET_RESULT_VALUES \"AT+CSQ\"");
        EXPECT_EQ(bench.host.echoes, c.echoes);
        // The number of stored values stays the same in each row: the local echo must not get into
        // the answer that is evaluated.
        EXPECT_EQ(bench.host.results.ResultValueCount, 2);
    }
}

} // namespace
