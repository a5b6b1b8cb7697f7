/*
 * Checks the manual clock, which keeps virtual time, then the steady clock and the swap of the
 * process-wide default clock. With auto-advance on, a sleep moves virtual time itself and returns
 * at once; with it off, a sleeper blocks until another thread calls Advance. The threaded tests
 * therefore first wait, through Eventually, until Sleepers shows that the other thread is asleep,
 * and move time after that. Advancing earlier would let a late sleeper count its deadline from the
 * new time and wait for an advance that does not come.
 */
#include "platform/clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using platform::Clock;
using platform::ManualClock;

namespace {

Clock::TimePoint AtMs(std::uint64_t ms)
{
    return Clock::TimePoint{std::chrono::milliseconds(ms)};
}

TEST(ManualClockTest, SleepAdvancesTimeAtOnce)
{
    ManualClock clock(AtMs(1000));
    const auto realStart = std::chrono::steady_clock::now();
    clock.SleepFor(3h);
    clock.SleepMs(250);
    // Three virtual hours must cost less than one real second.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
    EXPECT_EQ(clock.Now(), AtMs(1000) + 3h + 250ms);
    // 1000 + 10,800,000 + 250 = 10,801,250 ms: the tick count includes the start time, while Slept
    // below adds up the two sleeps without it.
    EXPECT_EQ(clock.TickCount(), 1000u + 3u * 3600u * 1000u + 250u);
    EXPECT_EQ(clock.Slept(), 3h + 250ms);
}

TEST(ManualClockTest, TickCountWrapsAndUnsignedDifferenceStaysRight)
{
    // Starts 0x100 ms before the 32-bit count wraps. Adding 0x200 gives 0x100000100, of which the
    // low 32 bits, 0x100, remain; the unsigned subtraction wraps back the same way and yields
    // 0x200.
    ManualClock clock(AtMs(0xFFFFFF00u));
    const std::uint32_t start = clock.TickCount();
    EXPECT_EQ(start, 0xFFFFFF00u);
    clock.Advance(0x200ms);
    EXPECT_EQ(clock.TickCount(), 0x100u);
    EXPECT_EQ(clock.TickCount() - start, 0x200u);
}

TEST(ManualClockTest, WithoutAutoAdvanceASleeperWaitsForAnotherThread)
{
    ManualClock clock(AtMs(0), false);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.SleepFor(100ms);
        woke = true;
    });
    // A shorter sleeper beside it: the advance that ends its sleep has reached both.
    std::thread witness([&] { clock.SleepFor(50ms); });
    // Both deadlines, 50 and 100 ms, must be counted from time 0, so both threads have to be
    // asleep before the first advance.
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() >= 2; }));
    clock.Advance(50ms);
    witness.join();
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() == 1; }));
    EXPECT_FALSE(woke);
    // 50 + 60 = 110 ms passes the 100 ms deadline; the clock stays where Advance put it and is not
    // pulled back to the deadline.
    clock.Advance(60ms);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.Now(), AtMs(110));
}

TEST(ManualClockTest, AWaiterWhoseDeadlineCameIsNoLongerCountedAsleep)
{
    // A test that advances while anyone sleeps must not count a waiter that time already released but
    // whose thread has not run yet: it would move time on past the waiter's deadline.
    ManualClock clock(AtMs(0), false);
    std::mutex mutex;
    std::condition_variable cv;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition stays false, so the wait can end by its deadline alone and must report
        // false.
        EXPECT_FALSE(clock.WaitFor(lock, cv, 2s, [] { return false; }));
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() == 1; }));
    {
        // Holding the waiter's lock keeps its thread from running on after the advance.
        std::lock_guard<std::mutex> guard(mutex);
        // At 1 s the 2 s deadline is still ahead and the waiter counts as asleep. The second
        // advance reaches it exactly, and the count must drop although the thread is still kept
        // out by the mutex.
        clock.Advance(1s);
        EXPECT_EQ(clock.Sleepers(), 1);
        clock.Advance(1s);
        EXPECT_EQ(clock.Sleepers(), 0);
    }
    waiter.join();
    EXPECT_EQ(clock.Now(), AtMs(2000));
}

TEST(ManualClockTest, SwitchingAutoAdvanceOnReleasesSleepers)
{
    ManualClock clock(AtMs(0), false);
    std::thread sleeper([&] { clock.SleepFor(1h); });
    // The switch has to meet a sleep already under way; a sleep begun after it would take the
    // ordinary auto-advance path.
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() > 0; }));
    // Nobody calls Advance here: the clock must reach the sleeper's deadline through the switch,
    // and stop exactly there.
    clock.SetAutoAdvance(true);
    sleeper.join();
    EXPECT_EQ(clock.Now(), AtMs(0) + 1h);
}

TEST(ManualClockTest, WaitForEndsOnConditionOrOnVirtualDeadline)
{
    struct Case {
        bool autoAdvance;
        bool signal;
    };
    // The four pairs cover a time-out and a met condition, each with time moving by itself and by
    // another thread's hand.
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "auto " << c.autoAdvance << " signal " << c.signal);
        ManualClock clock(AtMs(0), c.autoAdvance);
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
        std::atomic<bool> finished{false};
        std::thread other;
        if (c.signal) {
            if (c.autoAdvance) {
                ready = true; // already true: no time may pass
            } else {
                other = std::thread([&] {
                    // The signal is sent once the waiter sleeps. The helper can take the mutex
                    // because WaitFor gives it up while waiting, as a condition variable does.
                    EXPECT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() > 0; }));
                    std::lock_guard<std::mutex> guard(mutex);
                    ready = true;
                    cv.notify_all();
                });
            }
        } else if (!c.autoAdvance) {
            other = std::thread([&] {
                // Steps of 10 s reach the 30 s deadline with the third, but more may follow before
                // finished is seen, so the check below accepts a later time.
                while (!finished) {
                    std::this_thread::sleep_for(1ms);
                    clock.Advance(10s);
                }
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        const bool result = clock.WaitFor(lock, cv, 30s, [&] { return ready; });
        lock.unlock();
        // Must come before the join: the advancing thread loops until it sees this flag.
        finished = true;
        if (other.joinable()) {
            other.join();
        }
        EXPECT_EQ(result, c.signal);
        if (c.signal) {
            // A met condition costs no virtual time, whether it held from the start or was
            // signalled.
            EXPECT_EQ(clock.Now(), AtMs(0));
        } else if (c.autoAdvance) {
            EXPECT_EQ(clock.Now(), AtMs(0) + 30s);
        } else {
            EXPECT_GE(clock.Now(), AtMs(0) + 30s);
        }
    }
}

TEST(SteadyClockTest, SleepsRealTimeAndNeverGoesBack)
{
    platform::SteadyClock clock;
    const auto before = clock.Now();
    // This one really sleeps, so it is kept to 2 ms; the check sets a lower bound alone, as a
    // loaded machine may take longer.
    clock.SleepMs(2);
    EXPECT_GE(clock.Now() - before, 2ms);
}

TEST(DefaultClockTest, TestsSubstituteTheClockAndRestoreIt)
{
    Clock& production = platform::DefaultClock();
    EXPECT_NE(dynamic_cast<platform::SteadyClock*>(&production), nullptr);
    // Declared outside the block so that it outlives the scope that installs it as the default.
    ManualClock manual;
    {
        platform::ScopedDefaultClock scoped(manual);
        EXPECT_EQ(&platform::DefaultClock(), &manual);
        platform::DefaultClock().SleepFor(5min);
        EXPECT_EQ(manual.Now(), Clock::TimePoint{} + 5min);
    }
    // Leaving the block destroyed the scoped object, which must bring back the very same clock
    // object, not merely one of the same type.
    EXPECT_EQ(&platform::DefaultClock(), &production);
}

} // namespace
