/*
 * Checks the command exchanges with a modem against a scripted channel: queries, set commands and
 * the operator scan. A test scripts the expected command and its answer on the bench's device,
 * runs the exchange, then checks such things as the outcome, the text read, the bytes left to
 * receive and the time spent. Time comes from the bench's manual clock, so waits of many seconds
 * can be bounded closely. The script must be in place before the exchange runs, and separate cases
 * use separate benches so that neither bytes nor time carry over.
 */
#include "pemro/network/networkexchanges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using namespace pemro::network;

using NetworkExchangeBench = testsupport::ScriptedChannelBench;

TEST(NetworkExchanges, QueriesReadWhatCameAfterTheirWaitText)
{
    const struct {
        const char* what;
        ExchangeStep step;
        std::string answer; // empty: silence
        bool answered;
        std::string read;
    } cases[] = {
        {"answered", kRegistrationQuery, "AT+CREG?\r\r\n+CREG: 0,5\r\n\r\nOK\r\n", true,
         "AT+CREG?\r\r\n+CREG: 0,5\r\n\r\nOK\r\n"},
        // The read is bounded by the step's size.
        {"bounded", kRegistrationQuery, "AT+CREG?\r\r\n+CREG: 0,5" + std::string(100, ' ') + "\r\n", true,
         "AT+CREG?\r\r\n+CREG: 0,5" + std::string(64 - 21, ' ')},
        {"silent", kOperatorQuery, "", false, ""},
        // An ERROR ends the wait at once.
        {"refused", kIotOffersQuery, "AT#WS46=?\r\r\nERROR\r\n", false, ""},
        {"cme", kNetworkModeCurrentQuery, "AT+WS46?\r\r\n+CME ERROR: 4\r\n", false, ""},
    };
    for (const auto& c : cases) {
        NetworkExchangeBench bench;
        // The silent case still expects the command; it just gets no answer attached.
        auto& step = bench.device->Expect(std::string(c.step.command));
        if (!c.answer.empty())
            step.Answer(c.answer);
        const auto start = bench.manual.Now();
        const ExchangeResult result = RunExchange(*bench.channel, *bench.clock, c.step);
        EXPECT_EQ(result.answered, c.answered) << c.what;
        EXPECT_EQ(result.read, c.read) << c.what;
        // Nothing may be left for the next exchange to mistake for its own answer. In the bounded
        // case 21 + 100 + 2 = 123 characters arrive and 64 are read, so the other 59 must be gone
        // too.
        EXPECT_EQ(bench.channel->RxAvailable(), 0) << c.what;
        // Picks the two error cases: text came, yet the query counts as unanswered. Silence has to
        // wait its time-out and is not timed here.
        if (!c.answer.empty() && !c.answered) {
            EXPECT_LT(bench.manual.Now() - start, 1s) << c.what;
        }
    }
}

TEST(NetworkExchanges, OperatorNamesEndTheirSettlePauseAtTheFinalOk)
{
    NetworkExchangeBench bench;
    const std::string head = "AT+COPN\r\r\n+COPN: \"22201\",\"Vorel Net\"\r\n";
    // The answer comes in two parts 300 ms apart, so a read that stopped at the first pause would
    // lose the second operator and the OK.
    bench.device->Expect("AT+COPN\r")
        .Answer(head)
        .AnswerLate(300ms, "+COPN: \"22210\",\"Hollin\"\r\n\r\nOK\r\n");
    const auto start = bench.manual.Now();
    const ExchangeResult result = RunExchange(*bench.channel, *bench.clock, kOperatorNamesQuery);
    EXPECT_TRUE(result.answered);
    EXPECT_EQ(result.read, head + "+COPN: \"22210\",\"Hollin\"\r\n\r\nOK\r\n");
    EXPECT_LT(bench.manual.Now() - start, 1s);
}

TEST(NetworkExchanges, SetCommandsEndOnOkOrError)
{
    const struct {
        const char* what;
        std::string answer; // empty: silence
        bool ok;
        std::string echoed;
    } cases[] = {
        {"ok", "AT+WS46=28\r\r\nOK\r\n", true, "AT+WS46=28\r\r\nOK\r\n"},
        {"error", "AT+WS46=28\r\r\nERROR\r\n", false, ""},
        {"cme", "AT+WS46=28\r\r\n+CME ERROR: 50\r\n", false, ""},
        {"silent", "", false, ""},
    };
    for (const auto& c : cases) {
        NetworkExchangeBench bench;
        auto& step = bench.device->Expect("AT+WS46=28\r");
        if (!c.answer.empty())
            step.Answer(c.answer);
        // Collects what the callback is given; on an error it must stay empty although the module
        // did send text.
        std::string echoed;
        const auto start = bench.manual.Now();
        const bool ok =
            RunSetCommand(*bench.channel, *bench.clock, "AT+WS46=28\r", {.timeoutMs = 2000, .readSize = 64},
                          [&](const std::string& text) { echoed += text; });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(echoed, c.echoed) << c.what;
        EXPECT_EQ(bench.channel->RxAvailable(), 0) << c.what;
        if (!c.answer.empty()) {
            // Half of the 2000 ms time-out, so a wait that ran to its end would fail here.
            EXPECT_LT(bench.manual.Now() - start, 1s) << c.what;
        }
    }
}

TEST(NetworkExchanges, OperatorScanOutcomes)
{
    // Two operators, then an empty field and two ranges that must not be counted as operators.
    const std::string list =
        "+COPS: (2,\"Vorel Net\",\"VNet\",\"22201\",7),(1,\"Hollin\",\"\",\"22210\",2),,(0-4),(0-2)";
    const std::string echo = "AT+COPS=?\r";
    {
        // A slow scan: answered after a minute of virtual time, the window asked to go on all along.
        NetworkExchangeBench bench;
        bench.device->Expect(echo).Answer(echo).AnswerLate(60s, "\r\n" + list + "\r\n\r\nOK\r\n");
        int asked = 0;
        const ScanResult result = ScanOperators(*bench.channel, *bench.clock, 120000, 100, [&] {
            ++asked;
            return true;
        });
        EXPECT_EQ(result.outcome, ScanOutcome::Listed);
        // One call per 100 ms over 60 s would be 600 calls; 500 leaves some slack.
        EXPECT_GE(asked, 500);
        // With -1 both entries come back, although one ends in 7 and the other in 2.
        const std::vector<OperatorEntry> entries = OperatorsOfScan(result.read, -1);
        // Stops the test here on a wrong size, since the next line indexes the second entry.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].longName, "Hollin");
    }
    {
        // Refused: over at once, not after the whole time-out.
        NetworkExchangeBench bench;
        bench.device->Expect(echo).Answer(echo).AnswerLate(2s, "\r\n+CME ERROR: 30\r\n");
        const auto start = bench.manual.Now();
        const ScanResult result =
            ScanOperators(*bench.channel, *bench.clock, 1000000, 100, [] { return true; });
        EXPECT_EQ(result.outcome, ScanOutcome::Refused);
        EXPECT_LT(bench.manual.Now() - start, 3s);
        EXPECT_TRUE(result.read.empty());
    }
    {
        // Silence: the time-out given.
        NetworkExchangeBench bench;
        bench.device->Expect(echo).Answer(echo);
        const auto start = bench.manual.Now();
        const ScanResult result = ScanOperators(*bench.channel, *bench.clock, 5000, 100, [] { return true; });
        EXPECT_EQ(result.outcome, ScanOutcome::TimedOut);
        EXPECT_GE(bench.manual.Now() - start, 5s);
        EXPECT_LT(bench.manual.Now() - start, 6s);
    }
    {
        // Cancelled by the user after a second; what comes later is no answer of the scan.
        NetworkExchangeBench bench;
        bench.device->Expect(echo).Answer(echo);
        const auto start = bench.manual.Now();
        // The callback turns false once a second has passed, far before the 1000 s time-out.
        const ScanResult result = ScanOperators(*bench.channel, *bench.clock, 1000000, 100,
                                                [&] { return bench.manual.Now() - start < 1s; });
        EXPECT_EQ(result.outcome, ScanOutcome::Cancelled);
        EXPECT_LT(bench.manual.Now() - start, 2s);
        EXPECT_EQ(bench.channel->RxAvailable(), 0);
    }
    {
        // A list longer than any fixed read: all of it.
        NetworkExchangeBench bench;
        std::string many = "+COPS: ";
        // An entry has at least 30 characters, so the 200 make more than 6000.
        for (int i = 0; i < 200; ++i)
            many +=
                "(1,\"Operator " + std::to_string(i) + "\",\"\",\"" + std::to_string(30000 + i) + "\",7),";
        // The loop leaves a trailing comma, so this one makes the empty field that ends the
        // operators.
        many += ",(0-4),(0-2)";
        bench.device->Expect(echo).Answer(echo + "\r\n" + many + "\r\n\r\nOK\r\n");
        // The callback is empty here: a scan must also run without one.
        const ScanResult result = ScanOperators(*bench.channel, *bench.clock, 120000, 100, {});
        EXPECT_EQ(result.outcome, ScanOutcome::Listed);
        EXPECT_EQ(OperatorsOfScan(result.read, 7).size(), 200u);
    }
}

TEST(NetworkExchanges, ScanTimeOutsByModel)
{
    // Milliseconds: 150 s, 1000 s and 120 s for the three models.
    EXPECT_EQ(OperatorScanTimeoutMs("TROX462-W1"), 150000u);
    EXPECT_EQ(OperatorScanTimeoutMs("QIOX452"), 1000000u);
    EXPECT_EQ(OperatorScanTimeoutMs("VM910"), 120000u);
}

} // namespace
