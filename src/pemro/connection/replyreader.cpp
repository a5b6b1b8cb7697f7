/*
 * Takes a module's reply apart as its bytes arrive and waits for its end on a channel.
 * ReplyReader::Feed gathers bytes into lines, and EndLine sorts them into echo, unsolicited, body
 * or final result; a final code or a prompt makes the reader complete. AwaitReply feeds it single
 * bytes until then or until the wait ends otherwise. SendAndAwait clears the channel, writes the
 * command and starts a fresh reader, as one reader serves one reply.
 */
#include "pemro/connection/replyreader.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "hoz/channel/channel.h"
#include "platform/clock.h"

namespace pemro {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

} // namespace

FinalCode FinalCodeOfLine(std::string_view line, bool numeric)
{
    line = Trimmed(line);
    if (line.empty())
        return FinalCode::None;
    for (const FinalPattern& final : kFinalPatterns) {
        // The table holds codes as they stand in a stream, so the leading CR LF is cut off, and
        // the closing one too where the code fills the line: "\r\nOK\r\n" becomes "OK".
        std::string_view word = final.text.substr(2);
        if (!final.prefix)
            word.remove_suffix(2);
        if (final.prefix ? StartsWith(line, word) : line == word)
            return final.code;
        // A single digit counts, so "10" is an answer. The '\0' test keeps entries without a digit
        // from matching a line of one NUL byte.
        if (numeric && final.digit != '\0' && line.size() == 1 && line.front() == final.digit)
            return final.code;
    }
    return FinalCode::None;
}

bool TakesCallResults(std::string_view command)
{
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    const std::size_t first = command.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return false;
    command.remove_prefix(first);
    if (command.size() < 3 || upper(command[0]) != 'A' || upper(command[1]) != 'T')
        return false;
    const std::string_view body = command.substr(2);
    const char basic = upper(body.front());
    if (basic == 'D' || basic == 'A' || basic == 'O')
        return true;
    // Call control that ends in a call's result: holding, joining and ending calls, dialling a URI.
    for (const std::string_view name : {"+CHLD", "+CDU"}) {
        if (body.size() < name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = upper(body[i]) == name[i];
        // The name must end here: "AT+CHLD=1" passes because '=' is no letter or digit, "AT+CHLDX"
        // does not. The size is tested first, so nothing past the end is read.
        const bool whole =
            body.size() == name.size() || !std::isalnum(static_cast<unsigned char>(body[name.size()]));
        if (same && whole)
            return true;
    }
    return false;
}

bool IsCommonUnsolicited(std::string_view line)
{
    static constexpr std::string_view kPrefixes[] = {
        "+CRING:", "+CLIP:", "+CMTI:", "+CDSI:", "+CMT:", "+CDS:", "+CBM:", "+CUSD:", "+CCWA:", "+CIEV:"};
    line = Trimmed(line);
    if (line == "RING")
        return true;
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [line](std::string_view prefix) { return StartsWith(line, prefix); });
}

ReplyReader::ReplyReader(ReplyOptions options) : options_(std::move(options))
{
    std::string& echo = options_.echo;
    // Lines are gathered without CR or LF, so the echo must lose its own to compare equal.
    while (!echo.empty() && (echo.back() == '\r' || echo.back() == '\n'))
        echo.pop_back();
    if (!options_.unsolicited)
        options_.unsolicited = IsCommonUnsolicited;
    // Without an echo this is false, and call results count as unsolicited.
    callResults_ = TakesCallResults(options_.echo);
}

std::size_t ReplyReader::Feed(std::string_view bytes)
{
    std::size_t taken = 0;
    if (Complete()) {
        // A verbose final result line ends with CR LF: its LF is the reply's last byte.
        if (wantsLf_ && !bytes.empty() && bytes.front() == '\n') {
            raw_.push_back('\n');
            taken = 1;
        }
        // The LF is taken only as the very next byte; after this call it is no longer waited for.
        wantsLf_ = false;
        return taken;
    }
    while (taken < bytes.size() && !Complete()) {
        const char byte = bytes[taken];
        raw_.push_back(byte);
        ++taken;
        if (byte == '\n') {
            if (!lastWasCr_)
                EndLine(false);
            lastWasCr_ = false;
        } else if (byte == '\r') {
            EndLine(true);
            lastWasCr_ = true;
        } else {
            lastWasCr_ = false;
            line_.push_back(byte);
            // A prompt has no line end, so it is looked for after each byte, and only at the start
            // of a line.
            if (options_.promptEnds && line_ == "> ")
                prompted_ = true;
        }
        if (!Complete() && !options_.promptTail.empty() && raw_.ends_with(options_.promptTail))
            prompted_ = true;
    }
    // The reader is complete here, so the inner call goes no deeper. Of "\r\nOK\r\nRING" the loop
    // takes five bytes and the inner call one, leaving "RING" to the caller.
    if (wantsLf_ && taken < bytes.size())
        taken += Feed(bytes.substr(taken));
    return taken;
}

void ReplyReader::EndLine(bool byCr)
{
    std::string line;
    // Swapping empties line_ ahead of every return below, so the next line starts from nothing.
    line.swap(line_);
    if (line.empty())
        return;
    if (!echoChecked_) {
        // Only the first line that isn't empty can be the echo; the same text later on is an
        // answer.
        echoChecked_ = true;
        if (!options_.echo.empty() && line == options_.echo)
            return;
    }
    const FinalCode code = FinalCodeOfLine(line, options_.numeric);
    // A call that ended while this command ran: the command goes on to its own result.
    if (IsCallResult(code) && !callResults_) {
        unsolicited_.push_back(std::move(line));
        return;
    }
    if (code != FinalCode::None) {
        // A numeric code ends with its CR alone.
        wantsLf_ = byCr && !std::isdigit(static_cast<unsigned char>(line.front()));
        finalLine_ = std::move(line);
        final_ = code;
        return;
    }
    if (options_.unsolicited(line))
        unsolicited_.push_back(std::move(line));
    else
        body_.push_back(std::move(line));
}

std::string ReplyReader::BodyText() const
{
    std::string text;
    for (const std::string& line : body_) {
        // Body lines are never empty, so an empty text means this is the first one.
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    return text;
}

AwaitEnd AwaitReply(CChannel& channel, platform::Clock& clock, ReplyReader& reader, std::uint32_t ms,
                    const AwaitSteps& steps)
{
    const std::uint32_t start = clock.TickCount();
    for (;;) {
        // Byte by byte, so that nothing after the reply is taken from whoever reads next.
        char byte = 0;
        while (!reader.Complete() && channel.Rx(&byte, 1, false) == 1)
            (void)reader.Feed(std::string_view(&byte, 1));
        if (reader.Complete()) {
            // The LF of a final line that came in the same read; one still on its way stays unread.
            if (reader.WantsLf() && channel.Got("\n", false) == 0 && channel.Rx(&byte, 1, false) == 1)
                (void)reader.Feed(std::string_view(&byte, 1));
            return AwaitEnd::Complete;
        }
        if (steps.giveUp && steps.giveUp())
            return AwaitEnd::GaveUp;
        // An interrupted channel answers every wait at once: waiting on would only spin.
        if (!channel.IsOpen() || channel.PortLost() || channel.WaitsInterrupted())
            return AwaitEnd::ChannelGone;
        // Unsigned subtraction stays right when the tick count wraps, and the min stops the rest
        // at zero: with 3000 ms allowed, 3200 elapsed leave 0.
        const std::uint32_t left = ms - std::min(ms, clock.TickCount() - start);
        if (left == 0)
            return AwaitEnd::TimedOut;
        (void)channel.WaitForData(steps.sliceMs == 0 ? left : std::min(left, steps.sliceMs));
    }
}

std::optional<ReplyReader> SendAndAwait(CChannel& channel, platform::Clock& clock, std::string_view command,
                                        ReplyOptions options, std::uint32_t ms)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
    const int size = static_cast<int>(command.size());
    if (channel.Tx(command.data(), size, false) != size)
        return std::nullopt;
    options.echo = std::string(command);
    ReplyReader reader(std::move(options));
    (void)AwaitReply(channel, clock, reader, ms);
    // The reader comes back after a time-out too, so the caller must ask Complete() first.
    return reader;
}

} // namespace pemro
