// Who has the module to itself: one thread at a time, nested on that thread, handed to a worker, and
// never waited for by a refusal.
#include "pemro/connection/moduleholds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/wait.h"

namespace {

TEST(ModuleHolds, NestedOnOneThreadRefusedOnAnotherAdoptedAndFreed)
{
    pemro::ModuleHolds holds;
    pemro::ModuleHolds::Attempt outer = holds.TryHold("the phonebook");
    ASSERT_TRUE(outer);
    {
        // Ends with its block, and the outer hold must outlast it with its own name still
        // reported.
        pemro::ModuleHolds::Attempt inner = holds.TryHold("an inner exchange");
        EXPECT_TRUE(inner) << "the holder may hold it again";
    }
    EXPECT_EQ(holds.HeldBy(), "the phonebook");

    std::string refusedWith;
    // A refusal returns at once and names the holder, so joining here cannot hang although the
    // hold is still taken.
    std::thread other([&] { refusedWith = holds.TryHold("a script wait").heldBy; });
    other.join();
    EXPECT_EQ(refusedWith, "the phonebook");

    // Handed to a worker: the thread that began it is refused from now on.
    std::atomic<bool> adopted{false};
    std::atomic<bool> release{false};
    // The closure owns the hold, so it is freed when the worker is done with it.
    std::thread worker([&, hold = std::move(outer.hold)]() mutable {
        hold.Adopt();
        adopted = true;
        while (!release)
            std::this_thread::yield();
    });
    // Before the adoption this thread still counts as the holder, and the TryHold below would
    // succeed as a nested one.
    ASSERT_TRUE(testsupport::Eventually([&] { return adopted.load(); }));
    EXPECT_FALSE(holds.TryHold("the GUI thread"));
    EXPECT_FALSE(holds.BeginPass()) << "the receive thread stays out";

    int freed = 0;
    // The module is held, so the callback is kept for later. It has run by the time the worker is
    // joined.
    holds.WhenFree([&] { ++freed; });
    EXPECT_EQ(freed, 0);
    release = true;
    worker.join();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(holds.HeldBy(), "");
    EXPECT_TRUE(holds.TryHold("the GUI thread"));
}

TEST(ModuleHolds, HoldWithinWaitsForTheHolderOrGivesUp)
{
    pemro::ModuleHolds holds;
    pemro::ModuleHolds::Attempt first = holds.TryHold("a transfer");
    ASSERT_TRUE(first);
    // Needs its own thread, since the holder's would nest. The predicate gives up at once, so the
    // five minutes are never spent.
    std::thread waiter([&] {
        const pemro::ModuleHolds::Attempt gaveUp =
            holds.HoldWithin("a call", std::chrono::minutes(5), [] { return true; });
        EXPECT_FALSE(gaveUp);
        EXPECT_EQ(gaveUp.heldBy, "a transfer");
    });
    waiter.join();

    std::atomic<bool> got{false};
    // May start before or after the release below; it must get the hold either way.
    std::thread second([&] { got = static_cast<bool>(holds.HoldWithin("a call", std::chrono::minutes(5))); });
    first.hold.Release();
    second.join();
    EXPECT_TRUE(got);
}

} // namespace
