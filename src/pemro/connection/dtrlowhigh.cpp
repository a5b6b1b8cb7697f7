#include "pemro/connection/dtrlowhigh.h"

#include <chrono>

#include "hoz/channel/channel.h"
#include "pemro/connection/receivethread.h"

namespace pemro {

namespace {

constexpr int kPolls = 1200;
constexpr std::chrono::milliseconds kPollInterval{100};

// Polls CTS until it reads `wanted`; false when the abort flag came first. A failed read counts as not yet.
bool AwaitCts(CChannel& channel, int wanted, ReceiveFlags& flags, platform::Clock& clock)
{
    for (int poll = 0; poll < kPolls; ++poll) {
        if (flags.abort.exchange(false))
            return false;
        int state = -1;
        if (!channel.GetCTS(&state) && state == wanted)
            return true;
        clock.SleepFor(kPollInterval);
    }
    return true;
}

} // namespace

DtrStepResult DtrLowDtrHigh(CChannel& channel, bool force, ReceiveFlags& flags, platform::Clock& clock)
{
    if ((!force && flags.dtrLowHighAfterReboot.load() == 0) || !channel.IsOpen())
        return DtrStepResult::Skipped;
    if (!AwaitCts(channel, 0, flags, clock) || !AwaitCts(channel, 1, flags, clock))
        return DtrStepResult::Aborted;
    (void)channel.SetDTR(false);
    (void)channel.SetDTR(true);
    return DtrStepResult::Done;
}

} // namespace pemro
