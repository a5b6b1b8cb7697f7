/*
 * Checks the event and the counting semaphore, both of which can wait against a clock passed in.
 * Time-outs run on a manual clock that advances by itself, so long waits end at once. Where
 * another thread must end the wait, the manual clock stands still or the real clock is used, and
 * the signal is held back until the waiter is seen waiting. Otherwise the waiter could find the
 * signal already there, and waking a blocked thread would go untested.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include "support/wait.h"

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;
using platform::ManualClock;
using platform::Semaphore;

namespace {

TEST(EventTest, AutoResetClearsOnWakeAndManualResetStaysSet)
{
    struct Case {
        Event::Mode mode;
        bool stillSetAfterWait;
    };
    for (const Case c : {Case{Event::Mode::AutoReset, false}, Case{Event::Mode::ManualReset, true}}) {
        ManualClock clock;
        Event event(c.mode);
        EXPECT_FALSE(event.WaitFor(0ms, clock));
        event.Set(); // no waiter yet: the event keeps the signal
        EXPECT_TRUE(event.WaitFor(10ms, clock));
        EXPECT_EQ(event.IsSet(), c.stillSetAfterWait);
        // The second wait tells the modes apart: an auto-reset event was used up by the first and
        // times out, a manual-reset one still succeeds.
        EXPECT_EQ(event.WaitFor(10ms, clock), c.stillSetAfterWait);
        event.Reset();
        EXPECT_FALSE(event.WaitFor(10ms, clock));
    }
}

TEST(EventTest, InitiallySetEventIsTakenOnce)
{
    ManualClock clock;
    Event event(Event::Mode::AutoReset, true);
    EXPECT_TRUE(event.WaitMs(0, clock));
    EXPECT_FALSE(event.WaitMs(0, clock));
}

TEST(EventTest, TimeOutRunsInVirtualTime)
{
    ManualClock clock;
    Event event;
    const auto start = clock.Now();
    EXPECT_FALSE(event.WaitMs(30000, clock));
    EXPECT_EQ(clock.Now() - start, 30s);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    Event event;
    std::atomic<int> woken{0};
    std::thread a([&] {
        event.Wait();
        ++woken;
    });
    std::thread b([&] {
        event.WaitMs(platform::kInfinite);
        ++woken;
    });
    // This may run before either thread waits; the event then keeps the signal for the first to
    // arrive.
    event.Set();
    ASSERT_TRUE(testsupport::Eventually([&] { return woken.load() >= 1; }));
    // The one set is taken: without another, the second waiter cannot come out.
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(woken.load(), 1);
    // Sent after the first signal was taken: an event holds one signal at most, so two sets in a
    // row could merge and leave a thread waiting for good.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, ManualResetReleasesEveryWaiter)
{
    Event event(Event::Mode::ManualReset);
    // With auto-advance on, the one-hour waits could run out by themselves; as time stands still
    // here, the joins return through Set alone.
    ManualClock clock(ManualClock::TimePoint{}, false);
    std::thread a([&] { event.WaitFor(1h, clock); });
    std::thread b([&] { event.WaitFor(1h, clock); });
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() >= 2; }));
    event.Set();
    a.join();
    b.join();
    EXPECT_TRUE(event.IsSet());
}

TEST(EventTest, SetFromAnotherThreadEndsATimedWait)
{
    Event event;
    platform::SteadyClock clock;
    // Taken before the setter starts, as inside its lambda the call would name the setter's own
    // thread.
    const long waiter = testsupport::ThreadId();
    std::thread setter([&] {
        EXPECT_TRUE(testsupport::ThreadBlocked(waiter));
        event.Set();
    });
    EXPECT_TRUE(event.WaitFor(60s, clock));
    setter.join();
}

TEST(SemaphoreTest, ReleaseBeyondTheMaximumFailsAndChangesNothing)
{
    Semaphore semaphore(0, 10);
    EXPECT_TRUE(semaphore.Release(9));
    // 9 + 2 would pass the maximum of 10, so the whole release is refused and the count stays 9,
    // not filled up to 10.
    EXPECT_FALSE(semaphore.Release(2));
    EXPECT_EQ(semaphore.Count(), 9);
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release());
    // Releasing nothing is refused too, full or not being beside the point for the count, which
    // stays 10.
    EXPECT_FALSE(semaphore.Release(0));
    EXPECT_EQ(semaphore.Count(), 10);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_EQ(semaphore.Count(), 9);
}

TEST(SemaphoreTest, BoundedWaitTimesOutInVirtualTime)
{
    ManualClock clock;
    Semaphore semaphore(0, 10);
    EXPECT_FALSE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.AcquireMs(60000, clock));
    // The failed wait used up its full 60 s of virtual time; the TryAcquire before it took none.
    EXPECT_EQ(clock.Now() - ManualClock::TimePoint{}, 60s);
    semaphore.Release();
    EXPECT_TRUE(semaphore.TryAcquireFor(60s, clock));
    EXPECT_EQ(semaphore.Count(), 0);
}

TEST(SemaphoreTest, ReleaseFromAnotherThreadWakesTheWaiter)
{
    Semaphore semaphore(0, 10);
    ManualClock clock(ManualClock::TimePoint{}, false);
    std::thread releaser([&] {
        EXPECT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() > 0; }));
        semaphore.Release();
    });
    // The clock stands still, so the releaser's permit is what ends this wait.
    EXPECT_TRUE(semaphore.TryAcquireFor(60s, clock));
    releaser.join();
    // Zero means the thread has not yet stored its id; the blocked check below needs the real one.
    std::atomic<long> waiter{0};
    std::thread infinite([&] {
        waiter = testsupport::ThreadId();
        semaphore.AcquireMs(platform::kInfinite);
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return waiter != 0; }));
    EXPECT_TRUE(testsupport::ThreadBlocked(waiter));
    semaphore.Release();
    infinite.join();
    // Each of the two releases was taken by one waiter, so no permit is left over.
    EXPECT_EQ(semaphore.Count(), 0);
}

} // namespace
