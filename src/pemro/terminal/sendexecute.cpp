#include "pemro/terminal/sendexecute.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "pemro/terminal/hextext.h"

namespace pemro {

namespace {

constexpr std::size_t kViewStampLength = 14;

// A value put into the text by a placeholder holds a line end, which would make a second command of it,
// or in a script command the "~" that separates its fields.
bool UnsafeSubstitution(const SubstitutedText& command, bool scriptCommand)
{
    const std::string_view stops = scriptCommand ? std::string_view("\r\n~") : std::string_view("\r\n");
    for (const SubstitutedText::Range& range : command.inserted) {
        if (range.begin >= command.text.size())
            continue;
        const std::string_view value = std::string_view(command.text).substr(range.begin, range.length);
        if (value.find_first_of(stops) != std::string_view::npos)
            return true;
    }
    return false;
}
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The C library's decimal reading: leading white space, a sign, the digits that follow; none reads 0.
long ReadDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && kWhiteSpace.find(text[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 1'000'000'000L)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool BeginsWithAt(std::string_view text)
{
    const std::string_view trimmed = Trimmed(text);
    return trimmed.size() >= 2 && std::toupper(static_cast<unsigned char>(trimmed[0])) == 'A' &&
           std::toupper(static_cast<unsigned char>(trimmed[1])) == 'T';
}

// Removes "[" value suffix at the end when the value (2 to 8 characters) does not read 0; the character in
// front goes too, but only a blank: anything else belongs to the command.
void StripTag(std::string& text, std::size_t suffixLength)
{
    for (std::size_t n = 2; n <= 8; ++n) {
        const std::size_t tagLength = n + 1 + suffixLength;
        if (text.size() < tagLength)
            return;
        const std::size_t open = text.size() - tagLength;
        if (text[open] != '[')
            continue;
        if (ReadDecimal(std::string_view(text).substr(open + 1, n)) != 0) {
            text.erase(open);
            if (open > 0 && IsBlank(text[open - 1]))
                text.erase(open - 1);
        }
        return;
    }
}

// The log's line for sent text: its prefix, the text, and its line end.
std::string EchoLogLine(const LineEnding& ending, const std::string& x)
{
    std::string_view prefix;
    switch (ending.echo) {
    case EchoKind::Sent:
        prefix = kEchoPrefix;
        break;
    case EchoKind::Comment:
        prefix = kCommentEchoPrefix;
        break;
    case EchoKind::Command:
        prefix = kCommandEchoPrefix;
        break;
    }
    std::string line;
    line.reserve(prefix.size() + x.size() + 2);
    line.append(prefix).append(x).append(ending.crLf ? "\r\n" : "\n");
    return line;
}

bool EndsWithCr(std::string_view text)
{
    return !text.empty() && text.back() == '\r';
}

void AddCarriageReturn(std::string& text)
{
    if (!EndsWithCr(text))
        text += '\r';
}

void AddHexCarriageReturn(std::string& hex)
{
    for (std::string_view end : {"0d", "0D", "0D ", "0d "})
        if (hex.ends_with(end))
            return;
    hex += "0d";
}

struct TxOutcome {
    TransmitStatus status = TransmitStatus::Sent;
    int sent = 0;
};

// Hands every byte to the channel. A full transmit queue is waited for while it drains; one that takes
// nothing for kTxRoomWait gives up, and the caller reports what was left.
TxOutcome TransmitAll(ISendExecuteHost& host, std::string_view data, platform::Clock& clock)
{
    TxOutcome outcome;
    platform::Clock::Duration idle{};
    while (outcome.sent < static_cast<int>(data.size())) {
        const std::optional<int> n = host.Transmit(data.substr(static_cast<std::size_t>(outcome.sent)));
        if (!n && outcome.sent == 0) {
            outcome.status = TransmitStatus::NoChannel;
            return outcome;
        }
        if (!n || *n < 0) {
            outcome.status = outcome.sent == 0 ? TransmitStatus::NotOpen : TransmitStatus::Incomplete;
            return outcome;
        }
        if (*n > 0) {
            outcome.sent += *n;
            idle = {};
            continue;
        }
        if (idle >= SendExecute::kTxRoomWait) {
            outcome.status = TransmitStatus::Incomplete;
            return outcome;
        }
        clock.SleepFor(SendExecute::kTxRoomPoll);
        idle += SendExecute::kTxRoomPoll;
    }
    return outcome;
}

} // namespace

bool HasViewTimeStamp(std::string_view text)
{
    const std::string_view head = text.substr(0, 12);
    if (std::count(head.begin(), head.end(), ':') == 2 && std::count(head.begin(), head.end(), '.') == 1) {
        const std::size_t colon1 = head.find(':');
        const std::string_view rest1 = head.substr(colon1 + 1);
        const std::size_t colon2 = rest1.find(':');
        if (rest1.empty() || colon2 == std::string_view::npos)
            return false;
        const std::string_view rest2 = rest1.substr(colon2 + 1);
        const std::size_t stop = rest2.find('.');
        if (rest2.empty() || stop == std::string_view::npos)
            return false;
        const std::string_view rest3 = rest2.substr(stop + 1);
        if (rest3.empty())
            return false;
        const long hour = ReadDecimal(head.substr(0, colon1));
        const long minute = ReadDecimal(rest1.substr(0, colon2));
        const long second = ReadDecimal(rest2.substr(0, stop));
        const long millisecond = ReadDecimal(rest3);
        return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
               millisecond >= 0 && millisecond <= 999;
    }
    return text.size() >= kViewStampLength &&
           text.substr(0, kViewStampLength).find_first_not_of(' ') == std::string_view::npos;
}

std::string CutViewTimeStamp(std::string_view text)
{
    return std::string(text.substr(std::min(text.size(), kViewStampLength)));
}

std::string StripTimingTag(std::string_view text)
{
    std::string stripped(text);
    if (stripped.ends_with("[myT]")) {
        stripped.erase(stripped.size() - 5);
        return std::string(Trimmed(stripped));
    }
    if (stripped.ends_with("ms]"))
        StripTag(stripped, 3);
    else if (stripped.ends_with("]"))
        StripTag(stripped, 1);
    return stripped;
}

LineEnding DecideLineEnding(std::string_view text, const LineEndingInputs& inputs)
{
    if (BeginsWithAt(text))
        return {CarriageReturn::Full, EchoKind::Sent, false};
    if (inputs.commentOrNotConnected)
        return {CarriageReturn::Full, EchoKind::Comment, false};
    if (inputs.prompt)
        return {CarriageReturn::Full, EchoKind::Sent, false};
    for (std::string_view start : {"setenv ", "saveenv", "reset", "help", "sw,1,"})
        if (text.starts_with(start))
            return {CarriageReturn::TextOnly, EchoKind::Sent, false};
    // A script text no keyword claimed goes to the module as written, but as a line of its own: left open,
    // it would run into the next command, which the module then refuses as a whole.
    if (!inputs.handled && text.starts_with("VH##"))
        return {CarriageReturn::Full, EchoKind::Sent, false};
    if (inputs.handled)
        return {CarriageReturn::None, EchoKind::Command, true};
    return {CarriageReturn::None, EchoKind::Sent, true};
}

SendExecute::SendExecute(Parts parts)
    : host_(parts.host), views_(parts.views), log_(parts.log), writer_(parts.writer), output_(parts.output),
      history_(parts.history), variables_(parts.variables),
      clock_(parts.clock != nullptr ? *parts.clock : platform::DefaultClock()),
      now_(parts.now ? std::move(parts.now) : std::function<LocalTime()>(CurrentLocalTime))
{
}

SendExecuteResult SendExecute::OnSendExecute(const SendRequest& request)
{
    SendExecuteResult result;
    SendExecuteOptions options = host_.Options();
    options.noLocalEcho = options.noLocalEcho || request.noLocalEcho;
    const ReceivePrompt prompt = host_.LastPrompt();

    SendRun run;
    run.StartTime = now_();
    run.origin = request.origin;
    // Whatever is typed at the module's password prompt is kept out of every view, the log and the
    // history; the module still gets the real bytes.
    run.secret = prompt == ReceivePrompt::Password && !request.text.empty();

    if (!request.text.empty()) {
        std::string copy = request.text;
        if (request.pickedLine) {
            if (HasViewTimeStamp(copy))
                copy = CutViewTimeStamp(copy);
            host_.SetCommandEditText(copy);
            if (options.textHexMode && !run.secret)
                host_.SetHexEditText(BytesToHexText(copy));
        }
        history_.Store(copy, run.secret ? HistoryEntry::Secret : HistoryEntry::Plain);
    }

    PlaceholderSources sources;
    if (options.autoEnterApn)
        sources.apn = options.apn;
    if (options.autoCheckMyPhoneNbr)
        sources.myNumber = options.myPhoneNbr;
    if (resultValues_ != nullptr)
        sources.resultValues = resultValues_->ResultValues();
    sources.variables = &variables_;
    SubstitutedText command = SubstitutePlaceholders(request.text, sources);
    if (command.changed)
        host_.SetCommandEditText(command.text);

    std::string hexCommand = BytesToHexText(command.text);
    if (!run.secret)
        host_.SetHexEditText(hexCommand);
    std::string txBytes = HexTextToBytes(hexCommand);

    const std::size_t first = command.text.find_first_not_of(kWhiteSpace);
    command.EraseFront(first == std::string::npos ? command.text.size() : first);
    lastCommand_ = run.secret ? std::string() : command.text;

    if (options.wokSequencing && BeginsWithAt(command.text))
        command.Prepend("VH##WOK ");

    run.command = command.text;
    const bool scriptCommand = run.command.starts_with("VH##") && !command.Inserted(0, 4);
    if (UnsafeSubstitution(command, scriptCommand)) {
        output_.AppendOutput(std::string(kUnsafeValueText));
        writer_.SetCommentFlag(false);
        writer_.SetCommandOutputFlag(false);
        result.handled = true;
        return result;
    }
    // Only the user's own "VH##" makes a keyword: a value from the module never runs as a command.
    if (keywordStage_ != nullptr && scriptCommand)
        run.Handled = keywordStage_->RunKeywords(run) == KeywordOutcome::Handled || run.Handled;
    result.handled = run.Handled;
    if (run.EndRun) {
        writer_.SetCommentFlag(false);
        writer_.SetCommandOutputFlag(false);
        return result;
    }

    // ---- plain text ----
    std::string& text = run.command;
    if (!run.Handled && request.pickedLine) {
        if (HasViewTimeStamp(text))
            text = CutViewTimeStamp(text);
        host_.SetCommandEditText(text);
        hexCommand = BytesToHexText(text);
        if (options.textHexMode && !run.secret)
            host_.SetHexEditText(hexCommand);
        txBytes = HexTextToBytes(hexCommand);
    }

    std::string localEchoLine = text;
    text = StripTimingTag(text);

    const bool commentOrNotConnected = writer_.CommentFlag() || run.NotConnectedRunFlag;
    const LineEnding ending =
        DecideLineEnding(text, {commentOrNotConnected, prompt != ReceivePrompt::None, run.Handled});
    if (ending.carriageReturn != CarriageReturn::None)
        AddCarriageReturn(text);
    if (ending.carriageReturn == CarriageReturn::Full) {
        AddHexCarriageReturn(hexCommand);
        if (txBytes.empty() || txBytes.back() != '\r')
            txBytes += '\r';
    }

    // A lone carriage return at the prompt hides nothing.
    const bool masked = run.secret && text.find_first_not_of('\r') != std::string::npos;
    if (masked) {
        std::string typed = text;
        while (!typed.empty() && (typed.back() == '\r' || typed.back() == '\n'))
            typed.pop_back();
        host_.HideModuleEcho(typed);
        std::fill(typed.begin(), typed.end(), '\0');
    }
    std::string x = options.textHexMode ? hexCommand : text;
    if (masked)
        x = std::string(kSecretMask) + (!options.textHexMode && EndsWithCr(text) ? "\r" : "");
    const bool somethingToSend = options.textHexMode ? !txBytes.empty() : !text.empty();
    if (somethingToSend && log_.Logging())
        log_.WriteLogLine(EchoLogLine(ending, x), run.StartTime);
    if (somethingToSend && run.StopLoggingPending) {
        run.StopLoggingPending = false;
        host_.StopLogging();
    }

    if (somethingToSend && !run.Handled) {
        std::string hexViewLine;
        if (masked) {
            hexViewLine = std::string(kSecretMask) + "  *** [" + std::string(kSecretMask) + "]\r\n";
            localEchoLine = kSecretMask;
        } else {
            std::string_view bare = text;
            if (EndsWithCr(bare))
                bare.remove_suffix(1);
            hexViewLine = (options.textHexMode ? hexCommand : BytesToHexText(text)) + "  *** [" +
                          std::string(bare) + "]\r\n";
        }
        if (options.localEcho)
            localEchoLine += "\r\n";
        const std::string stamp = ViewTimeStamp(run.StartTime);
        hexViewLine = stamp + hexViewLine;
        if (options.locEchoTimeStamp)
            localEchoLine = stamp + localEchoLine;
        // The views show no NUL, as with received text; the log and the module get every byte.
        std::erase(hexViewLine, '\0');
        std::erase(localEchoLine, '\0');
        if (options.hexView)
            views_.AppendRichEditText(TerminalView::Hex, hexViewLine, CharFormat::SentHex);
        if (options.localEcho && !options.noLocalEcho && !commentOrNotConnected)
            views_.AppendRichEditText(TerminalView::Main, localEchoLine, CharFormat::LocalEcho);

        if (!commentOrNotConnected && !run.NoTransmit) {
            const std::string_view data =
                options.textHexMode ? std::string_view(txBytes) : std::string_view(text);
            result.bytesToSend = static_cast<int>(data.size());
            host_.CommandSent(data);
            TxOutcome outcome;
            if (options.charDelayMs <= 0) {
                outcome = TransmitAll(host_, data, clock_);
            } else {
                for (std::size_t i = 0; i < data.size() && outcome.status == TransmitStatus::Sent; ++i) {
                    const TxOutcome one = TransmitAll(host_, data.substr(i, 1), clock_);
                    outcome.sent += one.sent;
                    if (one.status != TransmitStatus::Sent)
                        outcome.status = i == 0 ? one.status : TransmitStatus::Incomplete;
                    else
                        clock_.SleepMs(static_cast<std::uint32_t>(options.charDelayMs));
                }
            }
            result.transmit = outcome.status;
            result.bytesSent = outcome.sent;
            if (outcome.sent > 0)
                host_.TextTransmitted();
            if (outcome.status == TransmitStatus::Incomplete) {
                char message[160];
                std::snprintf(message, sizeof message,
                              "Not sent in full: the port took %d of %d bytes, the rest was dropped.\r\n",
                              outcome.sent, result.bytesToSend);
                output_.AppendOutput(message);
            }
        }
        text.clear();
        host_.SetCommandEditText(text);
    }

    writer_.SetCommentFlag(false);
    writer_.SetCommandOutputFlag(false);
    if (!(somethingToSend && run.Handled))
        host_.FocusCommandEdit();
    return result;
}

} // namespace pemro
