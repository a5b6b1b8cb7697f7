#include "pemro/connection/dtrlowhigh.h"

#include <chrono>

#include "hoz/channel/channel.h"
#include "pemro/connection/receivethread.h"

namespace pemro {

namespace {

constexpr int kPolls = 1200;
constexpr std::chrono::milliseconds kPollInterval{100};

// Polls CTS until it reads `wanted`. A failed read counts as not yet.
DtrStepResult AwaitCts(CChannel& channel, int wanted, ReceiveFlags& flags, platform::Clock& clock)
{
    for (int poll = 0; poll < kPolls; ++poll) {
        if (flags.abort.exchange(false))
            return DtrStepResult::Aborted;
        int state = -1;
        if (!channel.GetCTS(&state) && state == wanted)
            return DtrStepResult::Done;
        clock.SleepFor(kPollInterval);
    }
    return DtrStepResult::TimedOut;
}

} // namespace

DtrStepResult DtrLowDtrHigh(CChannel& channel, bool force, ReceiveFlags& flags, platform::Clock& clock)
{
    if ((!force && flags.dtrLowHighAfterReboot.load() == 0) || !channel.IsOpen())
        return DtrStepResult::Skipped;
    for (const int wanted : {0, 1}) {
        const DtrStepResult step = AwaitCts(channel, wanted, flags, clock);
        if (step != DtrStepResult::Done)
            return step;
    }
    (void)channel.SetDTR(false);
    (void)channel.SetDTR(true);
    return DtrStepResult::Done;
}

} // namespace pemro
