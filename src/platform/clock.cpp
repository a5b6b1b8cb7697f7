/*
 * Implements waiting in real and in virtual time behind the same calls, and holds the process-wide
 * pointer that selects the clock in use. The steady clock hands its waits to the standard library;
 * the manual one keeps its own time under mutex_ and either jumps it forward or blocks until
 * another thread moves it. Its sleepers block on advanced_, while its waiters poll in short slices
 * on the caller's condition variable. A waiter takes mutex_ while holding the caller's lock, so
 * that order must be kept.
 */
#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace platform {

namespace {

// Longer waits are cut to this so deadline arithmetic cannot overflow; callers that mean "forever"
// wait without a time-out instead.
constexpr Clock::Duration kLongestWait = std::chrono::hours(24 * 365 * 10);

// A negative duration becomes zero, so Advance cannot move virtual time backwards.
Clock::Duration Clamp(Clock::Duration d)
{
    return std::clamp(d, Clock::Duration::zero(), kLongestWait);
}

SteadyClock& ProductionClock()
{
    static SteadyClock clock;
    return clock;
}

std::atomic<Clock*> g_clock{nullptr};

} // namespace

std::uint32_t Clock::TickCount() const
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
    // Keeps the low 32 bits. From 4294967290 to a wrapped reading of 5, the unsigned difference is
    // still 11.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void SteadyClock::SleepFor(Duration duration)
{
    std::this_thread::sleep_for(Clamp(duration));
}

bool SteadyClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                          const std::function<bool()>& ready)
{
    return cv.wait_for(lock, Clamp(timeout), ready);
}

ManualClock::ManualClock(TimePoint start, bool autoAdvance) : now_(start), autoAdvance_(autoAdvance) {}

Clock::TimePoint ManualClock::Now() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

void ManualClock::SleepFor(Duration duration)
{
    duration = Clamp(duration);
    std::unique_lock<std::mutex> lock(mutex_);
    slept_ += duration;
    if (autoAdvance_) {
        now_ += duration;
        lock.unlock();
        advanced_.notify_all();
        // Give real threads a chance to run, as a real sleep would.
        if (yield_)
            std::this_thread::yield();
        return;
    }
    const TimePoint until = now_ + duration;
    const auto sleeper = sleepers_.insert(until);
    // Turning auto-advance on also ends the wait. A sleeper due at 15 and released that way at 13
    // then moves time to 15 itself; one whose deadline has passed leaves time alone.
    advanced_.wait(lock, [&] { return now_ >= until || autoAdvance_; });
    sleepers_.erase(sleeper);
    if (now_ < until) {
        now_ = until;
    }
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                          const std::function<bool()>& ready)
{
    if (ready()) {
        return true;
    }
    const TimePoint until = Now() + Clamp(timeout);
    // Registers the deadline for Sleepers and removes it on every way out, including an exception
    // from ready().
    struct Waiting {
        ManualClock& clock;
        const TimePoint until;
        Waiting(ManualClock& c, TimePoint u) : clock(c), until(u) { clock.AddSleeper(until); }
        ~Waiting() { clock.RemoveSleeper(until); }
    } waiting(*this, until);
    for (;;) {
        if (autoAdvance_) {
            // Let a thread that is about to signal do so before virtual time jumps ahead.
            if (yield_) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            if (ready()) {
                return true;
            }
            // This guard ends with the inner block, before waiting's destructor locks mutex_
            // again; held any longer, it would deadlock there.
            std::lock_guard<std::mutex> guard(mutex_);
            if (now_ < until) {
                now_ = until;
            }
            return false;
        }
        if (Now() >= until) {
            return ready();
        }
        // The signaller notifies `cv`, which this clock cannot see, and Advance cannot reach the caller's
        // lock; short real slices catch both without any lost wake-up.
        if (cv.wait_for(lock, std::chrono::milliseconds(1), ready)) {
            return true;
        }
    }
}

void ManualClock::Advance(Duration duration)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        now_ += Clamp(duration);
    }
    advanced_.notify_all();
}

void ManualClock::SetAutoAdvance(bool on)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Changed under mutex_ although atomic: otherwise a sleeper between testing its condition
        // and blocking could miss the notification.
        autoAdvance_ = on;
    }
    advanced_.notify_all();
}

Clock::Duration ManualClock::Slept() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return slept_;
}

void ManualClock::AddSleeper(TimePoint until)
{
    std::lock_guard<std::mutex> guard(mutex_);
    sleepers_.insert(until);
}

void ManualClock::RemoveSleeper(TimePoint until)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Erases one entry through its iterator; erasing by value would drop every waiter that shares
    // the deadline.
    sleepers_.erase(sleepers_.find(until));
}

int ManualClock::Sleepers() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Counts strictly later deadlines: at time 10, deadlines 10, 12 and 12 give 2.
    return static_cast<int>(std::distance(sleepers_.upper_bound(now_), sleepers_.end()));
}

Clock& DefaultClock()
{
    Clock* clock = g_clock.load();
    return clock ? *clock : ProductionClock();
}

Clock* SetDefaultClock(Clock* clock)
{
    Clock* previous = g_clock.exchange(clock);
    return previous;
}

} // namespace platform
