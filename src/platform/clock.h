#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

// Time for everything that waits or sleeps, behind one interface so tests can run in virtual time.
namespace platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;
    virtual void SleepFor(Duration duration) = 0;
    // Waits on `cv` (with `lock` held) until `ready` is true or `timeout` has passed on this clock.
    // Returns ready() as it was last seen.
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                         const std::function<bool()>& ready) = 0;
    // True when a wait on this clock needs nothing of it but Now(): a waiter may then sleep in the kernel on
    // a word of its own until a deadline taken from Now(), rather than in WaitFor.
    virtual bool RealTime() const { return false; }

    // Milliseconds since the clock's epoch in 32 bits: wraps like the Windows tick count, so callers
    // take elapsed times as unsigned differences.
    std::uint32_t TickCount() const;
    void SleepMs(std::uint32_t ms) { SleepFor(std::chrono::milliseconds(ms)); }
};

// Production time: std::chrono::steady_clock.
class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool RealTime() const override { return true; }
    void SleepFor(Duration duration) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override;
};

// Virtual time for tests. With auto-advance on (the default) a sleep or a timed-out wait moves time
// forward at once by its own length, so a wait of minutes costs nothing. With it off, sleepers and waiters
// block until another thread calls Advance far enough (or the awaited condition comes true).
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{}, bool autoAdvance = true);

    TimePoint Now() const override;
    void SleepFor(Duration duration) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override;

    void Advance(Duration duration);
    void SetAutoAdvance(bool on);
    // An auto-advancing sleep or timed-out wait yields first, so real threads get to run as they would
    // during a real wait. Code whose peers all answer on the waiting thread can do without: on a loaded
    // machine each yield costs a time slice, and a loop of a hundred thousand one-millisecond sleeps would
    // take minutes.
    void SetYield(bool on) { yield_ = on; }
    bool AutoAdvance() const { return autoAdvance_.load(); }
    // Total time spent in SleepFor by all threads: lets a test see how long code would have slept.
    Duration Slept() const;
    // Threads now blocked in SleepFor or WaitFor with auto-advance off whose deadline is still ahead: lets
    // a test act once they are asleep. One that an advance released counts no more, even before it runs.
    int Sleepers() const;

private:
    void AddSleeper(TimePoint until);
    void RemoveSleeper(TimePoint until);

    mutable std::mutex mutex_;
    std::condition_variable advanced_;
    TimePoint now_;
    Duration slept_{};
    std::multiset<TimePoint> sleepers_;
    std::atomic<bool> autoAdvance_;
    std::atomic<bool> yield_{true};
};

// The clock every waiting piece of the programs uses; a SteadyClock unless a test substituted another.
Clock& DefaultClock();
// Substitutes the process-wide clock (nullptr restores the production clock); returns the previously
// installed one (nullptr for the production clock).
// The caller keeps `clock` alive while it is installed.
Clock* SetDefaultClock(Clock* clock);

// Installs a clock for the lifetime of the object.
class ScopedDefaultClock {
public:
    explicit ScopedDefaultClock(Clock& clock) : previous_(SetDefaultClock(&clock)) {}
    ~ScopedDefaultClock() { SetDefaultClock(previous_); }
    ScopedDefaultClock(const ScopedDefaultClock&) = delete;
    ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

private:
    Clock* previous_;
};

} // namespace platform
