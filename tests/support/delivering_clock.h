#pragma once

#include <functional>
#include <memory>

#include "hoz/channel/channel.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

namespace testsupport {

// A ManualClock seen through a scripted module: every sleep and every timed wait hands the module's late
// answers over once their time has come, as bytes arriving on a line would. A host that only waits (for
// the rest of a split answer, say) then sees them within the wait. Give it to the channel and to the code
// under test in place of the ManualClock.
class DeliveringClock final : public platform::Clock {
public:
    DeliveringClock(platform::ManualClock& clock, ScriptedDevice& device) : clock_(clock), device_(device) {}

    TimePoint Now() const override { return clock_.Now(); }
    void SleepFor(Duration duration) override
    {
        clock_.SleepFor(duration);
        device_.DeliverDue();
        if (afterSleep)
            afterSleep();
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        // The module signals the waiter's own event: deliver with its lock released.
        Deliver(lock);
        if (clock_.WaitFor(lock, cv, timeout, ready))
            return true;
        Deliver(lock);
        return ready();
    }

    // Called after each sleep, for a test that moves the module's lines as time passes.
    std::function<void()> afterSleep;

private:
    void Deliver(std::unique_lock<std::mutex>& lock)
    {
        lock.unlock();
        device_.DeliverDue();
        lock.lock();
    }

    platform::ManualClock& clock_;
    ScriptedDevice& device_;
};

// An open channel over a new scripted module in the manual clock's virtual time: device and clock are set
// to the module and the delivering clock, which the caller keeps for the channel's life.
inline std::shared_ptr<CChannel> OpenScriptedChannel(platform::ManualClock& manual, ScriptedDevice*& device,
                                                     std::unique_ptr<DeliveringClock>& clock)
{
    auto owned = std::make_unique<ScriptedDevice>(manual);
    device = owned.get();
    clock = std::make_unique<DeliveringClock>(manual, *device);
    return std::make_shared<CChannel>(ScriptedChannelConfig(), std::move(owned), clock.get());
}

// The usual bench of a plain exchange: a scripted module, its delivering clock and an open channel over it,
// in virtual time. Tests derive from it to add what they record.
struct ScriptedChannelBench {
    platform::ManualClock manual;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<DeliveringClock> clock;
    std::shared_ptr<CChannel> channel = OpenScriptedChannel(manual, device, clock);
};

} // namespace testsupport
