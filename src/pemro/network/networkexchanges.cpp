/*
 * Runs command and answer exchanges with the module over a channel: plain queries, set commands
 * and the long operator scan. Each exchange clears the channel, writes its command, waits for an
 * expected text or ERROR, reads what arrived and clears again, so exchanges must not overlap on
 * one channel. The text read is returned raw; apart from OperatorsOfScan, which passes a scan's
 * list to ParseOperatorList, interpreting it is left to the caller.
 */
#include "pemro/network/networkexchanges.h"

#include "hoz/channel/channel.h"
#include "platform/clock.h"

#include <algorithm>

namespace pemro::network {

namespace {

// What ends the waits besides each query's own text.
const std::string kNetworkError = "ERROR";
// Ends the wait as soon as OK has come, whereas the scan's text below also requires the line end
// after it.
const std::string kSetOk = "\r\nOK";
const std::string kScanListed = "\r\nOK\r\n";

// Writes the command after dropping what is unread and unsent, so that an old answer cannot pass for
// this one's.
void WriteNetworkCommand(CChannel& channel, std::string_view command)
{
    (void)channel.RxClear();
    (void)channel.TxClear();
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
}

// Gives an empty string for a size of 0, for nothing waiting and for a failed read, so callers
// need to test just for emptiness.
std::string ReadNetworkAnswer(CChannel& channel, int size)
{
    if (size <= 0 || channel.RxAvailable() <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    const int got = channel.Rx(text.data(), size, false);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// Everything unread, however long the answer.
std::string ReadWholeNetworkAnswer(CChannel& channel)
{
    constexpr int kChunk = 4096;
    constexpr std::size_t kMax = 1 << 20;
    std::string all;
    // The limit is tested before a chunk is read, so the result may exceed kMax by up to 4095
    // bytes.
    while (all.size() < kMax) {
        const std::string part = ReadNetworkAnswer(channel, kChunk);
        if (part.empty())
            break;
        all += part;
    }
    return all;
}

} // namespace

// For kRegistrationQuery this waits up to 5000 ms for "+CREG: ", sleeps 100 ms so that the rest of
// the line can arrive, then reads at most 64 bytes. On ERROR or a time-out, answered stays false
// and read empty.
ExchangeResult RunExchange(CChannel& channel, platform::Clock& clock, const ExchangeStep& step)
{
    ExchangeResult result;
    WriteNetworkCommand(channel, step.command);
    int second = 0;
    if (channel.WaitFor_2(std::string(step.waitText), kNetworkError, step.timeoutMs, &second) < 0 ||
        second != 0) {
        (void)channel.RxClear();
        return result;
    }
    result.answered = true;
    // The result of the second wait is ignored: if the text does not come in time, whatever has
    // arrived is still read, and CompleteOperatorNames can tell that a name list is incomplete.
    if (step.settleUntil.empty())
        clock.SleepMs(step.settleMs);
    else
        (void)channel.WaitFor(std::string(step.settleUntil), step.settleMs);
    result.read = ReadNetworkAnswer(channel, step.readSize);
    (void)channel.RxClear();
    return result;
}

bool RunSetCommand(CChannel& channel, platform::Clock& clock, std::string_view command, const SetStep& step,
                   const EchoSink& echo)
{
    WriteNetworkCommand(channel, command);
    int second = 0;
    // An ERROR ends the wait at once rather than costing the whole time-out.
    const int found = channel.WaitFor_2(kSetOk, kNetworkError, step.timeoutMs, &second);
    const bool ok = found >= 0 && second == 0;
    // With readSize 0 the settle pause is skipped as well, and echo is not called after a failure.
    if (ok && step.readSize > 0) {
        clock.SleepMs(step.settleMs);
        const std::string read = ReadNetworkAnswer(channel, step.readSize);
        if (echo && !read.empty())
            echo(read);
    }
    (void)channel.RxClear();
    return ok;
}

std::uint32_t OperatorScanTimeoutMs(std::string_view model)
{
    if (model.find("TROX462") != std::string_view::npos)
        return 150000;
    if (model.find("QIOX452") != std::string_view::npos)
        return 1000000;
    return 120000;
}

ScanResult ScanOperators(CChannel& channel, platform::Clock& clock, std::uint32_t timeoutMs,
                         std::uint32_t stepMs, const std::function<bool()>& keepWaiting)
{
    ScanResult result;
    WriteNetworkCommand(channel, kOperatorScanCommand);
    // A step of 0 would make the loop spin without waiting.
    stepMs = std::max<std::uint32_t>(stepMs, 1);
    const std::uint32_t start = clock.TickCount();
    for (;;) {
        int second = 0;
        // Unsigned subtraction keeps the elapsed time right even when the 32-bit count wraps
        // during the scan.
        const std::uint32_t elapsed = clock.TickCount() - start;
        if (elapsed >= timeoutMs) {
            result.outcome = ScanOutcome::TimedOut;
            break;
        }
        // The last step is shortened to the time left: at 119900 of 120000 ms, a step of 250 waits
        // 100. The test above guarantees that something is left.
        const int found =
            channel.WaitFor_2(kScanListed, kNetworkError, std::min(stepMs, timeoutMs - elapsed), &second);
        if (found >= 0) {
            result.outcome = second == 0 ? ScanOutcome::Listed : ScanOutcome::Refused;
            break;
        }
        if (found == -1) { // the channel closed under the scan
            result.outcome = ScanOutcome::TimedOut;
            break;
        }
        // Asked only after a step without a result, so a result that arrives during a step wins
        // over a cancel. An empty function never cancels.
        if (keepWaiting && !keepWaiting()) {
            result.outcome = ScanOutcome::Cancelled;
            break;
        }
    }
    if (result.outcome == ScanOutcome::Listed)
        result.read = ReadWholeNetworkAnswer(channel);
    (void)channel.RxClear();
    return result;
}

// The list has to stand at the front for ParseOperatorList, so the text is cut at the first
// "+COPS: "; without one the result is empty.
std::vector<OperatorEntry> OperatorsOfScan(std::string_view read, int currentAct)
{
    const std::string_view answer = AnswerAfterEcho(read, kOperatorScanCommand);
    // Unsolicited lines may come before the list.
    const std::size_t at = answer.find("+COPS: ");
    if (at == std::string_view::npos)
        return {};
    return ParseOperatorList(answer.substr(at), currentAct);
}

} // namespace pemro::network
