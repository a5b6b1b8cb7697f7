#pragma once

#include "platform/clock.h"

#include <atomic>

namespace testsupport {

// Virtual time for code that waits on one thread: a sleep or a timed-out wait moves time on at once. Unlike
// an auto-advancing ManualClock it never yields, which on a loaded machine costs a time slice per sleep and
// makes a loop that sleeps a millisecond a hundred thousand times run for minutes.
class LeapClock final : public platform::Clock {
public:
    TimePoint Now() const override { return TimePoint{} + Duration(elapsed_.load()); }
    void SleepFor(Duration duration) override { elapsed_ += duration.count(); }
    bool WaitFor(std::unique_lock<std::mutex>&, std::condition_variable&, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        if (ready())
            return true;
        elapsed_ += timeout.count();
        return ready();
    }

private:
    std::atomic<Duration::rep> elapsed_{0};
};

} // namespace testsupport
