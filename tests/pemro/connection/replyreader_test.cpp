/*
 * Checks how a modem's reply is cut out of a stream of bytes, from the meaning of a single line up
 * to a whole command exchange. The first two tests run tables through the functions that recognise
 * a final result line and the commands that a call's result may end. The reader is then fed
 * prepared streams in many splits, and its lines, flags and count of taken bytes are compared. The
 * last tests put the reader behind a scripted device and, for timing, a manual clock; there the
 * script has to be in place before the command is sent.
 */
#include "pemro/connection/replyreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/delivering_clock.h"
#include "support/scripted_device.h"
#include "support/ticking_clock.h"

namespace {

using pemro::FinalCode;
using pemro::ReplyOptions;
using pemro::ReplyReader;

// Each row is one line without its line break. A code word counts when it is the whole line or a
// blank follows it: "CONNECT 115200" is Connect, while "CONNECTED" and "OKAY" are None. The
// numeric flag decides whether a bare digit may be a result, so "0" is Ok with it and None without
// it.
TEST(FinalCodeOfLine, EveryFinalResultCodeAndNothingElse)
{
    struct Case {
        const char* line;
        bool numeric;
        FinalCode code;
    };
    const Case cases[] = {
        {"OK", false, FinalCode::Ok},
        {"ERROR", false, FinalCode::Error},
        {"+CME ERROR: 10", false, FinalCode::CmeError},
        {"+CMS ERROR: 321", false, FinalCode::CmsError},
        {"NO CARRIER", false, FinalCode::NoCarrier},
        {"BUSY", false, FinalCode::Busy},
        {"NO ANSWER", false, FinalCode::NoAnswer},
        {"NO DIALTONE", false, FinalCode::NoDialtone},
        {"CONNECT", false, FinalCode::Connect},
        {"CONNECT 115200", false, FinalCode::Connect},
        {"OK ", false, FinalCode::Ok},
        {"0", true, FinalCode::Ok},
        {"1", true, FinalCode::Connect},
        {"3", true, FinalCode::NoCarrier},
        {"4", true, FinalCode::Error},
        {"6", true, FinalCode::NoDialtone},
        {"7", true, FinalCode::Busy},
        {"8", true, FinalCode::NoAnswer},
        // Not final: a digit without numeric codes, RING (2), words inside answers.
        {"0", false, FinalCode::None},
        {"2", true, FinalCode::None},
        {"+CPBR: 1,\"ERROR\",129,\"OK\"", false, FinalCode::None},
        {"OKAY", false, FinalCode::None},
        {"CONNECTED", false, FinalCode::None},
        {"RING", false, FinalCode::None},
        {"", false, FinalCode::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pemro::FinalCodeOfLine(c.line, c.numeric), c.code) << '"' << c.line << '"';
}

// A call's results end only what dials, answers or goes back on line.
TEST(TakesCallResults, DialAnswerOnLineAndCallControlOnly)
{
    // The command is matched from its start, in either case and after leading blanks: "atd*99#\r"
    // and " ATD1;" qualify, "DATA" does not although it contains ATA. The name of an extended
    // command has to end there too, so "AT+CHLD=1" matches and "AT+CHLDX" does not.
    const struct {
        const char* command;
        bool takes;
    } cases[] = {
        {"ATD0123;", true},
        {"atd*99#\r", true},
        {"ATDL", true},
        {"ATA", true},
        {"ATO", true},
        {"ATO0\r", true},
        {" ATD1;", true},
        {"AT+CHLD=1", true},
        {"AT+chld=?", true},
        {"AT+CDU=\"sip:a\"", true},
        {"AT+COPS=?", false},
        {"AT+CPIN?", false},
        {"AT+CHLDX", false},
        {"ATH", false},
        {"ATE1", false},
        {"AT", false},
        {"0011000B91\x1A", false},
        {"", false},
        {"DATA", false},
        {"AT+CMGS=19", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pemro::TakesCallResults(c.command), c.takes) << '"' << c.command << '"';
}

// One reply as the device sends it, with what a reader given these options must report. The echo,
// the final result and the prompt show up in neither list of lines; only the flags, the final code
// and the raw text tell of them.
struct Stream {
    const char* name;
    std::string bytes;
    ReplyOptions options;
    // None for a reply that ends in a prompt, because no result line has come by then.
    FinalCode final;
    bool prompted;
    std::vector<std::string> body;
    std::vector<std::string> unsolicited;
    std::size_t replyLength; // bytes that belong to the reply; the rest is left
};

// The lengths given as numbers include every CR and LF, so a changed text needs a new count. For
// "\r\nOK\r\n\r\n+CREG: 1\r\n" it is 6: a line break, OK and a line break. The echoed command
// decides what NO CARRIER or BUSY means: after ATD123; it ends the reply, after AT+COPS=? it goes
// to the unsolicited lines and the reply runs on to OK.
std::vector<Stream> Streams()
{
    // 28 bytes: the echo 6, CR CR LF 3, the answer 11, two line breaks 4, OK with its break 4. The
    // doubled CR is the command's own followed by the CR LF that opens the answer.
    const std::string csq = "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n";
    // Stops exactly at the prompt text. The stream below appends "> ", and those two bytes must be
    // left over, so the reader has to end inside the line without waiting for a line break.
    const std::string write = "AT#M2MWRITE=\"f\",3\r\r\n>>";
    return {
        {"echo, answer, OK", csq, {.echo = "AT+CSQ"}, FinalCode::Ok, false, {"+CSQ: 21,99"}, {}, csq.size()},
        {"no echo",
         "\r\n+CSQ: 21,99\r\n\r\nOK\r\n",
         {.echo = "AT+CSQ"},
         FinalCode::Ok,
         false,
         {"+CSQ: 21,99"},
         {},
         21},
        {"cme error",
         "AT+CPIN?\r\r\n+CME ERROR: 10\r\n",
         {.echo = "AT+CPIN?"},
         FinalCode::CmeError,
         false,
         {},
         {},
         27},
        {"cms error after a body line",
         "\r\n+CMGS: 1\r\n\r\n+CMS ERROR: 500\r\n",
         {},
         FinalCode::CmsError,
         false,
         {"+CMGS: 1"},
         {},
         31},
        {"no carrier ends a dial",
         "ATD123;\r\r\nNO CARRIER\r\n",
         {.echo = "ATD123;"},
         FinalCode::NoCarrier,
         false,
         {},
         {},
         22},
        {"a call that ended during a query is an unsolicited line",
         "AT+COPS=?\r\r\nNO CARRIER\r\n\r\n+COPS: (2,\"Vorel Net\",\"VN\",\"22201\",7),,(0-4),(0-2)\r\n"
         "\r\nBUSY\r\n\r\nOK\r\n",
         {.echo = "AT+COPS=?"},
         FinalCode::Ok,
         false,
         {"+COPS: (2,\"Vorel Net\",\"VN\",\"22201\",7),,(0-4),(0-2)"},
         {"NO CARRIER", "BUSY"},
         92},
        {"numeric: a call's end during a query",
         "AT+CSQ\r3\r+CSQ: 21,99\r\n0\r",
         {.echo = "AT+CSQ", .numeric = true},
         FinalCode::Ok,
         false,
         {"+CSQ: 21,99"},
         {"3"},
         24},
        {"busy ends a call's hold",
         "AT+CHLD=2\r\r\nBUSY\r\n",
         {.echo = "AT+CHLD=2"},
         FinalCode::Busy,
         false,
         {},
         {},
         18},
        {"a ring inside the answer",
         "\r\nRING\r\n\r\n+COPS: 0\r\n\r\nOK\r\n",
         {},
         FinalCode::Ok,
         false,
         {"+COPS: 0"},
         {"RING"},
         26},
        {"an entry named ERROR is no final result",
         "\r\n+CPBR: 1,\"1\",129,\"ERROR\"\r\n\r\nOK\r\n",
         {},
         FinalCode::Ok,
         false,
         {"+CPBR: 1,\"1\",129,\"ERROR\""},
         {},
         34},
        {"what follows the reply stays", "\r\nOK\r\n\r\n+CREG: 1\r\n", {}, FinalCode::Ok, false, {}, {}, 6},
        {"numeric codes",
         "AT+CSQ\r+CSQ: 21,99\r\n0\r",
         {.echo = "AT+CSQ", .numeric = true},
         FinalCode::Ok,
         false,
         {"+CSQ: 21,99"},
         {},
         22},
        {"the prompt",
         "AT+CMGS=\"1\"\r\r\n> ",
         {.echo = "AT+CMGS=\"1\"", .promptEnds = true},
         FinalCode::None,
         true,
         {},
         {},
         16},
        {"a prompt text inside a line ends the reply at its last byte",
         write + "> ",
         {.echo = "AT#M2MWRITE=\"f\",3", .promptTail = ">>"},
         FinalCode::None,
         true,
         {},
         {},
         write.size()},
        {"a prompt text after a final result is no part of the reply",
         "\r\nERROR\r\n>>",
         {.promptTail = ">>"},
         FinalCode::Error,
         false,
         {},
         {},
         9},
        {"an echo that is a final code's twin is still the echo",
         "OK\r\r\nOK\r\n",
         {.echo = "OK"},
         FinalCode::Ok,
         false,
         {},
         {},
         9},
    };
}

// Every stream gives the same reply whichever way the reads split it: whole, byte by byte, and in two
// pieces cut at every position.
TEST(ReplyReader, SameReplyWhereverTheReadsSplitIt)
{
    // A read from a port may end anywhere, even between CR and LF or in the middle of the echo, so
    // the split must not show in the result.
    for (const Stream& stream : Streams()) {
        std::vector<std::vector<std::string>> splits;
        splits.push_back({stream.bytes});
        std::vector<std::string> bytes;
        for (char c : stream.bytes)
            bytes.emplace_back(1, c);
        splits.push_back(bytes);
        // Starts at 1 so that neither piece is empty. The 28-byte stream gives 27 cuts and, with
        // the two splits above, 29 runs.
        for (std::size_t at = 1; at < stream.bytes.size(); ++at)
            splits.push_back({stream.bytes.substr(0, at), stream.bytes.substr(at)});

        for (const auto& pieces : splits) {
            // A new reader for each split, since it gathers the bytes and lines of one reply.
            ReplyReader reader(stream.options);
            std::size_t taken = 0;
            // Pieces go in even after the reply is complete. Byte by byte, the CR after OK
            // completes it, the LF behind that still counts as part of it, and whatever follows
            // must add 0 to the sum.
            for (const std::string& piece : pieces)
                taken += reader.Feed(piece);
            SCOPED_TRACE(std::string(stream.name) + " in " + std::to_string(pieces.size()) +
                         " pieces, first " + std::to_string(pieces.front().size()));
            EXPECT_TRUE(reader.Complete());
            EXPECT_EQ(reader.Final(), stream.final);
            EXPECT_EQ(reader.Prompted(), stream.prompted);
            EXPECT_EQ(reader.Body(), stream.body);
            EXPECT_EQ(reader.Unsolicited(), stream.unsolicited);
            EXPECT_EQ(taken, stream.replyLength);
            // Raw is the taken part unchanged, with echo and line breaks, so it must equal the
            // start of the stream.
            EXPECT_EQ(reader.Raw(), stream.bytes.substr(0, stream.replyLength));
        }
    }
}

TEST(ReplyReader, IncompleteUntilTheFinalLineEnds)
{
    ReplyReader reader;
    (void)reader.Feed("\r\n+CSQ: 21,99\r\n\r\nOK");
    EXPECT_FALSE(reader.Complete()) << "\"OK\" may still be the start of \"OKAY\"";
    (void)reader.Feed("\r");
    // The CR alone ends the line. Waiting for an LF as well would hold up a device that ends its
    // numeric codes with a CR only.
    EXPECT_TRUE(reader.Complete());
    EXPECT_EQ(reader.BodyText(), "+CSQ: 21,99");
}

// The wait itself in virtual time: what is there is read before anything else counts, a give-up is seen
// within one slice of the wait, and each end leaves the reader with what had come.
TEST(AwaitReply, EndsAtTheReplyTheTimeTheGiveUpOrTheLostPort)
{
    using namespace std::chrono_literals;
    using Script = std::function<void(testsupport::ScriptedDevice&)>;
    // The time waited is checked as a range, because a give-up is noticed only when the running
    // slice ends.
    struct Case {
        const char* name;
        // Says how the device reacts to the expected command; it runs before that command is sent.
        Script script;
        // Empty means that no give-up function is set; 0ms gives one that holds from its first
        // call.
        std::optional<std::chrono::milliseconds> giveUpAfter;
        // 0 asks for a wait that is not cut into slices.
        std::uint32_t sliceMs;
        pemro::AwaitEnd end;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
        std::string raw;
    };
    const std::string csq = "\r\n+CSQ: 21,99\r\n\r\nOK\r\n";
    // With a give-up at 250ms and slices of 100ms, the next look comes at about 300ms, inside the
    // range of 250 to 400. The split answer brings 13 bytes, the first CR LF and the 11 of "+CSQ:
    // 21,99", and Raw must still hold them after the give-up.
    const Case cases[] = {
        {"an answer already there completes though the give-up holds", [&](auto& d) { d.Answer(csq); }, 0ms,
         100, pemro::AwaitEnd::Complete, 0ms, 1ms, csq},
        {"a late answer within the time", [&](auto& d) { d.AnswerLate(400ms, csq); }, std::nullopt, 0,
         pemro::AwaitEnd::Complete, 400ms, 600ms, csq},
        {"a give-up mid-wait is seen within a slice", [&](auto& d) { d.AnswerLate(5s, csq); }, 250ms, 100,
         pemro::AwaitEnd::GaveUp, 250ms, 400ms, ""},
        {"a give-up after part of the reply keeps that part", [&](auto& d) { d.AnswerSplit(csq, 13, 5s); },
         300ms, 100, pemro::AwaitEnd::GaveUp, 300ms, 450ms, csq.substr(0, 13)},
        {"silence runs out the time in slices", [](auto& d) { d.Silence(); }, std::nullopt, 100,
         pemro::AwaitEnd::TimedOut, 2000ms, 2200ms, ""},
        {"silence without slices", [](auto& d) { d.Silence(); }, std::nullopt, 0, pemro::AwaitEnd::TimedOut,
         2000ms, 2200ms, ""},
        {"a lost port ends the wait at once",
         [](auto& d) {
             d.Silence();
             // Set before the command goes out, and the write still reports its 7 bytes: the loss
             // has to come out in the wait.
             d.Buffer().PortLost = true;
         },
         std::nullopt, 100, pemro::AwaitEnd::ChannelGone, 0ms, 1ms, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedChannelBench bench;
        // Comes before the script, whose answer or silence belongs to this expected command.
        bench.device->Expect("AT+CSQ\r");
        c.script(*bench.device);
        ASSERT_EQ(bench.channel->Tx("AT+CSQ\r", 7, false), 7);
        // Taken after the write, so that only the wait is measured.
        const auto start = bench.manual.Now();
        pemro::AwaitSteps steps{.sliceMs = c.sliceMs};
        // The function reads the same virtual time that the wait moves forward; without a give-up
        // time it stays unset.
        if (c.giveUpAfter)
            steps.giveUp = [&, after = *c.giveUpAfter] { return bench.manual.Now() - start >= after; };
        ReplyReader reader(ReplyOptions{.echo = "AT+CSQ"});
        EXPECT_EQ(pemro::AwaitReply(*bench.channel, *bench.clock, reader, 2000, steps), c.end);
        const auto waited = bench.manual.Now() - start;
        EXPECT_GE(waited, c.atLeast);
        EXPECT_LT(waited, c.below);
        EXPECT_EQ(reader.Raw(), c.raw);
    }
}

// Once the program is closing, every wait on the channel returns at once: the reply's wait ends too instead
// of spinning through its whole time.
TEST(AwaitReply, InterruptedWaitsEndItAtOnce)
{
    testsupport::ScriptedChannelBench bench;
    bench.device->Expect("AT+CSQ\r").Silence();
    ASSERT_EQ(bench.channel->Tx("AT+CSQ\r", 7, false), 7);
    // Interrupted before the wait begins, so no time has to pass for the effect to show.
    bench.channel->InterruptWaits();
    testsupport::TickingClock ticking(bench.manual);
    for (const std::uint32_t slice : {0u, 100u}) {
        SCOPED_TRACE(slice);
        // The clock reads stand for the rounds of the loop. The counter runs on through both slice
        // settings, hence the difference.
        const std::uint64_t before = ticking.Reads();
        ReplyReader reader(ReplyOptions{.echo = "AT+CSQ"});
        EXPECT_EQ(pemro::AwaitReply(*bench.channel, ticking, reader, 60000, {.sliceMs = slice}),
                  pemro::AwaitEnd::ChannelGone);
        EXPECT_LT(ticking.Reads() - before, 10u) << "the wait went round and round";
    }
}

// Whatever was left in the channel before the command is dropped: an old final result would end the wait
// at once, and a piece of a line would hide the echo.
TEST(SendAndAwait, DropsStaleInputFirst)
{
    // A complete old result, a line that lacks its end, and an unsolicited line followed by an old
    // ERROR.
    const char* const staleBytes[] = {"\r\nOK\r\n", "+CREG: 1", "\r\n+CMTI: \"SM\",2\r\n\r\nERROR\r\n"};
    for (const char* stale : staleBytes) {
        SCOPED_TRACE(stale);
        testsupport::ScriptedChannelBench bench;
        // Already lies in the channel when SendAndAwait starts.
        bench.device->Deliver(stale);
        bench.device->Expect("AT+CSQ\r").Answer("AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n\r\nRING\r\n");
        const std::optional<ReplyReader> reader =
            pemro::SendAndAwait(*bench.channel, *bench.clock, "AT+CSQ\r", {}, 1000);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->Final(), FinalCode::Ok);
        EXPECT_EQ(reader->Body(), std::vector<std::string>{"+CSQ: 21,99"});
        // Raw begins with the echo, so no stale byte got in before it, and Body above shows that
        // the echo was recognised as such.
        EXPECT_EQ(reader->Raw(), "AT+CSQ\r\r\n+CSQ: 21,99\r\n\r\nOK\r\n");
        // Only input from before the command is dropped: the RING sent after OK must still be
        // there for the next reader of the channel.
        std::string rest(64, '\0');
        rest.resize(static_cast<std::size_t>(bench.channel->Rx(rest.data(), 64, false)));
        EXPECT_EQ(rest, "\r\nRING\r\n");
    }
}

} // namespace
