#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace testsupport {

// Virtual time that moves on by `step` each time it is read, around a ManualClock: a loop that does nothing
// but read the time runs out its bound instead of spinning for ever, and Reads() tells how often it read.
class TickingClock final : public platform::Clock {
public:
    explicit TickingClock(platform::ManualClock& inner, Duration step = std::chrono::milliseconds(1))
        : inner_(inner), step_(step)
    {
    }

    TimePoint Now() const override
    {
        reads_.fetch_add(1);
        inner_.Advance(step_);
        return inner_.Now();
    }
    void SleepFor(Duration duration) override { inner_.SleepFor(duration); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        return inner_.WaitFor(lock, cv, timeout, ready);
    }

    std::uint64_t Reads() const { return reads_.load(); }

private:
    platform::ManualClock& inner_;
    Duration step_;
    mutable std::atomic<std::uint64_t> reads_{0};
};

} // namespace testsupport
