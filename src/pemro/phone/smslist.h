#pragma once

#include <functional>
#include <string>
#include <vector>

class CChannel;
namespace platform {
class Clock;
}

// The SIM's short messages as the SMS sheet reads, deletes and sends them: the AT+CMGL list in PDU mode,
// AT+CMGD, and AT+CMGS in text mode and PDU mode. Every exchange drops unread data first and waits for
// its final result ("\r\nOK\r\n" or ERROR) for a bounded time. The caller holds the module (ModulePort).
namespace pemro::phone {

// One message of the inbox.
struct SmsRecord {
    std::string number; // the sender, as the codec reads it
    int index = 0;      // in the SIM storage
    std::string date;   // date text, ',', time text
    std::u16string wideText;
};

struct CmglList {
    std::vector<SmsRecord> records; // in the order of the answer
    // The "+CMGL:" lines that no entry could be read from, as they came (without their line end).
    std::vector<std::string> unparsed;
};

// The entry pattern: +CMGL: index,status,alpha,length CR LF pdu. The alphabetic field is any text in
// double quotes, or, for otherBrand modules, any text without them; it may be empty or left out with its
// comma, as 27.005 allows.
[[nodiscard]] std::string CmglPattern(bool otherBrand);

// Every entry of an answer to AT+CMGL in PDU mode, each PDU decoded; a PDU the codec refuses still gives
// a record with whatever it read.
[[nodiscard]] CmglList ParseCmglList(const std::string& response, bool otherBrand);

// Where what was read is copied (the windows pass it only while exchanges are shown); empty: nowhere.
using SmsEcho = std::function<void(const std::string&)>;

enum class InboxError {
    None,
    NotOpen,        // "Error serial not inited"
    StorageSetting, // "Error serial no response to message storage setting"
    ServiceCentre,  // "Error serial no response to service centre"
    PduMode,        // "Error setting sms text mode"
    List,           // "Error getting list sms"
};
[[nodiscard]] const char* InboxErrorMessage(InboxError error);

struct InboxTimes {
    int answerMs = 3000; // storage, service centre, message format
    int listMs = 15000;
};

struct InboxRead {
    InboxError error = InboxError::None;
    CmglList list;
};

// AT+CPMS="SM", AT+CSCA?, AT+CMGF=0, AT+CMGL=4 and the list's entries.
[[nodiscard]] InboxRead ReadInbox(CChannel& channel, platform::Clock& clock, bool otherBrand,
                                  const SmsEcho& echo = {}, const InboxTimes& times = {});

enum class DeleteResult {
    Deleted,
    NotOpen,  // "Error serial not inited"
    NoAnswer, // "Error serial no response to message delete"
    Refused,  // "Error deleting the message"
};
[[nodiscard]] const char* DeleteErrorMessage(DeleteResult result);

// AT+CMGD=index, 4000 ms.
[[nodiscard]] DeleteResult DeleteMessage(CChannel& channel, platform::Clock& clock, int index,
                                         const SmsEcho& echo = {}, int answerMs = 4000);

// AT+CSCS="GSM" (otherBrand) or AT+CSCS="8859-1", 4000 ms; false when it was not accepted.
[[nodiscard]] bool SelectSmsCharset(CChannel& channel, platform::Clock& clock, bool otherBrand,
                                    const SmsEcho& echo = {});

// The results of the senders. Sent: 1 for a GSM text, 0 for UCS2.
inline constexpr int kSendNoChannel = -1;
inline constexpr int kSendNotOpen = -2;
inline constexpr int kSendNoFormat = -3;
// GSM: -4 no prompt, -5 no "+CMGS:", -6 number refused, -8 odd PDU length.
// UCS2: -6 odd PDU length, -7 no prompt, -8 no "+CMGS:".
// The text holds Ctrl-Z or ESC (which end it early), a character the coding cannot carry, or more than
// one message holds.
inline constexpr int kSendTextRefused = -9;
inline constexpr int kSendUcs2NumberRefused = -10; // UCS2: an empty number, or one the check refuses
inline constexpr int kSendUcs2NoEditor = -11;      // UCS2: no Unicode editor

// The message box of a refused number or text; empty when nothing was refused.
struct SendRefusal {
    int result = 0;
    std::string message;
};

// Blanks, underscores and hyphens removed, then checked: an empty number ("there is no telephone number"),
// one the phone-number check refuses or one that would break a quoted parameter ("The telephone number
// must not have letters") is refused with the message set and the sender's number result.
[[nodiscard]] bool PrepareSmsNumber(const std::string& typed, std::string& number, SendRefusal& refusal,
                                    int refusedResult);

// How a text travels, which decides the characters it may hold.
enum class SmsTextCoding {
    Latin1,  // GSM (7 Bit) in text mode: the bytes as they are, after AT+CSCS="8859-1"
    Gsm7Pdu, // GSM (7 Bit) in a PDU: the Windows-1252 text put into the default alphabet
    Ucs2,    // UCS2 (16 Bit) in a PDU
};

// The text page's: GSM goes in text mode but to the other brand's modules, which take it as a PDU.
[[nodiscard]] SmsTextCoding TextPageCoding(bool gsmChosen, bool otherBrand);

// A text as the user typed it, checked for its coding: in GSM every character must have a byte of the
// 8-bit set (else it would go as '?'), in text mode one of 8859-1 (the bytes 0x80-0x9F that Windows-1252
// gives its quotes and the euro sign are control codes there), none may be Ctrl-Z or ESC, and at most 160
// fit one message; in UCS2 at most 70 UTF-16 units do. Refused with the message set and kSendTextRefused.
[[nodiscard]] bool CheckSmsText(const std::u16string& text, SmsTextCoding coding, SendRefusal& refusal);

// How long the senders wait for each answer; tests shorten them.
struct SendTimes {
    int answerMs = 3000;
    int promptMs = 3000;
    int sentTextMs = 11000;
    int sentPduMs = 8000;
};

// A GSM text (Windows-1252): in text mode (AT+CMGF=1, AT+CMGS="number",129/145), or for otherBrand
// modules as a PDU. A text longer than one message is refused, as one with Ctrl-Z or ESC, and in text mode
// one with a character 8859-1 does not have.
[[nodiscard]] int SendGsmText(CChannel* channel, platform::Clock& clock, bool otherBrand,
                              const std::string& typedNumber, const std::string& text, SendRefusal& refusal,
                              const SmsEcho& echo = {}, const SendTimes& times = {});

// A UCS2 text, always as a PDU; one of more than 70 code units is refused.
[[nodiscard]] int SendUcs2Text(CChannel* channel, platform::Clock& clock, const std::string& typedNumber,
                               const std::u16string& text, SendRefusal& refusal, const SmsEcho& echo = {},
                               const SendTimes& times = {});

// Each UTF-16 code unit as four upper-case hex digits, high byte first.
[[nodiscard]] std::string ToUcs2Hex(const std::u16string& text);

} // namespace pemro::phone
