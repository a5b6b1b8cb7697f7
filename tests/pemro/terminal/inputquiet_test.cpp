// Whether the module has been quiet: the terminal may be hidden for another window only then.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pemro/terminal/inputquiet.h"
#include "platform/clock.h"

using namespace std::chrono_literals;

namespace {

TEST(InputQuietTest, QuietOnlyOnceTheSpanHasPassedSinceTheLastArrival)
{
    platform::ManualClock clock(platform::Clock::TimePoint{} + 1h, false);
    pemro::InputQuiet quiet(clock);
    EXPECT_TRUE(quiet.QuietFor(300ms)) << "nothing ever arrived";

    // Stamped on the receive thread, asked on this one.
    std::thread([&] { quiet.Arrived(); }).join();
    EXPECT_FALSE(quiet.QuietFor(300ms));
    clock.Advance(299ms);
    EXPECT_FALSE(quiet.QuietFor(300ms));
    clock.Advance(1ms);
    EXPECT_TRUE(quiet.QuietFor(300ms));

    // A later arrival starts the span again.
    quiet.Arrived();
    clock.Advance(200ms);
    EXPECT_FALSE(quiet.QuietFor(300ms));
}

} // namespace
