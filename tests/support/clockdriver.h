#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace testsupport {

// Moves a ManualClock along with real time, on a thread of its own, for code that waits on a peer that
// runs in real time (the module simulator on a pseudo-terminal). Virtual time runs `rate` times as fast as
// real time; a sleep of a second or more is passed over after a short real pause (long enough for the peer
// to answer what came before it), so pauses of seconds cost nothing. The clock's auto-advance is off while
// the driver runs and back on when it goes, so nobody stays asleep.
class ClockDriver {
public:
    ClockDriver(platform::ManualClock& clock, double rate) : clock_(clock), rate_(rate)
    {
        clock_.SetAutoAdvance(false);
        thread_ = std::thread([this] { Run(); });
    }
    ~ClockDriver()
    {
        stop_ = true;
        thread_.join();
        clock_.SetAutoAdvance(true);
    }
    ClockDriver(const ClockDriver&) = delete;
    ClockDriver& operator=(const ClockDriver&) = delete;

    // From now on virtual time runs `rate` times as fast as real time.
    void SetRate(double rate) { rate_ = rate; }

private:
    using Steady = std::chrono::steady_clock;
    static constexpr auto kLongSleep = std::chrono::seconds(1);
    static constexpr auto kPeerPause = std::chrono::milliseconds(250);

    void Run()
    {
        auto last = Steady::now();
        auto slept = clock_.Slept();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // SleepFor counts its whole length when it starts: a jump in the total is a long sleep begun.
            const auto sleptNow = clock_.Slept();
            if (sleptNow - slept >= kLongSleep) {
                std::this_thread::sleep_for(kPeerPause);
                clock_.Advance(sleptNow - slept);
                last = Steady::now();
            }
            slept = sleptNow;
            const auto now = Steady::now();
            clock_.Advance(
                std::chrono::duration_cast<platform::Clock::Duration>((now - last) * rate_.load()));
            last = now;
        }
    }

    platform::ManualClock& clock_;
    std::atomic<double> rate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace testsupport
