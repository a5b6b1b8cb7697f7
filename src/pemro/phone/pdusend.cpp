/*
 * Sends one SMS PDU over an open channel as a fixed dialogue in which each command goes out only
 * after the previous answer was seen. A wait that fails ends the exchange at once with a code of
 * its own, so the caller can tell which step stopped. Both directions are emptied between steps,
 * so an old answer cannot satisfy the next wait. The check of the text is separate: the sending
 * path does not run it, so the caller has to do so beforehand.
 */
#include "pemro/phone/pdusend.h"

#include <algorithm>
#include <string_view>

#include "hoz/channel/channel.h"
#include "pemro/phone/smspdu.h"
#include "pemro/phone/smswaits.h"
#include "platform/clock.h"

namespace pemro::phone {

namespace {

constexpr std::uint32_t kModeAnswerMs = 3000;
constexpr std::uint32_t kPromptMs = 3000;
constexpr std::uint32_t kSentMs = 8000;
constexpr int kPduReadMax = 1024;

bool IsHexDigitOfPdu(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void WriteText(CChannel& channel, std::string_view text)
{
    (void)channel.Tx(text.data(), static_cast<int>(text.size()), false);
}

// After a step's answer: the settle pause, then whatever arrived (at most 1024 bytes) to the echo.
void ReadAnswer(CChannel& channel, platform::Clock& clock,
                const std::function<void(const std::string&)>& echo)
{
    clock.SleepMs(100);
    if (channel.RxAvailable() <= 0)
        return;
    std::string text(kPduReadMax, '\0');
    const int got = channel.Rx(text.data(), kPduReadMax, false);
    // A failed or empty read leaves an empty string, so the zero padding of the buffer never
    // reaches echo.
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (echo && !text.empty())
        echo(text);
}

void DiscardBoth(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

} // namespace

std::string PduWithoutBlanks(const std::string& text)
{
    std::string pdu = text;
    pdu.erase(std::remove(pdu.begin(), pdu.end(), ' '), pdu.end());
    return pdu;
}

std::string RefusePduBeforeSending(const std::string& text)
{
    const std::string pdu = PduWithoutBlanks(text);
    // An empty text passes here, because all_of holds for no characters; PduTpduLength turns it
    // down later as too short.
    if (!std::all_of(pdu.begin(), pdu.end(), IsHexDigitOfPdu))
        return "PDU not valid\nOnly hexadecimal digits and blanks are allowed";
    CSmsPduCodec codec;
    // An empty result means "no objection": text the codec cannot decode, or a message type other
    // than 1, skips the number and size checks and is let through.
    if (codec.DecodePdu(pdu) != 0 || codec.MessageType != 1)
        return {};
    if (codec.Number.empty())
        return "SMS not sent\nThe destination number is empty";
    // The module would refuse it or cut it; either way the message would not go as written.
    const bool septets = codec.Alphabet == 0 || codec.Alphabet == 3;
    const std::size_t most = septets ? kSmsMaxSeptets : kSmsMaxOctets;
    // UserDataLength counts in the unit of the alphabet, so 150 passes as septets (at most 160)
    // but is refused as octets (at most 140).
    if (static_cast<std::size_t>(codec.UserDataLength) > most) {
        const char* unit = septets ? " septets" : " octets";
        return "SMS not sent\nThe user data holds " + std::to_string(codec.UserDataLength) + unit +
               "; one message holds at most " + std::to_string(most);
    }
    return {};
}

int PduTpduLength(const std::string& pdu)
{
    if (pdu.size() < 2 || pdu.size() % 2 != 0)
        return -1;
    // The first octet gives the size of the SMSC field that follows it. A PDU of 20 octets
    // starting with "07" yields 20 - 1 - 7 = 12.
    const long long smsc = CSmsPduCodec::HexToInt(pdu.substr(0, 2));
    const long long octets = static_cast<long long>(pdu.size() / 2);
    // A TPDU announces its lengths in single octets: more than 255 octets cannot be one.
    if (smsc < 0 || octets - 1 - smsc <= 0 || octets - 1 - smsc > 255)
        return -1;
    return static_cast<int>(octets - 1 - smsc);
}

int SendPduOnChannel(CChannel& channel, platform::Clock& clock, const std::string& text,
                     const std::function<void(const std::string&)>& echo)
{
    if (!channel.IsOpen())
        return kPduNotOpen;
    // Nothing an earlier exchange left may pass for this one's answers.
    DiscardBoth(channel);
    WriteText(channel, "AT+CMGF=0\r");
    if (channel.WaitFor(std::string(smswait::kPduOk), kModeAnswerMs) < 0)
        return kPduNoModeAnswer;
    ReadAnswer(channel, clock, echo);
    clock.SleepMs(200);
    DiscardBoth(channel);

    const std::string pdu = PduWithoutBlanks(text);
    // The length is checked only after the mode command, so a bad one returns with AT+CMGF=0
    // already carried out but no message begun.
    const int length = PduTpduLength(pdu);
    if (length < 0)
        return kPduBadLength;
    WriteText(channel, "AT+CMGS=" + std::to_string(length) + "\r");
    if (channel.WaitFor(std::string(smswait::kPduPrompt), kPromptMs) < 0)
        return kPduNoPrompt;
    ReadAnswer(channel, clock, echo);
    DiscardBoth(channel);
    clock.SleepMs(200);

    // Ctrl-Z ends the PDU in place of a carriage return; the module takes everything up to it as
    // the message.
    WriteText(channel, pdu + "\x1A");
    if (channel.WaitFor(std::string(smswait::kSent), kSentMs) < 0)
        return kPduNotSent;
    ReadAnswer(channel, clock, echo);
    return kPduSent;
}

} // namespace pemro::phone
