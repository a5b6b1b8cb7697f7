/*
 * Waits for a falling and then a rising CTS edge and answers them with one DTR pulse. Both entry
 * points check their own preconditions and end in Pulse, which sees the port only through
 * DtrLines. The calling thread is blocked throughout; only the abort flag cuts the wait short.
 */
#include "pemro/connection/dtrlowhigh.h"

#include <chrono>

#include "hoz/channel/channel.h"
#include "pemro/connection/receivethread.h"

namespace pemro {

namespace {

constexpr int kPolls = 1200;
constexpr std::chrono::milliseconds kPollInterval{100};

// Polls CTS until it reads `wanted`. A failed read counts as not yet.
DtrStepResult AwaitCts(const std::function<std::optional<bool>()>& cts, bool wanted, ReceiveFlags& flags,
                       platform::Clock& clock)
{
    for (int poll = 0; poll < kPolls; ++poll) {
        // The exchange reads and clears in one step, and comes before the CTS read, so an abort
        // wins over a line already in the wanted state.
        if (flags.abort.exchange(false))
            return DtrStepResult::Aborted;
        if (cts() == wanted)
            return DtrStepResult::Done;
        clock.SleepFor(kPollInterval);
    }
    return DtrStepResult::TimedOut;
}

DtrStepResult Pulse(const DtrLines& lines, ReceiveFlags& flags, platform::Clock& clock)
{
    // Low must come first: CTS normally high would otherwise satisfy the second wait at once.
    for (const bool wanted : {false, true}) {
        const DtrStepResult step = AwaitCts(lines.cts, wanted, flags, clock);
        if (step != DtrStepResult::Done)
            return step;
    }
    lines.setDtr(false);
    lines.setDtr(true);
    return DtrStepResult::Done;
}

bool Wanted(bool force, const ReceiveFlags& flags)
{
    return force || flags.dtrLowHighAfterReboot.load() != 0;
}

} // namespace

DtrStepResult DtrLowDtrHigh(CChannel& channel, bool force, ReceiveFlags& flags, platform::Clock& clock)
{
    if (!Wanted(force, flags) || !channel.IsOpen())
        return DtrStepResult::Skipped;
    const DtrLines lines{.cts = [&channel]() -> std::optional<bool> {
                             int state = -1;
                             if (channel.GetCTS(&state))
                                 return std::nullopt;
                             return state != 0;
                         },
                         .setDtr = [&channel](bool on) { (void)channel.SetDTR(on); }};
    return Pulse(lines, flags, clock);
}

DtrStepResult DtrLowDtrHigh(const DtrLines& lines, bool force, ReceiveFlags& flags, platform::Clock& clock)
{
    // Tests whether CTS could be read, not its level; a low CTS goes on.
    if (!Wanted(force, flags) || !lines.cts())
        return DtrStepResult::Skipped;
    return Pulse(lines, flags, clock);
}

} // namespace pemro
