/*
 * Runs a voice call worker against a scripted module in virtual time and checks what it writes,
 * what it reports and when it holds the module. A test scripts the expected commands and their
 * answers, starts a call with the bench's options and waits for it to finish. The callbacks record
 * each OK and the end while the call runs; the lists are read without the lock once the call has
 * been joined. The last two tests cover the dial mode command, which goes through a module port
 * instead of the worker.
 */
#include "pemro/phone/callworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "pemro/connection/moduleholds.h"
#include "pemro/connection/moduleport.h"
#include "support/delivering_clock.h"
#include "support/foreignhold.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using pemro::phone::CallEnd;
using pemro::phone::CallStartResult;
using pemro::phone::CallWorker;

// The command a call to 0212345 must write: the trailing semicolon asks for a voice call. The
// module echoes commands, so the scripted answers begin with this same text.
const std::string kDial = "ATD0212345;\r";

// One call on a scripted module in virtual time, with what the worker reported, in order.
struct CallBench : testsupport::ScriptedChannelBench {
    // Declared before the worker and so destroyed after it, because the options hand out a bare
    // pointer to it.
    pemro::ModuleHolds holds;
    CallWorker worker;

    // Guards events and ends while a call is running.
    std::mutex mutex;
    std::vector<std::string> events; // "ok", "ended"
    std::vector<CallEnd> ends;
    // Stands in for the user acting once the call is up. It gets 1 for the first OK, 2 for the
    // next; the count moves only while a hook is set and is not reset between calls on one bench.
    std::function<void(int okCount)> onOk;
    int oks = 0;

    // Takes the mutex itself, so a caller must not hold it already.
    void Note(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // The callbacks capture the bench, which therefore has to outlive the call they are given to.
    pemro::phone::CallOptions Options()
    {
        pemro::phone::CallOptions options;
        options.clock = clock.get();
        options.holds = &holds;
        options.onOk = [this] {
            Note("ok");
            // Nobody else has the module during the call.
            EXPECT_EQ(holds.HeldBy(), pemro::phone::kVoiceCallHolder);
            if (onOk)
                onOk(++oks);
        };
        options.onEnded = [this](const CallEnd& end) {
            // The worker has let go of the module by now: another exchange could have it at once.
            EXPECT_NE(holds.HeldBy(), pemro::phone::kVoiceCallHolder);
            Note("ended");
            // Locked only after Note has returned: the mutex is not recursive, and holding it
            // across that call would lock it twice.
            std::lock_guard lock(mutex);
            ends.push_back(end);
        };
        return options;
    }
    CallStartResult Start(const std::string& number, pemro::phone::CallOptions options)
    {
        return worker.Start(channel, number, std::move(options));
    }
    // Waits for the call and returns its single end. It expects exactly one entry in ends, so a
    // test that runs a second call on the same bench has to clear the list first.
    CallEnd Finish()
    {
        EXPECT_TRUE(worker.Join(60s));
        EXPECT_FALSE(worker.Running());
        std::lock_guard lock(mutex);
        EXPECT_EQ(ends.size(), 1u);
        // With no end reported, a reason of -1 lets the test fail on its expectations; back() on
        // an empty vector would be undefined.
        return ends.empty() ? CallEnd{-1, 0, {}} : ends.back();
    }
};

// Each row scripts what the module does after the dial and, where the user acts, what is asked of
// the worker when the OK arrives. The reason, the SIM code, the result text and the order of the
// callbacks are then compared.
TEST(CallWorker, EveryWayOutIsReportedOnceAfterTheModuleIsLetGo)
{
    const std::string echoOk = kDial + "\r\nOK\r\n";
    const struct {
        const char* what;
        std::function<void(CallBench&)> script; // after the dial
        std::function<void(CallBench&, int okCount)> onOk;
        int reason;
        int oks;
        // Nonzero only where the SIM check is what ended the call.
        int simCode = 0;
        // The module's own refusal, without the line breaks around it; empty for the ends that
        // carry no such text.
        std::string result = {};
    } cases[] = {
        {"far end hangs up",
         [&](CallBench& b) { b.device->Answer(echoOk).AnswerLate(5s, "\r\nNO CARRIER\r\n"); }, nullptr,
         pemro::phone::kCallNoCarrier, 1},
        {"dropped mid-dial", [&](CallBench& b) { b.device->Answer(kDial + "\r\nNO CARRIER\r\n"); }, nullptr,
         pemro::phone::kCallNoCarrier, 0},
        {"busy", [&](CallBench& b) { b.device->Answer(kDial + "\r\nBUSY\r\n"); }, nullptr,
         pemro::phone::kCallRefused, 0, 0, "BUSY"},
        {"dial refused", [&](CallBench& b) { b.device->Answer(kDial + "\r\n+CME ERROR: 30\r\n"); }, nullptr,
         pemro::phone::kCallRefused, 0, 0, "+CME ERROR: 30"},
        {"disconnect answered",
         [&](CallBench& b) { b.device->Answer(echoOk).Expect("ATH\r").Answer("ATH\r\r\nOK\r\n"); },
         [](CallBench& b, int) { b.worker.RequestDisconnect(); }, pemro::phone::kCallDisconnected, 1},
        {"disconnect unanswered", [&](CallBench& b) { b.device->Answer(echoOk).Expect("ATH\r"); },
         [](CallBench& b, int) { b.worker.RequestDisconnect(); }, pemro::phone::kCallDisconnectFailed, 1},
        {"list answered",
         [&](CallBench& b) { b.device->Answer(echoOk).Expect("ATH\r").Answer("ATH\r\r\nOK\r\n"); },
         [](CallBench& b, int) { b.worker.RequestList(); }, pemro::phone::kCallListRequested, 1},
        {"list unanswered",
         [&](CallBench& b) { b.device->Answer(echoOk).Expect("ATH\r").Answer("ATH\r\r\nERROR\r\n"); },
         [](CallBench& b, int) { b.worker.RequestList(); }, pemro::phone::kCallListHangUpFailed, 1},
        {"channel lost", [&](CallBench& b) { b.device->Answer(echoOk); },
         [](CallBench& b, int) { b.device->Buffer().PortLost = true; }, pemro::phone::kCallChannelLost, 1},
        {"further number, SIM locked",
         [&](CallBench& b) {
             // A SIM waiting for its PIN ends the call with code -5. No ATD for 0399 is scripted,
             // since the further number must not be dialled after a failed check.
             b.device->Answer(echoOk)
                 .Expect("AT+CPIN?\r")
                 .Answer("AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
         },
         [](CallBench& b, int) { EXPECT_TRUE(b.worker.DialFurther("0399")); }, pemro::phone::kCallSimUnusable,
         1, -5},
        {"far end hangs up during the SIM check",
         [&](CallBench& b) {
             // The NO CARRIER arrives inside the answer to the SIM check. It decides the end even
             // though READY and OK follow, and the further number is not dialled.
             b.device->Answer(echoOk)
                 .Expect("AT+CPIN?\r")
                 .Answer("AT+CPIN?\r\r\nNO CARRIER\r\n\r\n+CPIN: READY\r\n\r\nOK\r\n");
         },
         [](CallBench& b, int) { EXPECT_TRUE(b.worker.DialFurther("0399")); }, pemro::phone::kCallNoCarrier,
         1},
        {"further number dialled",
         [&](CallBench& b) {
             // SIM PIN2 does not stop dialling, unlike SIM PIN above. The second dial brings a
             // second OK, so this row expects ok, ok, ended.
             b.device->Answer(echoOk)
                 .Expect("AT+CPIN?\r")
                 .Answer("AT+CPIN?\r\r\n+CPIN: SIM PIN2\r\n\r\nOK\r\n")
                 .Expect("ATD0399;\r")
                 .Answer("ATD0399;\r\r\nOK\r\n")
                 .AnswerLate(3s, "\r\nNO CARRIER\r\n");
         },
         [](CallBench& b, int count) {
             // The hook runs again for the further number's own OK. Asking again then would start
             // another SIM check that the script has no answer for.
             if (count == 1) {
                 EXPECT_TRUE(b.worker.DialFurther("0399"));
             }
         },
         pemro::phone::kCallNoCarrier, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallBench bench;
        // Must come before the row's script, whose first Answer belongs to this dial.
        bench.device->Expect(kDial);
        c.script(bench);
        if (c.onOk)
            bench.onOk = [&bench, &c](int count) { c.onOk(bench, count); };
        auto options = bench.Options();
        // Longer than the latest scripted event, the hang-up after 5s, so the watch limit does not
        // end a row first.
        options.watchLimit = 60s;
        ASSERT_EQ(bench.Start("0212345", std::move(options)), CallStartResult::Started);
        const CallEnd end = bench.Finish();
        EXPECT_EQ(end.reason, c.reason);
        EXPECT_EQ(end.simCode, c.simCode);
        EXPECT_EQ(end.result, c.result);
        // Two OKs give ok, ok, ended; none gives just ended. Comparing the whole list also catches
        // a second end or an OK reported after it.
        std::vector<std::string> expected(static_cast<std::size_t>(c.oks), "ok");
        expected.emplace_back("ended");
        EXPECT_EQ(bench.events, expected);
        EXPECT_TRUE(bench.device->Mismatch().empty()) << bench.device->Mismatch();
        EXPECT_TRUE(bench.device->ScriptDone());
        // The worker let go of the module: this thread has it at once.
        EXPECT_TRUE(bench.holds.TryHold("test"));
    }
}

// A refused start has to leave no trace: no thread to wait for, no byte written, no end reported
// and no hold left behind.
TEST(CallWorker, RefusedStartsRunNothing)
{
    const struct {
        const char* what;
        std::string number;
        bool channel;
        CallStartResult result;
    } cases[] = {
        {"empty number", "", true, CallStartResult::InvalidNumber},
        {"letters", "02a45", true, CallStartResult::InvalidNumber},
        {"plus only", "+", true, CallStartResult::InvalidNumber},
        {"plus inside", "02+45", true, CallStartResult::InvalidNumber},
        {"quote", "02\"45", true, CallStartResult::InvalidNumber},
        {"no channel", "0245", false, CallStartResult::NoChannel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallBench bench;
        // A hold handed with a refused start is let go with it.
        auto options = bench.Options();
        // Taken on this thread and moved into Start with the options, so the empty holder checked
        // below shows that the refusal released it.
        options.hold = bench.holds.TryHold(pemro::phone::kVoiceCallHolder).hold;
        ASSERT_TRUE(options.hold);
        // Calls the worker directly because the bench's Start passes its own channel every time,
        // and one row needs a null one.
        const auto result = bench.worker.Start(c.channel ? bench.channel : std::shared_ptr<CChannel>(),
                                               c.number, std::move(options));
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(bench.worker.Running());
        // Joining a worker that has nothing running succeeds.
        EXPECT_TRUE(bench.worker.Join(1s));
        EXPECT_EQ(bench.device->Received(), "");
        EXPECT_TRUE(bench.ends.empty());
        EXPECT_EQ(bench.holds.HeldBy(), "");
    }
}

TEST(CallWorker, ARunningCallRefusesASecondStartAndKeepsOthersOffTheModule)
{
    CallBench bench;
    // With virtual time standing still, the call cannot run on to its end while the checks below
    // look at it.
    bench.manual.SetAutoAdvance(false);
    bench.device->Expect(kDial).Answer(kDial + "\r\nOK\r\n").Expect("ATH\r").Answer("ATH\r\r\nOK\r\n");
    ASSERT_EQ(bench.Start("0212345", bench.Options()), CallStartResult::Started);
    // A sleeper on the clock shows that the worker has reached a timed wait; checking the holds
    // earlier would race with its start.
    ASSERT_TRUE(testsupport::Eventually([&] { return bench.manual.Sleepers() > 0; }));
    EXPECT_TRUE(bench.worker.Running());
    // Everybody else is told at once who has the module, and the receive thread's passes skip.
    const auto refused = bench.holds.TryHold("the SMS window");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.heldBy, pemro::phone::kVoiceCallHolder);
    EXPECT_FALSE(bench.holds.BeginPass());
    // The number is a valid one, so the refusal comes from the running call.
    EXPECT_EQ(bench.Start("0299", bench.Options()), CallStartResult::AlreadyRunning);
    // A further number is checked when it is asked for: the letter makes this return false
    // although a call is up.
    EXPECT_FALSE(bench.worker.DialFurther("02a"));
    // A zero wait only asks whether the call has ended, and it has not.
    EXPECT_FALSE(bench.worker.Join(0ms));
    bench.worker.RequestDisconnect();
    // The disconnect is already requested; time has to move again for the sleeping worker to wake,
    // write ATH and read its answer.
    bench.manual.SetAutoAdvance(true);
    bench.manual.Advance(1s);
    EXPECT_EQ(bench.Finish().reason, pemro::phone::kCallDisconnected);
    EXPECT_EQ(bench.holds.HeldBy(), "");
    // This number would be valid, but there is no longer a call to add it to.
    EXPECT_FALSE(bench.worker.DialFurther("0299"));
}

// The window takes the module for the call's set-up and hands the hold over: from then on the window's own
// thread is refused like everybody else, with nothing in between.
TEST(CallWorker, AHandedHoldIsTheWorkersBeforeStartReturns)
{
    CallBench bench;
    bench.manual.SetAutoAdvance(false);
    bench.device->Expect(kDial).Answer(kDial + "\r\nOK\r\n").Expect("ATH\r").Answer("ATH\r\r\nOK\r\n");
    auto options = bench.Options();
    // Taken on this thread under the voice call's name, as the set-up would do before handing it
    // over.
    options.hold = bench.holds.TryHold(pemro::phone::kVoiceCallHolder).hold;
    ASSERT_TRUE(options.hold);
    ASSERT_EQ(bench.Start("0212345", std::move(options)), CallStartResult::Started);
    // The module is still held, but no longer by this thread, so the attempt below is refused even
    // though the hold was first taken here.
    EXPECT_FALSE(bench.holds.HeldByThisThread());
    const auto refused = bench.holds.TryHold("the Calls window");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.heldBy, pemro::phone::kVoiceCallHolder);
    bench.worker.RequestDisconnect();
    bench.manual.SetAutoAdvance(true);
    bench.manual.Advance(1s);
    EXPECT_EQ(bench.Finish().reason, pemro::phone::kCallDisconnected);
    EXPECT_TRUE(bench.holds.TryHold("the Calls window"));
}

// Nothing ends a call the user did not end: after its watch limit the worker stops watching, reports it and
// lets the module go, and the call stays up (no ATH).
TEST(CallWorker, TheWatchLimitEndsTheWatchNotTheCall)
{
    CallBench bench;
    bench.device->Expect(kDial).Answer(kDial + "\r\nOK\r\n");
    auto options = bench.Options();
    // The script has no NO CARRIER and nobody asks for a disconnect, which leaves this limit as
    // the one way out.
    options.watchLimit = 30s;
    ASSERT_EQ(bench.Start("0212345", std::move(options)), CallStartResult::Started);
    const CallEnd end = bench.Finish();
    EXPECT_EQ(end.reason, pemro::phone::kCallWatchLimit);
    // The dial is all that was written; an ATH would show up here.
    EXPECT_EQ(bench.device->Received(), kDial);
    EXPECT_TRUE(bench.device->Mismatch().empty()) << bench.device->Mismatch();
    EXPECT_EQ(bench.holds.HeldBy(), "");
    EXPECT_EQ(bench.events, (std::vector<std::string>{"ok", "ended"}));
    // The short report and the echoed line are separate texts, and only the echo tells the user
    // that the call is still up.
    EXPECT_EQ(pemro::phone::CallEndReport(end), "Call not watched");
    EXPECT_EQ(pemro::phone::CallEndEcho(end), "Call watch limit reached: the call stays up until ATH\r\n");
}

TEST(CallWorker, RequestsOfAnEndedCallDoNotReachTheNext)
{
    CallBench bench;
    bench.device->Expect(kDial).Answer(kDial + "\r\nOK\r\n").Expect("ATH\r").Answer("ATH\r\r\nOK\r\n");
    // All three requests are made on the same OK. The disconnect decides the end although the list
    // was asked for first, and the further number is not dialled.
    bench.onOk = [&](int) {
        bench.worker.RequestList();
        bench.worker.RequestDisconnect();
        (void)bench.worker.DialFurther("0399");
    };
    ASSERT_EQ(bench.Start("0212345", bench.Options()), CallStartResult::Started);
    EXPECT_EQ(bench.Finish().reason, pemro::phone::kCallDisconnected);

    // The second call hears nothing of the first one's list, disconnect or further number.
    bench.onOk = nullptr;
    // Finish expects one end, so the first call's has to go before the worker is used again.
    bench.ends.clear();
    // No ATH or AT+CPIN? is scripted this time: a request left over from the first call would
    // write one and show as a mismatch.
    bench.device->Expect(kDial).Answer(kDial + "\r\nOK\r\n").AnswerLate(2s, "\r\nNO CARRIER\r\n");
    ASSERT_EQ(bench.Start("0212345", bench.Options()), CallStartResult::Started);
    EXPECT_EQ(bench.Finish().reason, pemro::phone::kCallNoCarrier);
    EXPECT_TRUE(bench.device->Mismatch().empty()) << bench.device->Mismatch();
}

TEST(CallWorker, AModuleHeldElsewhereEndsTheCallBeforeItIsDialled)
{
    CallBench bench;
    // Held on another thread, as a transfer would, until the call has given up.
    testsupport::ForeignHold transfer(bench.holds, "a file transfer");
    ASSERT_TRUE(transfer.Held());
    auto options = bench.Options();
    // How long the call waits for the module before giving up. Start still returns Started, since
    // the wait belongs to the call and its failure arrives as an end.
    options.holdWait = 50ms;
    ASSERT_EQ(bench.Start("0212345", std::move(options)), CallStartResult::Started);
    const CallEnd end = bench.Finish();
    // Giving up must not disturb the holder it waited for.
    EXPECT_EQ(bench.holds.HeldBy(), "a file transfer");
    EXPECT_EQ(end.reason, pemro::phone::kCallChannelBusy);
    EXPECT_EQ(bench.device->Received(), "");
    // The end is reported even though nothing was dialled.
    EXPECT_EQ(bench.events, (std::vector<std::string>{"ended"}));
}

// The dial mode goes through the module's owner: with its result codes, under the call set-up's hold.
TEST(CallWorker, DialModeExchange)
{
    // Refusal and silence give the same code, -3. The numeric rows use the module's short results,
    // where 0 is OK and 4 is ERROR.
    const struct {
        const char* what;
        bool numeric;
        std::string answer; // after the echo; empty: silence
        int code;
    } cases[] = {
        {"ok", false, "\r\nOK\r\n", 0},
        {"numeric ok", true, "0\r", 0},
        {"refused", false, "\r\nERROR\r\n", -3},
        {"numeric error", true, "4\r", -3},
        {"silent", false, "", -3},
    };
    for (const auto& c : cases) {
        CallBench bench;
        pemro::ModulePort port(bench.clock.get());
        port.Attach(bench.channel);
        // The port has to know the result format beforehand: a bare 0 and carriage return ends the
        // exchange only in numeric mode.
        port.SetNumericResults(c.numeric);
        bench.device->Expect("AT#DIALMODE=0\r");
        // The extra text arrives right behind the result, to show that it is dropped. The silent
        // row sends nothing at all, not even the echo.
        if (!c.answer.empty())
            bench.device->Answer("AT#DIALMODE=0\r" + c.answer + "late");
        std::string echoed;
        EXPECT_EQ(pemro::phone::SetVoiceDialMode(port, [&](const std::string& text) { echoed += text; }),
                  c.code)
            << c.what;
        // The callback sees the echo and the answer up to its result code, without the trailing
        // text.
        EXPECT_EQ(echoed, c.answer.empty() ? "" : "AT#DIALMODE=0\r" + c.answer) << c.what;
        // What came after the answer is no reply to the dial that follows.
        char byte = 0;
        EXPECT_EQ(bench.channel->Rx(&byte, 1, false), 0) << c.what;
        EXPECT_EQ(port.HeldBy(), "") << c.what;
    }
}

// Without a link nothing is written; somebody else's hold is waited for by nobody.
TEST(CallWorker, DialModeRefusals)
{
    {
        // No channel is attached to this port, which gives -1, a code distinct from the -3 of a
        // busy or refusing module.
        platform::ManualClock clock;
        pemro::ModulePort port(&clock);
        EXPECT_EQ(pemro::phone::SetVoiceDialMode(port), -1);
    }
    CallBench bench;
    pemro::ModulePort port(bench.clock.get());
    port.Attach(bench.channel);
    testsupport::ForeignHold other(port.Holds(), "a file transfer");
    EXPECT_EQ(pemro::phone::SetVoiceDialMode(port), -3);
    // The hold is checked before writing, so the other holder's exchange does not get a stray
    // command on its line.
    EXPECT_EQ(bench.device->Received(), "");
}

} // namespace
