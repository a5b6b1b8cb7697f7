/*
 * Scripts a modem's side of an SMS submission and checks both the dialogue and the code it ends
 * in. A send first sets PDU mode with AT+CMGF=0, then announces the length with AT+CMGS, waits for
 * the "> " prompt and only then sends the hex text closed by 0x1A. PduSendBench supplies the
 * channel, the clock and the scripted device, and collects each reply handed to the echo callback.
 * The last test covers a separate text check, RefusePduBeforeSending, which works without a
 * channel.
 */
#include "pemro/phone/pdusend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/delivering_clock.h"

// Named, so that its helpers never meet the other tests of this folder in one unity unit.
namespace pdusend_test {
namespace {

using namespace std::chrono_literals;
using namespace pemro::phone;

// A fresh bench is built for each exchange, so scripted steps and echoed replies of one case
// cannot reach the next.
struct PduSendBench : testsupport::ScriptedChannelBench {
    std::vector<std::string> echoed;

    int Send(const std::string& pdu)
    {
        // The callback captures this, so the bench must outlive the call. Replies are appended in
        // arrival order, which the tests compare as a sequence.
        return SendPduOnChannel(*channel, *clock, pdu,
                                [this](const std::string& text) { echoed.push_back(text); });
    }
};

// 20 octets in 40 digits. The leading 00 says that no SMSC octets follow, so only that one octet
// is left out of the count and AT+CMGS gets 19.
const std::string kHello = "0011000B915155100021F30000BE05E8329BFD06";

TEST(PduSend, ThePduGoesAfterThePromptWithTheTpduLength)
{
    // The length is the octet total less the SMSC field. In the last case the field is 07 plus its
    // 7 octets, so 26 - 8 = 18, although all 26 octets are sent.
    const struct {
        std::string typed;
        std::string sent;
        std::string length;
    } cases[] = {
        {kHello, kHello, "19"},
        // Blanks between the octets are not sent.
        {"00 11 00 0B 91 51 55 10 00 21 F3 00 00 BE 05 E8 32 9B FD 06", kHello, "19"},
        // A PDU with its own SMSC: the SMSC field is not counted.
        {"07916407058099F911000B916407950303F10000BE04D4E2940A",
         "07916407058099F911000B916407950303F10000BE04D4E2940A", "18"},
    };
    for (const auto& c : cases) {
        PduSendBench bench;
        bench.device->Expect("AT+CMGF=0\r").Answer("AT+CMGF=0\r\r\nOK\r\n");
        bench.device->Expect("AT+CMGS=" + c.length + "\r").Answer("AT+CMGS=" + c.length + "\r\r\n> ");
        // The 0x1A belongs to the same expected write as the PDU, because it is what tells the
        // module that the text is complete.
        bench.device->Expect(c.sent + "\x1A").Answer(c.sent + "\x1A\r\n+CMGS: 7\r\n\r\nOK\r\n");
        EXPECT_EQ(bench.Send(c.typed), kPduSent) << c.typed;
        EXPECT_EQ(bench.echoed,
                  (std::vector<std::string>{"AT+CMGF=0\r\r\nOK\r\n", "AT+CMGS=" + c.length + "\r\r\n> ",
                                            c.sent + "\x1A\r\n+CMGS: 7\r\n\r\nOK\r\n"}))
            << c.typed;
    }
}

TEST(PduSend, FailuresAndTheirCodes)
{
    PduSendBench noModeAnswer;
    // No answer is scripted, so the send has to give up by itself on the bench's clock.
    noModeAnswer.device->Expect("AT+CMGF=0\r");
    EXPECT_EQ(noModeAnswer.Send(kHello), kPduNoModeAnswer);

    PduSendBench noPrompt;
    noPrompt.device->Expect("AT+CMGF=0\r").Answer("AT+CMGF=0\r\r\nOK\r\n");
    // An ERROR in place of the prompt must keep the PDU from being sent, so no third step is
    // scripted.
    noPrompt.device->Expect("AT+CMGS=19\r").Answer("AT+CMGS=19\r\r\nERROR\r\n");
    EXPECT_EQ(noPrompt.Send(kHello), kPduNoPrompt);

    PduSendBench refused;
    refused.device->Expect("AT+CMGF=0\r").Answer("AT+CMGF=0\r\r\nOK\r\n");
    refused.device->Expect("AT+CMGS=19\r").Answer("AT+CMGS=19\r\r\n> ");
    refused.device->Expect(kHello + "\x1A").Answer("\r\n+CMS ERROR: 500\r\n");
    EXPECT_EQ(refused.Send(kHello), kPduNotSent);

    // A late confirmation within the 8 seconds still counts.
    PduSendBench late;
    late.device->Expect("AT+CMGF=0\r").Answer("AT+CMGF=0\r\r\nOK\r\n");
    late.device->Expect("AT+CMGS=19\r").Answer("AT+CMGS=19\r\r\n> ");
    late.device->Expect(kHello + "\x1A").AnswerLate(7s, "\r\n+CMGS: 8\r\n\r\nOK\r\n");
    EXPECT_EQ(late.Send(kHello), kPduSent);
}

TEST(PduSend, LengthsThatCannotBeAreRefusedAfterTheModeIsSet)
{
    // Odd, nothing after the SMSC field, and more octets than a message can have.
    for (const std::string& pdu :
         {kHello + "0", std::string("07912143"), std::string("00"), "00" + std::string(512, 'A')}) {
        // The second text claims 7 SMSC octets but holds 3 after the length octet, "00" leaves a
        // TPDU of 0 octets, and the last one leaves 256.
        PduSendBench bench;
        bench.device->Expect("AT+CMGF=0\r").Answer("AT+CMGF=0\r\r\nOK\r\n");
        EXPECT_EQ(bench.Send(pdu), kPduBadLength) << pdu;
        // Only the mode command went out: the length is judged before AT+CMGS, so the module is
        // never left waiting at a prompt.
        EXPECT_EQ(bench.device->Received(), "AT+CMGF=0\r") << pdu;
    }
}

TEST(PduSend, TextsRefusedBeforeAnythingIsSent)
{
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {kHello, false},
        {"0011000b915155100021f30000be05e8329bfd06", false}, // lower case is hex too
        {"00 11", false},                                    // not a PDU, but the module says so
        {"", false},                                         // the page's own "PDU not valid"
        {"0011000B915155100021F30000BE05E8329BFD0G", true},
        {kHello + "\r\n", true},
        {kHello + "\x1A", true},
        // An SMS-SUBMIT to nobody.
        {"0011000081"
         "0000BE05E8329BFD06",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusePduBeforeSending(c.text).empty(), !c.refused) << c.text;

    // No more user data than one message holds: 160 septets, 140 octets.
    const std::string head = "0011000781550501F000";
    // Coding 00 is counted in septets, 04 and 08 in octets. A0 is 160 septets, which pack into 160
    // * 7 / 8 = 140 octets; A1 is 161 and needs 141.
    const struct {
        std::string codingAndLength;
        std::size_t octets;
        const char* refusal; // empty: sent
    } lengths[] = {
        {"00BEA0", 140, ""},
        {"00BEA1", 141, "SMS not sent\nThe user data holds 161 septets; one message holds at most 160"},
        {"08BE8C", 140, ""},
        {"08BE8E", 142, "SMS not sent\nThe user data holds 142 octets; one message holds at most 140"},
        {"04BE8D", 141, "SMS not sent\nThe user data holds 141 octets; one message holds at most 140"},
    };
    for (const auto& l : lengths) {
        // Two hex digits make one octet, hence the doubling; the octets present then agree with
        // the declared length, and only the limit is under test.
        const std::string pdu = head + l.codingAndLength + std::string(l.octets * 2, '4');
        EXPECT_EQ(RefusePduBeforeSending(pdu), l.refusal) << l.codingAndLength;
    }
    EXPECT_EQ(RefusePduBeforeSending("0G"), "PDU not valid\nOnly hexadecimal digits and blanks are allowed");
    EXPECT_EQ(RefusePduBeforeSending("0011000081"
                                     "0000BE05E8329BFD06"),
              "SMS not sent\nThe destination number is empty");
}

} // namespace
} // namespace pdusend_test
