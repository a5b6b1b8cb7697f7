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

// The final result codes of V.250 and 27.007/27.005.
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

// The results of a call attempt. They end only a command that dials, answers or goes back on line
// (TakesCallResults); for any other command they are unsolicited lines: a call ended meanwhile.
[[nodiscard]] constexpr bool IsCallResult(FinalCode code)
{
    return code == FinalCode::NoCarrier || code == FinalCode::Busy || code == FinalCode::NoAnswer ||
           code == FinalCode::NoDialtone;
}

// Whether `command` (as written, "AT" in front, line end or not) dials, answers or goes back on line, so
// that a call's result ends it: D, A and O, and the call-control commands that can give one.
[[nodiscard]] bool TakesCallResults(std::string_view command);

// The final result lines as they stand in a stream: "\r\n" + code (+ "\r\n" where the code is the whole
// line), with the digit of the numeric form (ATV0) where there is one. The one table of final result
// codes: the reply reader and the receive scanner both read it.
struct FinalPattern {
    std::string_view text;
    bool prefix; // the line goes on after the text ("+CME ERROR: 10", "CONNECT 9600")
    FinalCode code;
    char digit; // '\0': no numeric form
};
inline constexpr FinalPattern kFinalPatterns[] = {
    {"\r\nOK\r\n", false, FinalCode::Ok, '0'},
    {"\r\nERROR\r\n", false, FinalCode::Error, '4'},
    {"\r\n+CME ERROR:", true, FinalCode::CmeError, '\0'},
    {"\r\n+CMS ERROR:", true, FinalCode::CmsError, '\0'},
    {"\r\nNO CARRIER\r\n", false, FinalCode::NoCarrier, '3'},
    {"\r\nBUSY\r\n", false, FinalCode::Busy, '7'},
    {"\r\nNO ANSWER\r\n", false, FinalCode::NoAnswer, '8'},
    {"\r\nNO DIALTONE\r\n", false, FinalCode::NoDialtone, '6'},
    {"\r\nCONNECT\r\n", false, FinalCode::Connect, '1'},
    {"\r\nCONNECT ", true, FinalCode::Connect, '\0'},
};

// The code one whole line stands for, without its line end. With `numeric` (the module answers ATV0) the
// bare digits 0, 1, 3, 4, 6, 7 and 8 count too. A line that merely holds such a word ("+CPBR: 1,"ERROR"")
// is no final result.
[[nodiscard]] FinalCode FinalCodeOfLine(std::string_view line, bool numeric = false);

// A line the module sends on its own, between or within replies (a call coming in, a message stored).
[[nodiscard]] bool IsCommonUnsolicited(std::string_view line);

struct ReplyOptions {
    // The command as written (its line end is taken off): when the module echoes it, that first line is no
    // answer. A call's result (NO CARRIER, BUSY, ...) ends the reply only when this command dials, answers
    // or goes back on line; else it is an unsolicited line.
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
    bool callResults_ = false; // the command dials, answers or goes back on line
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
    ChannelGone, // the channel closed, its port went away or its waits were interrupted (the program is
                 // closing) first: nothing more can be read in this wait
};

// Reads the reply to a command already written, until it is complete, `ms` have passed, the give-up says
// so, the channel closed or its waits were interrupted. Bytes there are read before anything else is looked
// at, so a reply already come is complete whatever else holds. Bytes after the reply stay in the channel.
AwaitEnd AwaitReply(CChannel& channel, platform::Clock& clock, ReplyReader& reader, std::uint32_t ms,
                    const AwaitSteps& steps = {});

// Drops what is unread and unsent (an old result must not pass for this one), writes `command` and reads
// its reply within `ms`, the command's own echo left out (whatever `options` say of the echo). Nullopt
// when the command did not go out whole.
[[nodiscard]] std::optional<ReplyReader> SendAndAwait(CChannel& channel, platform::Clock& clock,
                                                      std::string_view command, ReplyOptions options,
                                                      std::uint32_t ms);

} // namespace pemro
