// The DTR low/high step after a module reboot, in virtual time: CTS changes as the clock passes set
// points, the step polls it every 100 ms.
#include "pemro/connection/dtrlowhigh.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "hoz/channel/channel.h"
#include "pemro/connection/receivethread.h"
#include "support/scripted_device.h"

using namespace std::chrono_literals;
using pemro::DtrStepResult;
using testsupport::ScriptedDevice;

namespace {

// Virtual time that calls `hook` with the time passed after each sleep, so the test can move the lines.
class HookedClock : public platform::Clock {
public:
    // Virtual time at construction is the zero point of what the hook receives, so build the clock
    // right before the step; time passed on `manual` earlier does not count.
    explicit HookedClock(platform::ManualClock& manual) : manual_(manual), start_(manual.Now()) {}
    TimePoint Now() const override { return manual_.Now(); }
    // Virtual time moves first and the hook runs after it, so a line changed by the hook is what
    // the step sees as soon as its sleep returns.
    void SleepFor(Duration duration) override
    {
        manual_.SleepFor(duration);
        if (hook)
            hook(std::chrono::duration_cast<std::chrono::milliseconds>(manual_.Now() - start_));
    }
    // Goes straight to the manual clock without calling the hook, so time that passes in here
    // moves no line by itself.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        return manual_.WaitFor(lock, cv, timeout, ready);
    }
    std::function<void(std::chrono::milliseconds)> hook;

private:
    platform::ManualClock& manual_;
    TimePoint start_;
};

// One run of the step: which switch asks for it (`force` or `option`), when the lines move, and
// the result, virtual duration and final DTR it must give.
struct DtrCase {
    const char* name;
    bool force;
    int option;
    std::chrono::milliseconds ctsLowAt;  // negative: never
    std::chrono::milliseconds ctsHighAt; // negative: never
    std::chrono::milliseconds abortAt;   // negative: never
    DtrStepResult result;
    std::chrono::milliseconds elapsed;
    bool dtrPulsed;
};

TEST(DtrLowDtrHigh, WaitsForTheRebootOnCtsThenPulsesDtr)
{
    // The hook's time starts at zero and only grows, so -1 ms equals none of the times it is
    // called with.
    constexpr auto never = -1ms;
    // The two time-outs show that each wait has its own 120 s limit: CTS that never drops ends at
    // 120000 ms, while CTS that drops at 100 ms and stays low ends at 100 + 120000 = 120100 ms.
    // Only a finished step pulses DTR.
    const DtrCase cases[] = {
        {"option off", false, 0, 300ms, 800ms, never, DtrStepResult::Skipped, 0ms, false},
        {"option on", false, 1, 300ms, 800ms, never, DtrStepResult::Done, 800ms, true},
        {"forced", true, 0, 300ms, 800ms, never, DtrStepResult::Done, 800ms, true},
        {"cts already low", true, 0, 0ms, 300ms, never, DtrStepResult::Done, 300ms, true},
        {"cts never drops", true, 0, never, never, never, DtrStepResult::TimedOut, 120000ms, false},
        {"cts never comes back", true, 0, 100ms, never, never, DtrStepResult::TimedOut, 120100ms, false},
        {"aborted while cts is high", true, 0, never, never, 500ms, DtrStepResult::Aborted, 500ms, false},
        {"aborted while cts is low", true, 0, 200ms, never, 900ms, DtrStepResult::Aborted, 900ms, false},
    };
    for (const DtrCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock manual;
        auto owned = std::make_unique<ScriptedDevice>(manual);
        // The channel takes ownership below; this pointer stays usable as long as `channel` lives.
        ScriptedDevice* device = owned.get();
        const Config config = testsupport::ScriptedChannelConfig();
        CChannel channel(config, std::move(owned), &manual);
        ASSERT_TRUE(channel.IsOpen());
        pemro::ReceiveFlags flags;
        flags.dtrLowHighAfterReboot = c.option;

        // DTR starts low, so a pulse leaves it high.
        const int up = hoz::kSignalCts | hoz::kSignalDsr;
        // The hook first runs after the first sleep, so a line that is low from the start has to
        // be set here.
        device->LineStatus(c.ctsLowAt == 0ms ? hoz::kSignalDsr : up);
        HookedClock clock(manual);
        clock.hook = [&](std::chrono::milliseconds at) {
            // Times are compared for equality, so a set point works only if the sleeps land on it
            // exactly: with 100 ms polls, use multiples of 100 ms.
            if (at == c.ctsLowAt)
                device->LineStatus(hoz::kSignalDsr);
            if (at == c.ctsHighAt)
                device->LineStatus(up);
            if (at == c.abortAt)
                flags.abort = true;
        };
        // Opening the channel may already have used virtual time, so the duration is measured from
        // here.
        const auto start = manual.Now();
        EXPECT_EQ(pemro::DtrLowDtrHigh(channel, c.force, flags, clock), c.result);
        EXPECT_EQ(manual.Now() - start, c.elapsed);
        int dtr = -1;
        // False means success for this call. The -1 matches neither expected value, so a level
        // that was not filled in would show.
        ASSERT_FALSE(channel.GetDTR(&dtr));
        EXPECT_EQ(dtr, c.dtrPulsed ? 1 : 0);
        EXPECT_FALSE(flags.abort.load()) << "the abort flag is cleared when it ends the step";
    }
}

TEST(DtrLowDtrHigh, NothingWithoutAnOpenChannel)
{
    Config config;
    config.ChnlType = 0;
    config.ChnlPort = "COM250";
    CChannel channel(config);
    ASSERT_FALSE(channel.IsOpen());
    pemro::ReceiveFlags flags;
    platform::ManualClock clock;
    // The step is forced, so the closed channel alone is the reason for skipping, and no virtual
    // time may be spent on it.
    EXPECT_EQ(pemro::DtrLowDtrHigh(channel, true, flags, clock), DtrStepResult::Skipped);
    EXPECT_EQ(clock.Slept(), platform::Clock::Duration{});
}

} // namespace
