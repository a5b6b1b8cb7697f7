#pragma once

// Left only for the flasher's own tests (tests/yub), which still use this clock: the flash engine's tests run
// on scripted modules in platform::ManualClock. Delete it once nothing includes it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace fptest {

using namespace std::chrono_literals;

// Waits of up to kRealLimit take real time, slowed down kSlowdown times so that a loaded machine still
// answers within them; longer ones take a millisecond of real time and their whole length of virtual time.
// Ticks start near the 32-bit wrap so every wait crosses it.
class StepClock final : public platform::Clock {
public:
    static constexpr auto kRealLimit = 60ms;
    static constexpr int kSlowdown = 4;

    explicit StepClock(std::uint32_t startTick = 0xFFFFF000u)
        : offset_(std::chrono::milliseconds(startTick)), base_(std::chrono::steady_clock::now())
    {
    }
    TimePoint Now() const override
    {
        std::lock_guard lock(mutex_);
        return TimePoint{} + offset_ + (std::chrono::steady_clock::now() - base_) / kSlowdown;
    }
    void SleepFor(Duration duration) override
    {
        if (duration <= kRealLimit) {
            std::this_thread::sleep_for(duration * kSlowdown);
            return;
        }
        std::this_thread::sleep_for(1ms);
        Jump(duration);
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        if (timeout <= kRealLimit)
            return cv.wait_for(lock, timeout * kSlowdown, ready);
        if (cv.wait_for(lock, 1ms, ready))
            return true;
        Jump(timeout);
        return ready();
    }
    Duration Jumped() const
    {
        std::lock_guard lock(mutex_);
        return jumped_;
    }

private:
    void Jump(Duration duration)
    {
        std::lock_guard lock(mutex_);
        offset_ += duration;
        jumped_ += duration;
    }
    mutable std::mutex mutex_;
    Duration offset_;
    Duration jumped_{};
    std::chrono::steady_clock::time_point base_;
};

} // namespace fptest
