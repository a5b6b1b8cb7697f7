/*
 * Asks the module through AT+CPIN? whether its SIM lets an operation go on, and turns the answer
 * into a number and, where it blocks, a message. GetSimStateOnChannel drops old data, sends the
 * query, waits for a final result and passes the answer's first line to SimStateOfAnswer.
 * SimStateMessage searches the same table by code, so one row supplies both the code of a line and
 * its text.
 */
#include "pemro/phone/simstate.h"

#include "hoz/channel/channel.h"
#include "pemro/connection/replyreader.h"
#include "platform/clock.h"

#include <array>
#include <string_view>
#include <utility>

namespace pemro::phone {

namespace {

constexpr std::uint32_t kAnswerMs = 2000;
constexpr int kReadMax = 1024;
constexpr std::string_view kQuery = "AT+CPIN?\r";

struct SimAnswer {
    const char* line;
    int code;
    const char* message;
};

// SimStateOfAnswer compares whole lines, so row order does not matter although "+CPIN: SIM PIN"
// also begins "+CPIN: SIM PIN2". Keep each code unique, since SimStateMessage stops at the first
// match, and keep the size equal to the rows: a spare row would hold a null line, which cannot be
// compared with a string.
constexpr std::array<SimAnswer, 16> kAnswers{{
    {"+CPIN: READY", 0, nullptr},
    {"+CPIN: SIM PIN2", 1, nullptr},
    {"+CPIN: SIM PUK2", 2, nullptr},
    {"+CPIN: SIM PIN", -5, "ME is waiting SIM PIN to be given"},
    {"+CPIN: SIM PUK", -6, "ME is waiting SIM PUK to be given"},
    {"+CPIN: PH-SP PIN", -7, "ME is waiting service provider personalisation password to be given"},
    {"+CPIN: PH-SP PUK", -8, "ME is waiting service provider personalisation unblocking password to be given"},
    {"+CPIN: PH-SIM PIN", -9, "ME is waiting phone-to-SIM card password to be given"},
    {"+CPIN: PH-NET PIN", -10, "ME is waiting network personalisation password to be given"},
    {"+CPIN: PH-NET PUK", -11, "ME is waiting network personalisation unblocking password to be given"},
    {"+CPIN: PH-FSIM PIN", -12, "ME is waiting phone-to-very first SIM card password to be given"},
    {"+CPIN: PH-FSIM PUK", -13, "ME is waiting phone-to-very first SIM card unblocking password to be given"},
    {"+CPIN: PH-CORP PIN", -14, "ME is waiting corporate personalisation password to be given"},
    {"+CPIN: PH-CORP PUK", -15, "ME is waiting corporate personalisation unblocking password to be given"},
    {"+CPIN: PH-NETSUB PIN", -16, "ME is waiting network subset personalisation password to be given"},
    {"+CPIN: PH-NETSUB PUK", -17, "ME is waiting network subset personalisation unblocking password to be given"},
}};

std::string ReadSome(CChannel& channel)
{
    std::string text(kReadMax, '\0');
    const int got = channel.Rx(text.data(), kReadMax, false);
    // A count of zero or below leaves an empty text rather than 1024 zero bytes.
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

void Discard(CChannel& channel)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
}

} // namespace

const char* SimStateMessage(int code)
{
    // These codes have no row in the table: they stand for a failed query or an unmatched answer.
    switch (code) {
    case kSimTimeout:
        return "TIMEOUT expired while running AT+CPIN?";
    case kSimError:
        return "SIM Not Ready";
    case kSimNotReady:
        return "SIM not ready";
    default:
        break;
    }
    for (const SimAnswer& answer : kAnswers) {
        if (answer.code == code)
            return answer.message;
    }
    return nullptr;
}

int SimStateOfAnswer(const std::string& line)
{
    for (const SimAnswer& answer : kAnswers) {
        if (line == answer.line)
            return answer.code;
    }
    return kSimNotReady;
}

int GetSimStateOnChannel(CChannel& channel, platform::Clock& clock, const SimQueryOptions& options)
{
    const auto echo = [&](const std::string& text) {
        if (options.echo && !text.empty())
            options.echo(text);
    };
    // A result left over from an earlier exchange would otherwise pass for this query's.
    Discard(channel);
    (void)channel.Tx(kQuery.data(), static_cast<int>(kQuery.size()), false);
    // Any final result ends the wait; only OK lets the answer be read.
    ReplyReader reader(ReplyOptions{.echo = std::string(kQuery.substr(0, kQuery.size() - 1))});
    // The outcome is left in the reader: incomplete after 2000 ms becomes kSimTimeout, an
    // unsuccessful final result kSimError.
    AwaitReply(channel, clock, reader, kAnswerMs);
    if (!reader.Complete()) {
        if (options.echoFailures)
            echo("AT+CPIN?\r\n");
        Discard(channel);
        return kSimTimeout;
    }
    if (!Succeeded(reader.Final())) {
        if (options.echoFailures) {
            clock.SleepMs(100);
            echo(reader.Raw() + ReadSome(channel));
        }
        Discard(channel);
        return kSimError;
    }
    if (options.settle)
        clock.SleepMs(100);
    // ReadSome runs even when no echo is set, because its result is an argument of the call.
    echo(reader.Raw() + ReadSome(channel));
    // The answer is the reply's first line after the command's echo.
    const std::string line = reader.Body().empty() ? std::string() : reader.Body().front();
    (void)channel.RxClear();
    // An OK with no line before it leaves an empty text here, which matches no row and gives
    // kSimNotReady.
    return SimStateOfAnswer(line);
}

} // namespace pemro::phone
