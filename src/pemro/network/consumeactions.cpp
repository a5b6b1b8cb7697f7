/*
 * Reads and writes the module's five event monitor entries and its alert address and port, as AT
 * commands on a channel the caller has already opened. A read clears the channel, sends a query,
 * waits for the final OK and passes the answer to a parser that works on text alone. A write
 * checks the form first, then sends two or three commands, each one only after the OK of the one
 * before. The parsers count on the exact wording the command builders send, so the two must change
 * together. Records and settings belong to the caller; nothing is kept here between calls.
 */
#include "pemro/network/consumeactions.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "platform/clock.h"
#include "platform/decimal.h"

#include <optional>

namespace pemro::network {

namespace {

constexpr std::uint32_t kEvMoniReadMs = 3500;
constexpr std::uint32_t kIpReadMs = 4000;
// Applies to each command of a write separately: a TCP alert sends three, so its waits can add up
// to 9000 ms, the pauses aside.
constexpr std::uint32_t kWriteAnswerMs = 3000;
constexpr std::uint32_t kAfterIpSettingsMs = 50;
constexpr std::uint32_t kBeforeEnableMs = 80;
// The final result on a line of its own: an "OK" inside an entry's text or a command's echo is no answer.
constexpr std::string_view kFinalOk = "\r\nOK\r\n";
// Only the module's own line can hold this: the texts inside the commands are refused line ends.
constexpr std::string_view kFinalError = "\r\nERROR";
constexpr std::size_t kLabelLength = 8; // "CONSUME1"

constexpr const char* kNotQuotable =
    "The alerting text must not contain quotes, backslashes, line ends or Ctrl-Z";
constexpr const char* kBadIpAddress = "The IP address must be four numbers from 0 to 255 separated by dots";
constexpr const char* kBadPort = "The port must be a number from 1 to 65535";

int DecimalOf(std::string_view text)
{
    return platform::AtoiSaturating(text);
}

void DiscardAll(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

// True only when the channel took the whole text. A partly sent command counts as a failure, and
// the callers then do not wait for an answer.
bool SendText(CChannel& channel, std::string_view text)
{
    return channel.Tx(text.data(), static_cast<int>(text.size()), false) == static_cast<int>(text.size());
}

// Takes count bytes (or all there are) out of the channel.
std::string TakeBytes(CChannel& channel, std::size_t count)
{
    std::string text;
    // Rx may deliver less than was asked for, so each turn asks for what is still lacking. Zero or
    // a negative result ends the loop, and the text returned is then shorter than count.
    while (text.size() < count) {
        std::string chunk(count - text.size(), '\0');
        const int got = channel.Rx(chunk.data(), static_cast<int>(chunk.size()), false);
        if (got <= 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

void EchoText(const ConsumeEcho& echo, const std::string& text)
{
    if (echo && !text.empty())
        echo(text);
}

// Waits for the final OK of the command just sent and reads the answer out through it, so that the next
// wait sees only what comes after. nullopt: ERROR or nothing in time (the answer stays unread).
std::optional<std::string> AwaitOk(CChannel& channel, std::uint32_t ms, const ConsumeEcho& echo)
{
    int second = 0;
    const int at = channel.WaitFor_2(std::string(kFinalOk), std::string(kFinalError), ms, &second);
    // second is 1 when the ERROR text was the one matched; a negative offset means neither came in
    // time.
    if (at < 0 || second == 1)
        return std::nullopt;
    // The count reaches to the end of the OK: matched at offset 40, its 6 characters make it 46
    // bytes. Whatever follows stays in the channel.
    std::string answer = TakeBytes(channel, static_cast<std::size_t>(at) + kFinalOk.size());
    EchoText(echo, answer);
    return answer;
}

// The label with its quotes, which both the search in an answer and the write command need. It is
// empty outside 1..5, and WriteConsumeAction uses that to detect a form without a record.
std::string LabelOf(int action)
{
    if (action < 1 || action > 5)
        return {};
    return "\"CONSUME" + std::to_string(action) + "\"";
}

// An empty text is not a number. The address check relies on this to refuse "1..2.3" and a
// trailing dot.
bool IsDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// For "AT#BLOCKCONSUME=3,1" this gives service 3 and block 1. The kind is set before the rest is
// checked, so a caller must reset it after a 0, as ParseEvMoniAnswer does.
int ParseBlockConsume(std::string_view line, ConsumeAction& action)
{
    const std::size_t at = line.find("BLOCKCONSUME");
    if (at == std::string_view::npos)
        return 0;
    action.kind = kConsumeKindBlock;
    const std::size_t restAt = at + 13; // behind "BLOCKCONSUME="
    if (restAt >= line.size())
        return 0;
    const std::string_view rest = line.substr(restAt);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return 0;
    action.service = DecimalOf(rest.substr(0, comma));
    // Just one character is taken, because the closing quote of the stored command follows it
    // directly.
    action.block = DecimalOf(rest.substr(comma + 1, 1));
    return 1;
}

// Splits what follows "CMGS=" at the first comma into number and text. The number is stored before
// the text is checked, so a 0 for an empty text still leaves the new number in the record.
int ParseCmgsAlert(std::string_view line, ConsumeAction& action)
{
    constexpr std::string_view kCmgs = "CMGS=";
    const std::size_t at = line.find(kCmgs);
    if (at == std::string_view::npos)
        return 0;
    const std::string_view rest = line.substr(at + kCmgs.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return 0;
    const std::string_view number = rest.substr(0, comma);
    const std::string_view text = rest.substr(comma + 1);
    if (number.empty())
        return 0;
    action.phoneNumber = std::string(number);
    action.kind = kConsumeKindSms;
    if (text.empty())
        return 0;
    // The module shows the entry's command inside quotes with the alert's own quotes: "...,"text"".
    if (const std::size_t quotes = text.find("\"\""); quotes != std::string_view::npos)
        action.smsText = std::string(text.substr(1, quotes >= 1 ? quotes - 1 : 0));
    else
        action.smsText = std::string(text);
    // With the text "Limit"" (one quote before, two behind) the pair is found at offset 6, and the
    // 5 characters from offset 1 give Limit. Without a pair the text is kept whole, quotes
    // included.
    return 1;
}

int ParseSsendLineAlert(std::string_view line, ConsumeAction& action)
{
    const std::size_t at = line.find("AT#SGACT=");
    if (at == std::string_view::npos)
        return 0;
    action.kind = kConsumeKindTcp;
    // The skip is 9 characters for "AT#SGACT=" plus 4 for "1,1;", the form EvMoniWriteCommand
    // sends. A change of that prefix there must be matched here.
    const std::size_t restAt = at + 13; // behind "AT#SGACT=1,1;"
    if (restAt >= line.size())
        return 0;
    const std::string_view rest = line.substr(restAt);
    constexpr std::string_view kSend = "#SSENDLINE=";
    const std::size_t send = rest.find(kSend);
    if (send == std::string_view::npos)
        return 0;
    const std::string_view text = rest.substr(send + kSend.size());
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos) {
        action.tcpText = std::string(text);
        return 1;
    }
    // A missing closing quote is tolerated: the text then runs to the end of the line. The result
    // is 1 either way.
    const std::size_t close = text.find('"', open + 1);
    action.tcpText = std::string(
        text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    return 1;
}

// Works in three passes: find the labels, cut out the entry lines, then fill the records. Every
// refusal happens in the first two, so the records are touched only once the whole answer has
// proved complete.
int ParseEvMoniAnswer(std::string_view answer, ConsumeActions& actions)
{
    // The labels are looked for with their quotes: the entries' texts cannot hold a quote, so a text that
    // names a label cannot be taken for it.
    std::array<std::size_t, 5> labelAt{};
    for (int n = 0; n < 5; ++n) {
        const std::size_t at = answer.find(LabelOf(n + 1));
        if (at == std::string_view::npos)
            return 0;
        // One past the match, so the offset points at the C of the label and not at its quote. The
        // offsets must rise strictly, or the slices below would run backwards.
        labelAt[n] = at + 1;
        if (n > 0 && labelAt[n] <= labelAt[n - 1])
            return 0;
    }
    const std::size_t okAt = answer.find(kFinalOk, labelAt[4]);
    if (okAt == std::string_view::npos)
        return 0;

    std::array<std::string_view, 5> lines;
    for (int n = 0; n < 5; ++n) {
        const std::size_t from = labelAt[n] + kLabelLength;
        // The last entry has no label behind it and ends at the OK. The 2 extra characters take in
        // the line end that opens the OK pattern, so the entry has a '\r' even when that is the
        // only one.
        const std::size_t to = n < 4 ? labelAt[n + 1] : okAt + 2;
        const std::string_view entry = answer.substr(from, to - from);
        const std::size_t lineEnd = entry.find('\r');
        // An entry cut short: nothing of the answer is trusted.
        if (lineEnd == std::string_view::npos)
            return 0;
        lines[n] = entry.substr(0, lineEnd);
    }

    // Starting from the caller's records keeps the fields of the other kinds: an entry now read as
    // a block keeps its earlier SMS text.
    ConsumeActions read = actions;
    for (int n = 0; n < 5; ++n) {
        const std::string_view line = lines[n];
        ConsumeAction& record = read[n];
        record.action = n + 1;
        // The line starts at the label's closing quote, so offset 2 is behind the quote and the
        // comma: ",1,0,... is read from the 1. A line of two characters or fewer counts as
        // disabled.
        record.enabled = line.size() > 2 ? DecimalOf(line.substr(2)) : 0;
        if (line.find("CMGS") == std::string_view::npos) {
            // The TCP parser runs only when the block parser returned 0. An entry that neither
            // recognises gets kind none and does not fail the read.
            if (ParseBlockConsume(line, record) == 0 && ParseSsendLineAlert(line, record) == 0)
                record.kind = kConsumeKindNone;
        } else {
            record.kind = kConsumeKindSms;
            if (ParseCmgsAlert(line, record) == 0)
                record.kind = kConsumeKindNone;
        }
    }
    actions = read;
    return 1;
}

int ParseIpConsumeCfgAnswer(std::string_view answer, ConsumeIpSettings& settings)
{
    constexpr std::string_view kMarker = "#IPCONSUMECFG:";
    const std::size_t at = answer.find(kMarker);
    if (at == std::string_view::npos)
        return 0;
    const std::string_view rest = answer.substr(at + kMarker.size());
    const std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos)
        return 0;
    // The search starts at the quote, so commas in the fields ahead of the address do not count.
    const std::size_t comma = rest.find(',', quote);
    if (comma == std::string_view::npos)
        return 0;
    const std::string_view address = rest.substr(quote, comma - quote);
    const std::size_t portEnd = rest.find(',', comma + 1);
    if (portEnd == std::string_view::npos)
        return 0;
    std::string ip;
    // The slice still has its quotes and loses its first and last character here. A pair of
    // adjacent quotes means no address is set and gives an empty string, which is still a
    // successful read.
    if (address.find("\"\"") == std::string_view::npos && address.size() >= 2)
        ip = std::string(address.substr(1, address.size() - 2));
    settings.ipAddress = ip;
    settings.port = std::string(rest.substr(comma + 1, portEnd - comma - 1));
    return 1;
}

int ReadEvMoni(CChannel& channel, platform::Clock& /*clock*/, ConsumeActions& actions,
               const ConsumeEcho& echo)
{
    if (!channel.IsOpen())
        return 0;
    DiscardAll(channel);
    if (!SendText(channel, "AT#EVMONI?\r"))
        return 0;
    // On ERROR or silence nothing is echoed. An answer that did end with OK has been taken and
    // echoed even if the parser then refuses it.
    const std::optional<std::string> answer = AwaitOk(channel, kEvMoniReadMs, echo);
    if (!answer)
        return 0;
    return ParseEvMoniAnswer(*answer, actions);
}

int ReadIpConsumeCfg(CChannel& channel, platform::Clock& /*clock*/, ConsumeIpSettings& settings,
                     const ConsumeEcho& echo)
{
    if (!channel.IsOpen())
        return 0;
    DiscardAll(channel);
    if (!SendText(channel, "AT#IPCONSUMECFG?\r"))
        return 0;
    const std::optional<std::string> answer = AwaitOk(channel, kIpReadMs, echo);
    if (!answer)
        return 0;
    return ParseIpConsumeCfgAnswer(*answer, settings);
}

ConsumeActions ActionsForTab(const ConsumeActions& read, const ConsumeIpSettings& ip)
{
    ConsumeActions out = read;
    for (ConsumeAction& a : out) {
        a.ipAddress = ip.ipAddress;
        a.port = ip.port;
    }
    return out;
}

bool IsValidConsumeIpAddress(std::string_view address)
{
    int parts = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = address.find('.', from);
        const std::string_view part = address.substr(from, dot == std::string_view::npos ? dot : dot - from);
        // The limit of 3 digits comes before the conversion, so the value is at most 999. Leading
        // zeros are accepted.
        if (!IsDigits(part) || part.size() > 3 || DecimalOf(part) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        // After a trailing dot this equals the length of the address; the next part is then empty
        // and refused. Three or five good parts get through the loop and fail the count at the
        // end.
        from = dot + 1;
    }
    return parts == 4;
}

bool IsValidConsumePort(std::string_view port)
{
    // Five digits give at most 99999, which fits an int before the range check.
    if (!IsDigits(port) || port.size() > 5)
        return false;
    const int value = DecimalOf(port);
    return value >= 1 && value <= 65535;
}

const char* CheckConsumeActionForm(const ConsumeActionForm& form)
{
    switch (form.kind) {
    case kConsumeKindBlock:
        if (form.serviceIndex < 0 || form.serviceIndex >= static_cast<int>(kConsumeServiceTexts.size()))
            return "Error blockconsume";
        return nullptr;
    case kConsumeKindSms:
        if (form.phoneNumber.empty())
            return "Error zero length for tel nbr";
        if (!IsValidPhoneNumber(form.phoneNumber))
            return "The telephone number must not have letters";
        if (form.text.empty())
            return "No text for the SMS";
        if (!IsQuotableParameter(form.text))
            return kNotQuotable;
        return nullptr;
    case kConsumeKindTcp:
        // Everything is checked before the IP settings are written: a refused text must not leave them
        // changed.
        if (form.text.empty())
            return "No text for the TCP";
        if (!IsQuotableParameter(form.text))
            return kNotQuotable;
        if (!IsValidConsumeIpAddress(form.ipAddress))
            return kBadIpAddress;
        if (!IsValidConsumePort(form.port))
            return kBadPort;
        return nullptr;
    default:
        return "Error evmoni";
    }
}

// Builds the entry for a form that CheckConsumeActionForm has passed. Action 2, enabled, service
// index 2 and block give AT#EVMONI="CONSUME2",1,0,"AT#BLOCKCONSUME=3,1" and a carriage return. Any
// other kind would leave the command without its last field and its carriage return.
std::string EvMoniWriteCommand(const ConsumeActionForm& form)
{
    std::string command = "AT#EVMONI=" + LabelOf(form.action) + (form.enabled ? ",1,0," : ",0,0,");
    switch (form.kind) {
    case kConsumeKindBlock:
        command += "\"AT#BLOCKCONSUME=" + std::to_string(form.serviceIndex + 1) + "," +
                   (form.block ? "1" : "0") + "\"\r";
        break;
    case kConsumeKindSms:
        // The alert's own quotes go as \22, the hexadecimal ASCII code of a quote, because a bare
        // one would end the stored command early.
        command += "\"AT+CMGF=1;#CMGS=" + form.phoneNumber + ",\\22" + form.text + "\\22\"\r";
        break;
    case kConsumeKindTcp:
        command += "\"AT#SGACT=1,1;#SSENDLINE=\\22" + form.text + "\\22\"\r";
        break;
    default:
        break;
    }
    return command;
}

std::string IpConsumeCfgWriteCommand(const ConsumeActionForm& form)
{
    return "AT#IPCONSUMECFG=1,0,\"" + form.ipAddress + "\"," + form.port + "\r";
}

// A failure at any step ends the sequence, and the steps already answered stay done. A result with
// ok false and no refusal means the channel was closed, no record was shown or an exchange failed.
ConsumeActionWriteResult WriteConsumeAction(CChannel& channel, platform::Clock& clock,
                                            const ConsumeActionForm& form, const ConsumeEcho& echo)
{
    if (!channel.IsOpen())
        return {};
    if (const char* refusal = CheckConsumeActionForm(form))
        return {false, refusal};
    // Without a record shown there is no entry to write: the command would lack its label.
    if (LabelOf(form.action).empty())
        return {};

    DiscardAll(channel);
    if (form.kind == kConsumeKindTcp) {
        // The address and port go first, so an entry that sends to them is written only after the
        // module has accepted them.
        if (!SendText(channel, IpConsumeCfgWriteCommand(form)) || !AwaitOk(channel, kWriteAnswerMs, echo))
            return {};
        clock.SleepMs(kAfterIpSettingsMs);
    }
    if (!SendText(channel, EvMoniWriteCommand(form)) || !AwaitOk(channel, kWriteAnswerMs, echo))
        return {};
    clock.SleepMs(kBeforeEnableMs);
    if (!SendText(channel, kEnaEvMoniCommand) || !AwaitOk(channel, kWriteAnswerMs, echo)) {
        DiscardAll(channel);
        return {};
    }
    return {true, nullptr};
}

ConsumeAction StoredConsumeAction(const ConsumeAction& before, const ConsumeActionForm& form)
{
    ConsumeAction stored = before;
    stored.action = form.action;
    stored.kind = form.kind;
    stored.enabled = form.enabled ? 1 : 0;
    stored.phoneNumber = form.phoneNumber;
    stored.smsText = form.text;
    stored.block = form.block ? 1 : 0;
    // Index -1 means no selection and keeps the service known before; index 4 is stored as code 5.
    if (form.serviceIndex >= 0)
        stored.service = form.serviceIndex + 1;
    // The address and port change only here, because only a TCP write sends them to the module.
    if (form.kind == kConsumeKindTcp) {
        stored.tcpText = form.text;
        stored.ipAddress = form.ipAddress;
        stored.port = form.port;
    }
    return stored;
}

} // namespace pemro::network
