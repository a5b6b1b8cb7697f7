#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CChannel;
namespace platform {
class Clock;
}

// The one reader of the module's replies: echo, final result codes (verbose and numeric), the "> " prompt
// and unsolicited lines are told apart here and nowhere else, whatever way the bytes were split by reads.
namespace pemro {

// The final result codes of V.250 and 27.007/27.005. Every one of them ends a command.
enum class FinalCode {
    None,
    Ok,
    Connect, // "CONNECT" and "CONNECT <text>"
    NoCarrier,
    Error,
    NoDialtone,
    Busy,
    NoAnswer,
    CmeError, // "+CME ERROR: <err>"
    CmsError, // "+CMS ERROR: <err>"
};

// Whether a final result code reports success (the command did what it was asked).
[[nodiscard]] constexpr bool Succeeded(FinalCode code)
{
    return code == FinalCode::Ok || code == FinalCode::Connect;
}

// The code one whole line stands for, without its line end. With `numeric` (the module answers ATV0) the
// bare digits 0, 1, 3, 4, 6, 7 and 8 count too. A line that merely holds such a word ("+CPBR: 1,"ERROR"")
// is no final result.
[[nodiscard]] FinalCode FinalCodeOfLine(std::string_view line, bool numeric = false);

// A line the module sends on its own, between or within replies (a call coming in, a message stored).
[[nodiscard]] bool IsCommonUnsolicited(std::string_view line);

// The verbose final result lines as they stand in a stream: "\r\n" + code (+ "\r\n" where the code is
// the whole line). A stream scanner that cannot take whole lines looks for these.
struct FinalPattern {
    std::string_view text;
    bool prefix; // the line goes on after the text ("+CME ERROR: 10", "CONNECT 9600")
};
inline constexpr FinalPattern kFinalPatterns[] = {
    {"\r\nOK\r\n", false},        {"\r\nERROR\r\n", false},       {"\r\n+CME ERROR:", true},
    {"\r\n+CMS ERROR:", true},    {"\r\nNO CARRIER\r\n", false},  {"\r\nBUSY\r\n", false},
    {"\r\nNO ANSWER\r\n", false}, {"\r\nNO DIALTONE\r\n", false}, {"\r\nCONNECT\r\n", false},
    {"\r\nCONNECT ", true},
};

struct ReplyOptions {
    // The command as written (its line end is taken off): when the module echoes it, that first line is no
    // answer.
    std::string echo = {};
    // The module answers with numeric result codes (ATV0).
    bool numeric = false;
    // The "> " prompt completes the reply (a command that takes text after it).
    bool promptEnds = false;
    // Completes the reply as soon as the bytes read end with it, inside a line or the echo too (a file
    // write's ">>", which comes with no line end); empty: none.
    std::string promptTail = {};
    // Lines sent unsolicited, kept out of the body; empty: IsCommonUnsolicited.
    std::function<bool(std::string_view)> unsolicited = {};
};

// Reads one reply, fed in whatever pieces the reads gave. Once complete it takes nothing more, and Feed
// says how much of the last piece it took, so the caller can leave the rest for whoever reads next.
class ReplyReader {
public:
    explicit ReplyReader(ReplyOptions options = {});

    // Returns how many bytes of `bytes` belong to the reply.
    std::size_t Feed(std::string_view bytes);

    [[nodiscard]] bool Complete() const { return final_ != FinalCode::None || prompted_; }
    [[nodiscard]] FinalCode Final() const { return final_; }
    [[nodiscard]] bool Prompted() const { return prompted_; }
    // The final result line as it came ("+CME ERROR: 10").
    [[nodiscard]] const std::string& FinalLine() const { return finalLine_; }
    // The answer's lines: echo, empty lines, unsolicited lines and the final result left out.
    [[nodiscard]] const std::vector<std::string>& Body() const { return body_; }
    // The body lines joined with CR LF.
    [[nodiscard]] std::string BodyText() const;
    [[nodiscard]] const std::vector<std::string>& Unsolicited() const { return unsolicited_; }
    // Complete on a verbose final line's CR: the LF that ends it is still to be taken.
    [[nodiscard]] bool WantsLf() const { return wantsLf_; }
    // Every byte taken, as it came.
    [[nodiscard]] const std::string& Raw() const { return raw_; }

private:
    void EndLine(bool byCr);

    ReplyOptions options_;
    std::string raw_;
    std::string line_;
    bool lastWasCr_ = false;
    bool wantsLf_ = false;
    bool echoChecked_ = false;
    FinalCode final_ = FinalCode::None;
    bool prompted_ = false;
    std::string finalLine_;
    std::vector<std::string> body_;
    std::vector<std::string> unsolicited_;
};

// How a wait for a reply goes on besides its time-out.
struct AwaitSteps {
    // Asked before each wait on the channel: true ends the wait at once (a Cancel pressed meanwhile).
    std::function<bool()> giveUp = {};
    // The longest single wait on the channel, so that the give-up and a closed channel are seen within
    // it; 0: one wait for the rest of the time-out.
    std::uint32_t sliceMs = 0;
};

// What ended a wait for a reply.
enum class AwaitEnd {
    Complete,    // the reader has its whole reply
    TimedOut,    // the time ran out first
    GaveUp,      // the give-up said so first
    ChannelGone, // the channel closed or its port went away first
};

// Reads the reply to a command already written, until it is complete, `ms` have passed, the give-up says
// so or the channel closed. Bytes there are read before anything else is looked at, so a reply already
// come is complete whatever else holds. Bytes after the reply stay in the channel.
AwaitEnd AwaitReply(CChannel& channel, platform::Clock& clock, ReplyReader& reader, std::uint32_t ms,
                    const AwaitSteps& steps = {});

// Drops what is unread and unsent (an old result must not pass for this one), writes `command` and reads
// its reply within `ms`, the command's own echo left out (whatever `options` say of the echo). Nullopt
// when the command did not go out whole.
[[nodiscard]] std::optional<ReplyReader> SendAndAwait(CChannel& channel, platform::Clock& clock,
                                                      std::string_view command, ReplyOptions options,
                                                      std::uint32_t ms);

} // namespace pemro
