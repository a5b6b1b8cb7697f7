/*
 * Reads, deletes and sends SMS messages by exchanging AT commands with the module over a channel.
 * Most steps go through SmsExchange, which clears both directions, writes a command and waits for
 * the wanted text or an error. Reading ends in ParseCmglList, which turns the listing into
 * records; sending first checks number and text, then sets the message format, waits for the
 * prompt and writes the body closed by Ctrl-Z. Message format is state kept in the module, so each
 * read or send sets it before the command that depends on it.
 */
#include "pemro/phone/smslist.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "pemro/phone/smspdu.h"
#include "pemro/phone/smswaits.h"
#include "platform/clock.h"
#include "platform/cp1252.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string_view>

namespace pemro::phone {

namespace {

constexpr int kSmsReadMax = 1024;
constexpr char kSmsCtrlZ = '\x1A';
constexpr char kSmsEsc = '\x1B';
// A header line or a PDU longer than any the module writes is no entry; bounding what the pattern sees
// also bounds the matcher's recursion.
constexpr std::size_t kCmglHeaderMax = 512;
constexpr std::size_t kCmglPduMax = 1024;

// Takes only what has already arrived, without waiting for more. A limit of 0 means no limit: with
// 3000 bytes waiting, 0 asks for all 3000 and 1024 asks for the first 1024.
std::string SmsReadSome(CChannel& channel, int most)
{
    const int available = channel.RxAvailable();
    if (available <= 0)
        return {};
    const int wanted = most > 0 && available > most ? most : available;
    std::string text(static_cast<std::size_t>(wanted), '\0');
    const int got = channel.Rx(text.data(), wanted, false);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

void SmsEchoText(const SmsEcho& echo, const std::string& text)
{
    if (echo && !text.empty())
        echo(text);
}

void SmsDiscard(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

// Sends the command after dropping what an earlier exchange left and waits for `want` or ERROR: true when
// `want` came first.
bool SmsExchange(CChannel& channel, std::string_view command, std::string_view want, int ms)
{
    SmsDiscard(channel);
    // A short write fails at once, since waiting for the answer to a cut command would only use up
    // the time limit.
    if (channel.Tx(command.data(), static_cast<int>(command.size()), false) !=
        static_cast<int>(command.size()))
        return false;
    int second = 0;
    const int found = channel.WaitFor_2(std::string(want), std::string(smswait::kError),
                                        static_cast<std::uint32_t>(ms), &second);
    // A negative result means neither text came in time; `second` set to 1 means the error text
    // was the one found. Both become false here, so a caller that must tell them apart has to call
    // WaitFor_2 itself.
    return found >= 0 && second == 0;
}

const std::regex& CmglRegex(bool otherBrand)
{
    // Both patterns are compiled once, on first use, and then shared by later calls.
    static const std::regex quoted(CmglPattern(false));
    static const std::regex plain(CmglPattern(true));
    return otherBrand ? plain : quoted;
}

std::u16string SmsWidened(const std::string& text)
{
    std::u16string wide;
    wide.reserve(text.size());
    // The unsigned type matters: byte 0xE9 becomes 0x00E9, where a signed char would be
    // sign-extended to 0xFFE9.
    for (unsigned char c : text)
        wide.push_back(static_cast<char16_t>(c));
    return wide;
}

// Stops at the first character that is not a digit, so "12,1,,30" gives 12 and a text without
// leading digits gives 0. There is no overflow check; the list pattern admits at most three index
// digits.
int SmsLeadingNumber(std::string_view text)
{
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::string CmglPattern(bool otherBrand)
{
    // The name field is unquoted text for otherBrand, otherwise a quoted text or nothing. Neither
    // form can cross a line end, which keeps a match from running into the next entry.
    const std::string alpha = otherBrand ? "[^\"\r\n]*" : "(?:\"[^\r\n]*\")?";
    // The whole name group is optional: "+CMGL: 3,1,,24" and "+CMGL: 3,1,24" both match, each
    // needing hex digits on the following line. The match ends at the first character that is not
    // a hex digit.
    return "\\+CMGL: \\d{1,3},\\d{1},(?:" + alpha + ",)?\\d{1,3}\r\n[0-9a-fA-F]+";
}

// Visits each header that starts a line and puts it either in the records or in the unparsed
// headers, so an entry that does not match is still reported. The search resumes one character
// after each hit, which lets a bad entry be passed without losing those behind it.
CmglList ParseCmglList(const std::string& response, bool otherBrand)
{
    CmglList list;
    const std::regex& pattern = CmglRegex(otherBrand);
    constexpr std::string_view kHead = "+CMGL:";
    CSmsPduCodec codec;
    for (std::size_t at = response.find(kHead); at != std::string::npos; at = response.find(kHead, at + 1)) {
        // Only at the start of a line: the text of a message in text mode could hold the prefix.
        if (at > 0 && response[at - 1] != '\n' && response[at - 1] != '\r')
            continue;
        const std::size_t headEnd = response.find("\r\n", at);
        const std::string header =
            response.substr(at, headEnd == std::string::npos ? std::string::npos : headEnd - at);
        // The matcher gets a copy of just this entry: the header and at most 1024 characters of
        // the next line. An entry with no line end after its header stays without a PDU and cannot
        // match.
        std::string entry = header;
        if (headEnd != std::string::npos && header.size() <= kCmglHeaderMax) {
            const std::size_t pduStart = headEnd + 2;
            const std::size_t pduEnd = response.find("\r\n", pduStart);
            const std::size_t pduSize =
                pduEnd == std::string::npos ? response.size() - pduStart : pduEnd - pduStart;
            entry += "\r\n" + response.substr(pduStart, std::min(pduSize, kCmglPduMax));
        }
        std::smatch match;
        // match_continuous ties the match to the start of the entry. The size test comes first, so
        // an overlong header never reaches the regex, and what is stored of it is cut to 512
        // characters.
        if (header.size() > kCmglHeaderMax ||
            !std::regex_search(entry, match, pattern, std::regex_constants::match_continuous)) {
            list.unparsed.push_back(header.substr(0, kCmglHeaderMax));
            continue;
        }
        const std::string matched = match.str();
        // The pattern allows a single line feed, the one between header and PDU, so the PDU starts
        // right behind it.
        const std::size_t pdu = matched.find('\n');
        // One codec serves the whole list, so it is reset before each PDU to keep fields of the
        // previous message out of this record.
        codec.Reset();
        (void)codec.DecodePdu(matched.substr(pdu + 1));
        SmsRecord record;
        // Skipping "+CMGL:" and the space after it puts the index first: "+CMGL: 12,1,,30" leaves
        // "12,1,,30".
        record.index = SmsLeadingNumber(std::string_view(matched).substr(kHead.size() + 1));
        record.number = codec.Number;
        record.date = codec.DateText + "," + codec.TimeText;
        // Alphabet 2 is UCS2, already held as UTF-16 units; for other alphabets each byte of Text
        // becomes one unit.
        record.wideText = codec.Alphabet == 2 ? codec.WideText : SmsWidened(codec.Text);
        list.records.push_back(std::move(record));
    }
    return list;
}

const char* InboxErrorMessage(InboxError error)
{
    switch (error) {
    case InboxError::None:
        return nullptr;
    case InboxError::NotOpen:
        return "Error serial not inited";
    case InboxError::StorageSetting:
        return "Error serial no response to message storage setting";
    case InboxError::ServiceCentre:
        return "Error serial no response to service centre";
    case InboxError::PduMode:
        return "Error setting sms text mode";
    case InboxError::List:
        return "Error getting list sms";
    }
    return nullptr;
}

// Runs four commands in a fixed order: storage, service centre, PDU mode, list. The first one that
// fails ends the read with its own error and an empty list, as the list is filled only after the
// last step.
InboxRead ReadInbox(CChannel& channel, platform::Clock& clock, bool otherBrand, const SmsEcho& echo,
                    const InboxTimes& times)
{
    InboxRead read;
    if (!channel.IsOpen()) {
        read.error = InboxError::NotOpen;
        return read;
    }
    // Clears both directions so that a late answer to the failed step does not stay behind for the
    // next exchange.
    const auto fail = [&](InboxError error) {
        SmsDiscard(channel);
        read.error = error;
        return read;
    };
    if (!SmsExchange(channel, "AT+CPMS=\"SM\"\r", smswait::kOkLine, times.answerMs))
        return fail(InboxError::StorageSetting);
    clock.SleepMs(100);
    if (!SmsExchange(channel, "AT+CSCA?\r", smswait::kOkLine, times.answerMs))
        return fail(InboxError::ServiceCentre);
    SmsEchoText(echo, SmsReadSome(channel, 0));
    clock.SleepMs(100);
    if (!SmsExchange(channel, "AT+CMGF=0\r", smswait::kOkLine, times.answerMs))
        return fail(InboxError::PduMode);
    clock.SleepMs(100);
    // In PDU mode 4 asks for all messages, read and unread, received and stored; text mode takes
    // words such as "ALL" instead, so AT+CMGF=0 has to come before this.
    if (!SmsExchange(channel, "AT+CMGL=4\r", smswait::kOkLine, times.listMs))
        return fail(InboxError::List);
    // Relies on the reply still being unread after the wait, and reads it without a limit because
    // a full storage can exceed kSmsReadMax.
    const std::string response = SmsReadSome(channel, 0);
    SmsEchoText(echo, response);
    read.list = ParseCmglList(response, otherBrand);
    clock.SleepMs(100);
    (void)channel.RxClear();
    return read;
}

const char* DeleteErrorMessage(DeleteResult result)
{
    switch (result) {
    case DeleteResult::Deleted:
        return nullptr;
    case DeleteResult::NotOpen:
        return "Error serial not inited";
    case DeleteResult::NoAnswer:
        return "Error serial no response to message delete";
    case DeleteResult::Refused:
        return "Error deleting the message";
    }
    return nullptr;
}

// Calls WaitFor_2 directly rather than SmsExchange, because silence (NoAnswer) and an error reply
// (Refused) are reported as different results.
DeleteResult DeleteMessage(CChannel& channel, platform::Clock& clock, int index, const SmsEcho& echo,
                           int answerMs)
{
    if (!channel.IsOpen())
        return DeleteResult::NotOpen;
    SmsDiscard(channel);
    const std::string command = "AT+CMGD=" + std::to_string(index) + "\r";
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
    int second = 0;
    const int found = channel.WaitFor_2(std::string(smswait::kOkLine), std::string(smswait::kError),
                                        static_cast<std::uint32_t>(answerMs), &second);
    if (found < 0 || second == 1) {
        SmsDiscard(channel);
        return found < 0 ? DeleteResult::NoAnswer : DeleteResult::Refused;
    }
    clock.SleepMs(100);
    SmsEchoText(echo, SmsReadSome(channel, kSmsReadMax));
    (void)channel.RxClear();
    return DeleteResult::Deleted;
}

// Waits up to 4000 ms and clears the channel whether or not the module agreed; only an accepted
// setting is echoed.
bool SelectSmsCharset(CChannel& channel, platform::Clock& clock, bool otherBrand, const SmsEcho& echo)
{
    const std::string_view command = otherBrand ? "AT+CSCS=\"GSM\"\r" : "AT+CSCS=\"8859-1\"\r";
    const bool accepted = SmsExchange(channel, command, smswait::kOkLine, 4000);
    if (accepted) {
        clock.SleepMs(100);
        SmsEchoText(echo, SmsReadSome(channel, kSmsReadMax));
        clock.SleepMs(10);
    }
    SmsDiscard(channel);
    return accepted;
}

// Drops spaces, underscores and hyphens, so "+39 347-12_3" becomes "+39347123". On failure
// `number` may hold the stripped text and `refusal` the reason; refusedResult lets each sender
// report the case under its own code.
bool PrepareSmsNumber(const std::string& typed, std::string& number, SendRefusal& refusal, int refusedResult)
{
    number.clear();
    for (char c : typed) {
        if (c != ' ' && c != '_' && c != '-')
            number += c;
    }
    if (number.empty()) {
        refusal = {refusedResult, "there is no telephone number"};
        return false;
    }
    if (!pemro::IsValidPhoneNumber(number) || !pemro::IsQuotableParameter(number)) {
        refusal = {refusedResult, "The telephone number must not have letters"};
        return false;
    }
    return true;
}

namespace {

// A text of `units` characters (UTF-16 units for UCS2) that one message cannot hold is refused with its
// length and the limit.
bool RefuseLongText(std::size_t units, bool gsm, bool twoUnitCharacters, SendRefusal& refusal)
{
    // A UCS2 unit takes two octets, hence half the octet limit. A text exactly at the limit is
    // accepted.
    const std::size_t most = gsm ? kSmsMaxSeptets : kSmsMaxOctets / 2;
    if (units <= most)
        return false;
    std::string message = "The text is too long for one message\n";
    message += gsm ? "GSM (7 Bit)" : "UCS2 (16 Bit)";
    message +=
        " takes at most " + std::to_string(most) + " characters; this one has " + std::to_string(units);
    if (twoUnitCharacters)
        message += "\n(a character outside the basic plane counts as two)";
    refusal = {kSendTextRefused, message};
    return true;
}

bool RefuseEndingCharacters(const std::string& text, SendRefusal& refusal)
{
    // At the message prompt Ctrl-Z ends the text and ESC cancels it, so either one inside the text
    // would cut the message short or drop it.
    if (text.find(kSmsCtrlZ) == std::string::npos && text.find(kSmsEsc) == std::string::npos)
        return false;
    refusal = {kSendTextRefused, "The text must not hold Ctrl-Z or ESC"};
    return true;
}

std::string CodePointName(char32_t codePoint)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

SendRefusal UnsendableCharacter(char32_t codePoint, std::size_t position)
{
    return {kSendTextRefused,
            "The character " + CodePointName(codePoint) + " at position " + std::to_string(position) +
                " cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page can send it"};
}

// The 8859-1 byte of a character; -1 for one it lacks. Its 0x80-0x9F are the C1 control codes, which no
// recipient shows: Windows-1252 puts letters there that 8859-1 has nowhere.
int Latin1Byte(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<int>(codePoint);
    return -1;
}

// A Windows-1252 text for a module told AT+CSCS="8859-1": refused at its first byte of 0x80-0x9F.
bool RefuseOutsideLatin1(const std::string& text, SendRefusal& refusal)
{
    // The text has one byte per character, so i + 1 is the position counted from 1 that the user
    // sees. Byte 0x80, the euro sign U+20AC, is refused here.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t codePoint = platform::Cp1252ToCodePoint(static_cast<unsigned char>(text[i]));
        if (Latin1Byte(codePoint) < 0) {
            refusal = UnsendableCharacter(codePoint, i + 1);
            return true;
        }
    }
    return false;
}

// Runs one step of a sender: false when `want` did not come in time; on success pauses, echoes and drops
// what is left.
bool SmsSendStep(CChannel& channel, platform::Clock& clock, std::string_view command, std::string_view want,
                 int ms, const SmsEcho& echo)
{
    if (!SmsExchange(channel, command, want, ms))
        return false;
    clock.SleepMs(100);
    SmsEchoText(echo, SmsReadSome(channel, kSmsReadMax));
    return true;
}

// The PDU's "AT+CMGS=" length: its octets after the leading service-centre "00"; -1 when odd or empty.
int SmsTpduOctets(const std::string& pdu)
{
    if (pdu.size() <= 2 || (pdu.size() - 2) % 2 != 0)
        return -1;
    // Two hex digits make one octet: a PDU of 40 digits loses the leading "00" and gives 19.
    return static_cast<int>((pdu.size() - 2) / 2);
}

// Shared by both PDU senders, which pass their own result codes. Success is among them:
// SendGsmText passes 1 and SendUcs2Text 0, so a caller cannot test both senders the same way.
int SmsSendPduSteps(CChannel& channel, platform::Clock& clock, const std::string& pdu, int octets,
                    const SmsEcho& echo, const SendTimes& times, int noPrompt, int noSent, int sent)
{
    const std::string command = "AT+CMGS=" + std::to_string(octets) + "\r";
    if (!SmsSendStep(channel, clock, command, smswait::kPrompt, times.promptMs, echo))
        return noPrompt;
    // The prompt stays: the text goes after it without a new exchange.
    (void)channel.RxClear();
    clock.SleepMs(200);
    const std::string body = pdu + kSmsCtrlZ;
    (void)channel.Tx(body.data(), static_cast<int>(body.size()), false);
    int second = 0;
    if (channel.WaitFor_2(std::string(smswait::kSent), std::string(smswait::kError),
                          static_cast<std::uint32_t>(times.sentPduMs), &second) < 0 ||
        second == 1)
        return noSent;
    clock.SleepMs(100);
    SmsEchoText(echo, SmsReadSome(channel, kSmsReadMax));
    return sent;
}

} // namespace

// Must agree with the branch on otherBrand in SendGsmText, so that CheckSmsText judges a text by
// the coding it will be sent in.
SmsTextCoding TextPageCoding(bool gsmChosen, bool otherBrand)
{
    if (!gsmChosen)
        return SmsTextCoding::Ucs2;
    return otherBrand ? SmsTextCoding::Gsm7Pdu : SmsTextCoding::Latin1;
}

// Returns true when the text can be sent, whereas the Refuse helpers return true when it cannot,
// hence the negations. `refusal` is written only on failure.
bool CheckSmsText(const std::u16string& text, SmsTextCoding coding, SendRefusal& refusal)
{
    if (coding == SmsTextCoding::Ucs2) {
        // Surrogates do not change the count, which is in units; they only add the note that such
        // a character counts as two.
        const bool pairs = std::any_of(text.begin(), text.end(),
                                       [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; });
        return !RefuseLongText(text.size(), false, pairs, refusal);
    }
    std::string bytes;
    std::size_t position = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The extra step of i makes the pair one character in `position`.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        ++position;
        const int byte =
            coding == SmsTextCoding::Latin1 ? Latin1Byte(codePoint) : platform::CodePointToCp1252(codePoint);
        if (byte < 0) {
            refusal = UnsendableCharacter(codePoint, position);
            return false;
        }
        bytes += static_cast<char>(byte);
    }
    return !RefuseEndingCharacters(bytes, refusal) && !RefuseLongText(bytes.size(), true, false, refusal);
}

int SendGsmText(CChannel* channel, platform::Clock& clock, bool otherBrand, const std::string& typedNumber,
                const std::string& text, SendRefusal& refusal, const SmsEcho& echo, const SendTimes& times)
{
    if (channel == nullptr)
        return kSendNoChannel;
    if (!channel->IsOpen())
        return kSendNotOpen;
    // Refused before anything is sent: an empty destination would go out as AT+CMGS="".
    std::string number;
    if (!PrepareSmsNumber(typedNumber, number, refusal, -6))
        return refusal.result;
    // These checks run before the first command, so a refused text leaves the module's message
    // format untouched.
    if (RefuseEndingCharacters(text, refusal) || RefuseLongText(text.size(), true, false, refusal))
        return refusal.result;
    if (!otherBrand && RefuseOutsideLatin1(text, refusal))
        return refusal.result;
    // The otherBrand path sends a 7-bit PDU; the other sends the bytes as they are in text mode,
    // where AT+CMGS takes the quoted number instead of a length.
    if (otherBrand) {
        if (!SmsSendStep(*channel, clock, "AT+CMGF=0\r", smswait::kOkLine, times.answerMs, echo))
            return kSendNoFormat;
        clock.SleepMs(200);
        CSmsPduCodec codec;
        codec.Alphabet = 0;
        const std::string pdu = codec.EncodePdu(number, text, 0);
        const int octets = SmsTpduOctets(pdu);
        if (octets < 0)
            return -8;
        return SmsSendPduSteps(*channel, clock, pdu, octets, echo, times, -4, -5, 1);
    }
    if (!SmsSendStep(*channel, clock, "AT+CMGF=1\r", smswait::kOkLine, times.answerMs, echo))
        return kSendNoFormat;
    clock.SleepMs(200);
    // Type 145 marks an international number and 129 an unknown kind: "+39347123" goes out as
    // AT+CMGS="+39347123",145.
    const std::string command =
        "AT+CMGS=\"" + number + (number.find('+') != std::string::npos ? "\",145\r" : "\",129\r");
    if (!SmsSendStep(*channel, clock, command, smswait::kPrompt, times.promptMs, echo))
        return -4;
    (void)channel->RxClear();
    clock.SleepMs(200);
    const std::string body = text + kSmsCtrlZ;
    (void)channel->Tx(body.data(), static_cast<int>(body.size()), false);
    int second = 0;
    // From here the module has the whole message, so -5 on a time-out means no confirmation was
    // seen, not that nothing was sent.
    if (channel->WaitFor_2(std::string(smswait::kSent), std::string(smswait::kError),
                           static_cast<std::uint32_t>(times.sentTextMs), &second) < 0 ||
        second == 1)
        return -5;
    clock.SleepMs(100);
    SmsEchoText(echo, SmsReadSome(*channel, kSmsReadMax));
    return 1;
}

std::string ToUcs2Hex(const std::u16string& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(text.size() * 4);
    for (char16_t unit : text) {
        // Takes the highest four bits first, so U+0041 becomes "0041" and U+20AC "20AC"; a
        // surrogate pair gives eight digits.
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += kDigits[(unit >> shift) & 0xF];
    }
    return hex;
}

// Works as the PDU path of SendGsmText does, but its numbers differ: -6 is an unusable PDU here
// and a refused number there, and success is 0 rather than 1.
int SendUcs2Text(CChannel* channel, platform::Clock& clock, const std::string& typedNumber,
                 const std::u16string& text, SendRefusal& refusal, const SmsEcho& echo,
                 const SendTimes& times)
{
    if (channel == nullptr)
        return kSendNoChannel;
    if (!channel->IsOpen())
        return kSendNotOpen;
    std::string number;
    if (!PrepareSmsNumber(typedNumber, number, refusal, kSendUcs2NumberRefused))
        return refusal.result;
    // Never less than the user wrote: what one message cannot hold is refused, not cut.
    if (!CheckSmsText(text, SmsTextCoding::Ucs2, refusal))
        return refusal.result;
    if (!SmsSendStep(*channel, clock, "AT+CMGF=0\r", smswait::kOkLine, times.answerMs, echo))
        return kSendNoFormat;
    clock.SleepMs(200);
    CSmsPduCodec codec;
    codec.Alphabet = 2;
    const std::string pdu = codec.EncodePdu(number, ToUcs2Hex(text), 0);
    const int octets = SmsTpduOctets(pdu);
    if (octets < 0)
        return -6;
    return SmsSendPduSteps(*channel, clock, pdu, octets, echo, times, -7, -8, 0);
}

} // namespace pemro::phone
