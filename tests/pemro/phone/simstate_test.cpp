/*
 * Checks how the reply to AT+CPIN? is turned into a SIM state code, and that code into a message.
 * A query drops old input, sends the command, collects the reply up to its first final result and
 * then looks for the +CPIN line in it. Codes 0 to 2 come without a message and negative ones with
 * a message. SimQueryOptions adds an echo callback and decides whether failures are echoed as
 * well. Each case uses its own bench, so its script and channel start empty.
 */
#include "pemro/phone/simstate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

namespace {

using namespace std::chrono_literals;
using pemro::phone::GetSimStateOnChannel;

using SimBench = testsupport::ScriptedChannelBench;

// The command as the modem repeats it, CR included, followed by the CR LF that opens the answer.
// The answers below can therefore start directly with +CPIN.
const std::string kEcho = "AT+CPIN?\r\r\n";

TEST(SimState, AnswersAndTheirCodes)
{
    // The state must match as a whole: SIM PIN2 gives 1 but SIM PIN gives -5, and READY with a
    // blank after it is no longer READY. An unknown state gives -100 and an error result -4; their
    // messages differ only in capitals. NO CARRIER does not count as a final result here. The echo
    // field defaults to true, so only the case without an echo names it.
    const struct {
        std::string answer; // after the echo; empty: silence
        int code;
        const char* message;
        bool echo = true;
    } cases[] = {
        {"+CPIN: READY\r\n\r\nOK\r\n", 0, nullptr},
        {"+CPIN: SIM PIN2\r\n\r\nOK\r\n", 1, nullptr},
        {"+CPIN: SIM PUK2\r\n\r\nOK\r\n", 2, nullptr},
        {"+CPIN: SIM PIN\r\n\r\nOK\r\n", -5, "ME is waiting SIM PIN to be given"},
        {"+CPIN: SIM PUK\r\n\r\nOK\r\n", -6, "ME is waiting SIM PUK to be given"},
        {"+CPIN: PH-NETSUB PUK\r\n\r\nOK\r\n", -17,
         "ME is waiting network subset personalisation unblocking password to be given"},
        {"+CPIN: READY \r\n\r\nOK\r\n", -100, "SIM not ready"}, // a blank before the line end
        {"+CPIN: WHATEVER\r\n\r\nOK\r\n", -100, "SIM not ready"},
        {"+CME ERROR: 10\r\n", -4, "SIM Not Ready"}, // SIM not inserted
        {"ERROR\r\n", -4, "SIM Not Ready"},
        // The first final result ends the reply, whatever it is.
        {"+CPIN: READY\r\n\r\nERROR\r\n\r\nOK\r\n", -4, "SIM Not Ready"},
        // A call's end is no answer to the query.
        {"\r\nNO CARRIER\r\n\r\n+CPIN: READY\r\n\r\nOK\r\n", 0, nullptr},
        {"\r\n+CMS ERROR: 310\r\n", -4, "SIM Not Ready"},
        // The answer is read wherever it stands: after an unsolicited line, or with the echo off.
        {"RING\r\n\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", -5, "ME is waiting SIM PIN to be given"},
        {"\r\n+CPIN: READY\r\n\r\nOK\r\n", 0, nullptr, false},
        {"", -3, "TIMEOUT expired while running AT+CPIN?"},
    };
    for (const auto& c : cases) {
        SimBench bench;
        bench.device->Expect("AT+CPIN?\r");
        // Without an answer the device stays silent and the query ends in its timeout code, -3.
        if (!c.answer.empty())
            bench.device->Answer((c.echo ? kEcho : "") + c.answer);
        const int code = GetSimStateOnChannel(*bench.channel, *bench.clock);
        EXPECT_EQ(code, c.code) << c.answer;
        const char* message = pemro::phone::SimStateMessage(code);
        // The message is null for codes 0 to 2, and EXPECT_STREQ accepts two null pointers as
        // equal.
        EXPECT_STREQ(message, c.message) << c.answer;
        // Nothing may stay in the receive buffer, even in the case where an OK follows the ERROR
        // that ended the reply; it could pass for the result of the next command.
        EXPECT_EQ(bench.channel->RxAvailable(), 0) << c.answer;
    }
}

TEST(SimState, AStaleResultIsDroppedBeforeTheQuery)
{
    SimBench bench;
    // Left over from an earlier exchange: must not end this query's wait.
    bench.device->Answer("\r\nOK\r\n");
    // The real answer comes 500 ms later. Had the old OK ended the wait, there would be no +CPIN
    // line and the code would be -100 instead of -5.
    bench.device->Expect("AT+CPIN?\r").AnswerLate(500ms, kEcho + "+CPIN: SIM PIN\r\n\r\nOK\r\n");
    EXPECT_EQ(GetSimStateOnChannel(*bench.channel, *bench.clock), -5);
}

TEST(SimState, EchoesWhatWasReadAndTheInboxFailureForms)
{
    {
        SimBench bench;
        std::vector<std::string> echoed;
        bench.device->Expect("AT+CPIN?\r").Answer(kEcho + "+CPIN: READY\r\n\r\nOK\r\n");
        // With echoFailures left at its default, a successful reply is still echoed, in one piece
        // and with the modem's echo in front.
        pemro::phone::SimQueryOptions options;
        options.echo = [&](const std::string& text) { echoed.push_back(text); };
        EXPECT_EQ(GetSimStateOnChannel(*bench.channel, *bench.clock, options), 0);
        EXPECT_EQ(echoed, std::vector<std::string>{kEcho + "+CPIN: READY\r\n\r\nOK\r\n"});
    }
    {
        SimBench bench;
        std::vector<std::string> echoed;
        bench.device->Expect("AT+CPIN?\r");
        pemro::phone::SimQueryOptions options;
        // On a timeout there is no reply to show, so the echo gets the command itself with a
        // normal line end, CR LF, and not the CR CR LF of a modem's echo.
        options.echoFailures = true;
        options.echo = [&](const std::string& text) { echoed.push_back(text); };
        EXPECT_EQ(GetSimStateOnChannel(*bench.channel, *bench.clock, options), -3);
        EXPECT_EQ(echoed, std::vector<std::string>{"AT+CPIN?\r\n"});
    }
    {
        SimBench bench;
        std::vector<std::string> echoed;
        bench.device->Expect("AT+CPIN?\r").Answer(kEcho + "+CME ERROR: 10\r\n");
        pemro::phone::SimQueryOptions options;
        // When the module refuses, the echo gets the reply as it was read, not the command text
        // used for a timeout.
        options.echoFailures = true;
        options.echo = [&](const std::string& text) { echoed.push_back(text); };
        EXPECT_EQ(GetSimStateOnChannel(*bench.channel, *bench.clock, options), -4);
        EXPECT_EQ(echoed, std::vector<std::string>{kEcho + "+CME ERROR: 10\r\n"});
    }
}

TEST(SimState, ShortReplyHoldingOkIsNotReady)
{
    SimBench bench;
    // The exchange itself succeeds, so this is neither a timeout (-3) nor an error result (-4);
    // without a +CPIN line the state is unknown.
    bench.device->Expect("AT+CPIN?\r").Answer("\r\nOK\r\n");
    EXPECT_EQ(GetSimStateOnChannel(*bench.channel, *bench.clock), -100);
}

} // namespace
