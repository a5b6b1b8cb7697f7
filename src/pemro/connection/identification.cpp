/*
 * Questions a module over the channel with AT commands and stores what it answers. DecideMode runs
 * first, because the awaited final results and the offset where an answer's text starts both
 * depend on the mode it finds. Each later step sends a command, waits for its end, reads the
 * answer, and passes it to one of the text functions at the end, which work on strings alone.
 * Results go to the identity fields and the labels; the steps clear the unread bytes so that one
 * answer is not taken for the next.
 */
#include "pemro/connection/identification.h"

#include <functional>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "hoz/channel/channel.h"
#include "pemro/connection/mccmnc.h"

namespace pemro {

namespace {

constexpr std::uint32_t kModeWaitMs = 2500;
constexpr std::uint32_t kCommandWaitMs = 3000;
constexpr std::uint32_t kBandRestWaitMs = 2000;
constexpr std::uint32_t kSettleMs = 50;
// The most one read takes from the channel.
constexpr int kReadMax = 1023;

// No answer of these commands comes near this; more unread bytes without the awaited text are noise, and
// the channel searches all unread bytes on every poll. The waits run in slices and drop such noise
// between them, so a flooding module costs one search per slice, not one per millisecond.
constexpr int kFloodBytes = 4096;
constexpr std::uint32_t kSliceMs = 100;

// Parsers see the answer as the zero-terminated text it is stored as.
std::string_view AsText(std::string_view answer)
{
    return answer.substr(0, answer.find('\0'));
}

std::string_view Rest(std::string_view text, std::size_t from)
{
    // substr throws when the start lies past the end; a short answer gives an empty text instead.
    return from < text.size() ? text.substr(from) : std::string_view{};
}

std::string_view FirstLine(std::string_view text)
{
    return text.substr(0, text.find("\r\n"));
}

std::string_view SkipPrefix(std::string_view text, std::string_view prefix)
{
    // The extra character skipped is the blank after the colon: "+CGSN: 123" gives "123". Text
    // without the prefix comes back unchanged.
    if (text.starts_with(prefix))
        return Rest(text, prefix.size() + 1);
    return text;
}

std::string Bounded(std::string_view text, std::size_t max)
{
    return std::string(text.substr(0, max));
}

// A text the module gave goes into its field, cut to the field's width; no text leaves the field as it was.
void Store(std::string& field, const std::string& text, std::size_t max)
{
    if (!text.empty())
        field = Bounded(text, max);
}

std::optional<std::string> Label(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// Holds references into the context, so the context must outlive it, and the mode found here stays
// with the caller in context.mode.
class Dialogue {
public:
    explicit Dialogue(IdentificationContext& context)
        : context_(context), channel_(context.channel), mode_(context.mode)
    {
    }

    IdentifyResult Run(LabelTexts& labels)
    {
        // The steps cannot run without a mode: Finals and Start would look for the wrong texts.
        if (!DecideMode())
            return Ended(IdentifyResult::NoResponse);
        const std::function<void()> steps[] = {
            [&] { Imei(labels); },
            [&] { Imsi(); },
            [&] { Iccid(); },
            [&] { Bands(); },
            [&] { Manufacturer(labels); },
            [&] { Model(labels); },
            [&] { Firmware(labels); },
        };
        for (const auto& step : steps) {
            // A port that went away answers nothing more, and a closing program waits for nothing: the
            // steps would only send their commands into time-outs.
            if (channel_.WaitsInterrupted() || channel_.PortLost())
                return Ended(IdentifyResult::Identified);
            step();
        }
        return Ended(IdentifyResult::Identified);
    }

private:
    // An interruption outranks a lost port, and either outranks the result the caller passes in.
    IdentifyResult Ended(IdentifyResult otherwise) const
    {
        if (channel_.WaitsInterrupted())
            return IdentifyResult::Interrupted;
        return channel_.PortLost() ? IdentifyResult::PortLost : otherwise;
    }

    // ---- the channel, as the steps use it ----

    void Send(std::string_view command)
    {
        (void)channel_.Tx(command.data(), static_cast<int>(command.size()), true);
    }

    // Position of the first text (or of the second, which sets secondMatched), -2 on time-out, -1 when the
    // channel is not open.
    int WaitFor(const std::string& text, std::uint32_t ms)
    {
        return Sliced(ms, {&text}, [&](std::uint32_t slice) { return channel_.WaitFor(text, slice); });
    }

    int WaitFor2(const std::string& first, const std::string& second, std::uint32_t ms, bool& secondMatched)
    {
        int found = 0;
        const int position = Sliced(ms, {&first, &second}, [&](std::uint32_t slice) {
            return channel_.WaitFor_2(first, second, slice, &found, 0);
        });
        // A time-out or a closed channel reports false here, so callers must look at the position
        // before they trust the flag.
        secondMatched = position >= 0 && found == 1;
        return position;
    }

    template <typename Wait>
    int Sliced(std::uint32_t ms, std::initializer_list<const std::string*> texts, Wait wait)
    {
        // The channel adds its time-out modifier to every call: each slice ends where the whole wait would.
        const std::int64_t modifier = channel_.TimeoutModifier();
        // With ms 3000 and a modifier of 500 the budget is 3500. Five slices of 100 last up to 600
        // each, and a last slice of 0 uses the remaining 500.
        const std::int64_t budget = static_cast<std::int64_t>(ms) + modifier;
        const std::uint32_t start = context_.clock.TickCount();
        for (;;) {
            // Every slice would end at once.
            if (channel_.WaitsInterrupted())
                return -2;
            DropNoise(texts);
            // The unsigned 32-bit difference stays right when the tick count wraps: from
            // 0xFFFFFFF0 to 0x10 is 32 ms. It is taken after DropNoise, so the time spent
            // searching counts too.
            const std::int64_t left = budget - static_cast<std::uint32_t>(context_.clock.TickCount() - start);
            if (left <= 0)
                return -2;
            // When the modifier is larger than the time left the difference is negative; without
            // the lower bound the cast would make it a huge wait.
            const std::int64_t slice = std::clamp<std::int64_t>(left - modifier, 0, kSliceMs);
            const int result = wait(static_cast<std::uint32_t>(slice));
            // Only a time-out goes on to the next slice; a match or a closed channel ends the
            // wait.
            if (result != -2)
                return result;
        }
    }

    void DropNoise(std::initializer_list<const std::string*> texts)
    {
        const int unread = channel_.RxAvailable();
        if (unread <= kFloodBytes)
            return;
        // Starting at 1 keeps the tail length from going negative. With 5000 unread and a longest
        // text of 6 characters, 4995 bytes go and 5 stay, enough for a text whose last character
        // is still to come.
        std::size_t longest = 1;
        for (const std::string* text : texts) {
            // An awaited text is already there, so nothing may be dropped: the next wait has to
            // find it.
            if (channel_.Got(*text, true) >= 0)
                return;
            longest = std::max(longest, text->size());
        }
        // Every byte counted was searched; keep the tail a text could still begin in.
        int drop = unread - static_cast<int>(longest - 1);
        std::array<char, kReadMax> scratch{};
        while (drop > 0) {
            const int n = channel_.Rx(scratch.data(), std::min(drop, kReadMax), false);
            // A read that gives nothing would otherwise keep this loop running forever.
            if (n <= 0)
                break;
            drop -= n;
        }
    }

    std::string ReadQuiet()
    {
        // The waits return as soon as the awaited text is seen; the pause lets the bytes behind it
        // arrive before the single read.
        context_.clock.SleepMs(kSettleMs);
        if (channel_.RxAvailable() <= 0)
            return {};
        std::array<char, kReadMax> buffer{};
        const int n = channel_.Rx(buffer.data(), kReadMax, true);
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }

    std::string ReadAnswer()
    {
        // An empty string means that nothing was there or that the read failed; callers cannot
        // tell the two apart.
        std::string answer = ReadQuiet();
        if (!answer.empty())
            context_.terminal.AppendOutput(answer);
        return answer;
    }

    void Drop()
    {
        std::array<char, kReadMax> scratch{};
        (void)channel_.Rx(scratch.data(), kReadMax, false);
    }

    void Clear() { (void)channel_.RxClear(); }

    // Reads the mode at the time of the call, so it is meaningful only after DecideMode.
    FinalResultTexts Finals() const { return FinalResults(mode_); }
    std::size_t Start(std::string_view command) const { return TextStart(command, mode_); }

    // A test command: supported when it is answered with OK and the module echoes. Its answer is not shown.
    bool Supported(std::string_view command)
    {
        Send(command);
        bool error = false;
        const int position = WaitFor2("\r\nOK\r\n", "ERROR", kCommandWaitMs, error);
        if (position == -2)
            Drop();
        Clear();
        // A module without echo counts as supporting nothing, so the IMSI and ICCID queries that
        // depend on this are skipped for it.
        return position >= 0 && !error && !mode_.noEcho;
    }

    // ---- the steps ----

    bool DecideMode()
    {
        // Starts afresh, so that flags from an earlier identification do not carry over.
        mode_ = ModeFlags{};
        const std::string command = "ATE1\r";
        Send(command);
        bool error = false;
        if (WaitFor2("OK", "ERROR", kModeWaitMs, error) < 0) {
            if (channel_.WaitsInterrupted())
                return false;
            // The second try looks for a single digit, which leftovers of the first answer could
            // match by chance.
            Clear();
            Send(command);
            if (WaitFor2("0", "4", kModeWaitMs, error) < 0)
                return false;
            mode_.numericResult = true;
        }
        // ERROR to ATE1 is taken as a module that does not echo, unless the answer itself holds
        // the echoed command, which the check below corrects.
        mode_.noEcho = error;
        const std::string answer = ReadAnswer();
        if (mode_.noEcho && answer.find("ATE1") != std::string::npos)
            mode_.noEcho = false;
        Clear();
        return true;
    }

    void Imei(LabelTexts& labels)
    {
        const std::string command = "AT+CGSN\r";
        Clear();
        Send(command);
        if (WaitFor(Finals().ok, kCommandWaitMs) >= 0) {
            const std::string answer = ReadAnswer();
            // Without an echo the offset of Start does not apply, so the first run of digits is
            // taken instead.
            const std::string text = mode_.noEcho ? DigitRuleText(answer, IdentityFields::kImeiMax)
                                                  : TextAfterPrefix(answer, Start(command), "+CGSN:");
            // An answer without a number keeps the earlier Imei in the identity but empties the
            // label.
            Store(context_.identity.Imei, text, IdentityFields::kImeiMax);
            labels.Imei = Label(Bounded(text, IdentityFields::kImeiMax));
        } else {
            Drop();
        }
        Clear();
    }

    // The answer to a command that ends in the mode's OK or ERROR; nothing when it ended in neither or in
    // ERROR.
    std::optional<std::string> AskWithError(const std::string& command)
    {
        Send(command);
        bool error = false;
        if (WaitFor2(Finals().ok, Finals().error, kCommandWaitMs, error) < 0) {
            Drop();
            Clear();
            return std::nullopt;
        }
        std::string answer = ReadAnswer();
        Clear();
        // The ERROR answer has been shown in the terminal by now; only the caller gets nothing.
        if (error)
            return std::nullopt;
        return answer;
    }

    void Imsi()
    {
        if (!Supported("AT#CIMI=?\r"))
            return;
        const std::string command = "AT#CIMI\r";
        const auto answer = AskWithError(command);
        if (!answer)
            return;
        const std::string imsi =
            Bounded(TextAfterPrefix(*answer, Start(command), "#CIMI:"), IdentityFields::kImsiMax);
        // Imsi and HomeNetwork change together or not at all, so the network always belongs to the
        // number stored beside it.
        if (imsi.empty())
            return;
        context_.identity.Imsi = imsi;
        context_.identity.HomeNetwork = Bounded(HomeNetwork(imsi), IdentityFields::kHomeNetworkMax);
    }

    void Iccid()
    {
        // Both commands are tested before either is asked. When both are supported both are asked,
        // and a text from the second replaces that of the first.
        const bool ccid = Supported("AT+CCID=?\r");
        const bool iccid = Supported("AT+ICCID=?\r");
        const auto ask = [&](const std::string& command, std::string_view prefix) {
            if (const auto answer = AskWithError(command))
                Store(context_.identity.Iccid, TextAfterPrefix(*answer, Start(command), prefix),
                      IdentityFields::kIccidMax);
        };
        if (ccid)
            ask("AT+CCID\r", "+CCID:");
        if (iccid)
            ask("AT+ICCID\r", "+ICCID:");
    }

    void Bands()
    {
        IdentityFields& identity = context_.identity;
        // Cleared first, so that an empty reply further down means this run got no list.
        identity.BandTestReply.clear();
        const std::string command = "AT#BND=?\r";
        Send(command);
        bool error = false;
        // Awaits the start of the list, not its end; BandTestReply collects what follows.
        const int position = WaitFor2("BND: ", "ERROR", kCommandWaitMs, error);
        if (position < 0) {
            Drop();
        } else if (!error && !mode_.noEcho) {
            BandTestReply(command);
        }
        Clear();
        // Without a list the current band is not asked, and CurrentBandReply keeps its earlier
        // value.
        if (identity.BandTestReply.empty())
            return;
        identity.CurrentBandReply.clear();
        const std::string current = "AT#BND?\r";
        Send(current);
        if (WaitFor("#BND: ", kCommandWaitMs) >= 0) {
            const std::string answer = ReadAnswer();
            identity.CurrentBandReply =
                Bounded(TextAfterPrefix(answer, Start(current), "#BND:"), IdentityFields::kBandReplyMax);
        } else {
            Drop();
            Clear();
        }
    }

    // The list can be longer than what has come when "BND: " is seen: the rest is awaited once.
    void BandTestReply(const std::string& command)
    {
        std::string& reply = context_.identity.BandTestReply;
        const std::size_t start = Start(command);
        // Read without showing it: the terminal gets this part only once the list is complete or
        // the wait for the rest has brought data.
        const std::string first = ReadQuiet();
        if (first.empty())
            return;
        if (const auto whole = BandTestText(first, start, mode_)) {
            context_.terminal.AppendOutput(first);
            reply = Bounded(*whole, IdentityFields::kBandReplyMax);
            return;
        }
        Clear();
        // When nothing more comes, the first part is neither shown nor stored and the reply stays
        // empty.
        if (channel_.WaitForData(kBandRestWaitMs) <= 0) {
            Drop();
            Clear();
            return;
        }
        const std::string rest = ReadQuiet();
        context_.terminal.AppendOutput(first);
        if (!rest.empty())
            context_.terminal.AppendOutput(rest);
        // Stored as if it had come in one piece; without its final OK, what came up to the last line end.
        const std::string joined = first + rest;
        std::string text;
        if (const auto whole = BandTestText(joined, start, mode_)) {
            text = *whole;
        } else {
            text = TextAfterPrefix(joined, start, "#BND:", LineCut::Keep);
            // Cuts off an unfinished last line: "(0-3)\r\n(0" is stored as "(0-3)".
            const std::size_t end = text.rfind("\r\n");
            text = end == std::string::npos ? std::string() : text.substr(0, end);
        }
        reply = Bounded(text, IdentityFields::kBandReplyMax);
    }

    void Manufacturer(LabelTexts& labels)
    {
        const std::string command = "AT+CGMI\r";
        Clear();
        Send(command);
        std::string text;
        if (WaitFor(Finals().ok, kCommandWaitMs) >= 0) {
            const std::string answer = ReadAnswer();
            if (mode_.noEcho) {
                text = OkRuleText(answer);
            } else {
                // Some modules put an empty line after the echo.
                std::size_t start = Start(command);
                const std::string_view view = AsText(answer);
                // The command is 8 characters long, so with results in words Start is 10. An
                // answer with "\r\n\r\n" at 8 moves it to 12, just behind the empty line. The
                // largest offset is tried first, so two empty lines, which match at both 8 and 10,
                // are skipped together.
                for (const std::size_t at : {std::size_t{10}, std::size_t{9}, std::size_t{8}}) {
                    // The bound keeps substr from throwing on an answer shorter than the offset.
                    if (view.substr(std::min(at, view.size())).starts_with("\r\n\r\n")) {
                        start += at - 6;
                        break;
                    }
                }
                text = TextAfterPrefix(answer, start, "+CGMI:");
            }
        } else {
            Drop();
        }
        Clear();
        // The manufacturer goes to the label alone. A time-out empties that label, whereas Imei
        // leaves its own untouched.
        labels.Manufacturer = Label(text);
    }

    void Model(LabelTexts& labels)
    {
        const std::string command = "AT+CGMM\r";
        Send(command);
        std::string text;
        if (WaitFor(Finals().ok, kCommandWaitMs) >= 0) {
            const std::string answer = ReadAnswer();
            text = mode_.noEcho ? OkRuleText(answer) : ModelText(answer, Start(command));
        } else {
            Drop();
        }
        Clear();
        labels.Model = Label(text);
    }

    void Firmware(LabelTexts& labels)
    {
        // Becomes 1 only when AT#SWPKGV ends in OK; the fallback and a time-out leave it 0.
        context_.firmwarePackageFlag = 0;
        const std::string command = "AT#SWPKGV\r";
        Send(command);
        bool error = false;
        const int position =
            WaitFor2(Finals().ok, mode_.numericResult ? "4" : "ERROR", kCommandWaitMs, error);
        std::string text;
        if (position < 0) {
            Drop();
        } else if (error) {
            // Only a refusal leads to the older command; a time-out does not. The refusal is
            // discarded without being shown in the terminal.
            Clear();
            const std::string fallback = "AT+CGMR\r";
            Send(fallback);
            if (WaitFor(Finals().ok, kCommandWaitMs) >= 0) {
                const std::string answer = ReadAnswer();
                text = mode_.noEcho ? OkRuleText(answer) : CgmrText(answer, Start(fallback));
            } else {
                Drop();
            }
        } else {
            context_.firmwarePackageFlag = 1;
            const std::string answer = ReadAnswer();
            // Without an echo the flag stays 1 but no text is taken, so the label is empty and the
            // stored release is kept.
            if (!mode_.noEcho)
                text = SwpkgvText(answer, Start(command));
        }
        Clear();
        // Cut before both uses, so the label and the stored field show the same text.
        text = Bounded(text, IdentityFields::kFirmwareMax);
        Store(context_.identity.FirmwareRelease, text, IdentityFields::kFirmwareMax);
        labels.Firmware = Label(text);
    }

    IdentificationContext& context_;
    CChannel& channel_;
    ModeFlags& mode_;
};

} // namespace

IdentifyResult IdentifyModule(IdentificationContext& context, LabelTexts& labels)
{
    return Dialogue(context).Run(labels);
}

FinalResultTexts FinalResults(const ModeFlags& mode)
{
    // The line feed in front and the carriage return behind keep the digit from matching inside a
    // number: "10\r" does not count as the end.
    if (mode.numericResult)
        return {"\n0\r", "\n4\r"};
    return {"\nOK\r", "\nERROR\r"};
}

std::size_t TextStart(std::string_view command, const ModeFlags& mode)
{
    // "AT+CGSN\r" has 8 characters, so the text starts at 10 with results in words, where "\r\n"
    // comes before it, and at 8 with numeric ones.
    return command.size() + (mode.numericResult ? 0 : 2);
}

std::string TextAfterPrefix(std::string_view answer, std::size_t textStart, std::string_view prefix,
                            LineCut cut)
{
    std::string_view text = Rest(AsText(answer), textStart);
    // The order matters: the line is cut first, then the prefix goes, and only then can an opening
    // quote stand at the front.
    if (cut == LineCut::FirstLine)
        text = FirstLine(text);
    text = SkipPrefix(text, prefix);
    if (text.starts_with('"')) {
        text.remove_prefix(1);
        // A missing closing quote keeps everything up to the end.
        text = text.substr(0, text.find('"'));
    }
    return std::string(text);
}

std::string DigitRuleText(std::string_view answer, std::size_t maxDigits)
{
    const std::string_view text = AsText(answer);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Only the first run counts: "\r\n12345\r\n" gives "12345". Without a digit both iterators
    // reach the end and the result is empty.
    const auto first = std::find_if(text.begin(), text.end(), isDigit);
    const auto end = std::find_if_not(first, text.end(), isDigit);
    return Bounded(std::string_view(first, end), maxDigits);
}

std::string OkRuleText(std::string_view answer)
{
    const std::string_view text = AsText(answer);
    // Looks for either letter, not for the pair. In "ABC\r\nOK\r\n" the first is at 5 and the last
    // at 6, so the part before them is taken and becomes "ABC".
    const std::size_t first = text.find_first_of("OK");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_of("OK");
    std::string_view part;
    if (first + 1 >= last)
        part = text.substr(0, first);
    else
        part = text.substr(first + 2, last - 1 - (first + 2));
    std::string result;
    std::copy_if(part.begin(), part.end(), std::back_inserter(result),
                 [](char c) { return c != '\n' && c != '\r'; });
    return result;
}

std::string ModelText(std::string_view answer, std::size_t textStart)
{
    std::string_view text = SkipPrefix(FirstLine(Rest(AsText(answer), textStart)), "+CGMM:");
    if (!text.starts_with('"'))
        return std::string(text);
    text.remove_prefix(1);
    // Finds the border between the first and second name. After the opening quote is gone,
    // "AB","CD" has it at 2 and 6 characters remain, so the result is AB,...
    const std::size_t list = text.find("\",\"");
    if (list == std::string_view::npos)
        return std::string(text.substr(0, text.find('"')));
    const std::size_t remaining = text.size() - list;
    // At least 3 characters remain, those of the border itself. Up to 5, the mark is one shorter
    // than what it replaces.
    const std::string_view more = remaining >= 5 ? ",..." : remaining == 4 ? ",.." : ",.";
    return std::string(text.substr(0, list)) + std::string(more);
}

std::string CgmrText(std::string_view answer, std::size_t textStart)
{
    const std::string_view text = SkipPrefix(FirstLine(Rest(AsText(answer), textStart)), "+CGMR:");
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin != std::string_view::npos) {
        const std::string_view trimmed = text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one. Text not enclosed in quotes is returned below with its blanks.
        if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
            return std::string(trimmed.substr(1, trimmed.size() - 2));
    }
    return std::string(text);
}

std::string SwpkgvText(std::string_view answer, std::size_t textStart)
{
    const std::string_view line = FirstLine(Rest(AsText(answer), textStart));
    // "12.34.567-P0F.123" gives "12.34.567"; a line without "-P" is kept whole.
    return std::string(line.substr(0, line.find("-P")));
}

std::optional<std::string> BandTestText(std::string_view answer, std::size_t textStart, const ModeFlags& mode)
{
    const std::string_view end = mode.numericResult ? "\r\n0\r" : "\r\n\r\nOK\r\n";
    const std::string_view text = AsText(answer);
    const std::size_t found = Rest(text, textStart).find(end);
    // No end found tells BandTestReply that the list is still incomplete and the rest must be
    // awaited.
    if (textStart > text.size() || found == std::string_view::npos)
        return std::nullopt;
    // The end was searched from textStart on, so its position in the whole text is the sum. The
    // line ends are kept because the list may span several lines.
    return TextAfterPrefix(text.substr(0, textStart + found), textStart, "#BND:", LineCut::Keep);
}

} // namespace pemro
