// A burst of refused connections is said once, with its count.
#include "pemro/control/refusallog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, ABurstIsSaidOnceWithItsCount)
{
    platform::ManualClock clock{platform::Clock::TimePoint{} + 1h, false};
    std::vector<std::string> lines;
    pemro::control::RefusalLog log(
        "The server", [&](const std::string& line) { lines.push_back(line); }, &clock);
    for (int i = 0; i < 1200; ++i) {
        log.Refused("the connection " + std::to_string(i));
        clock.Advance(1ms);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"The server refused the connection 0"}));

    // The next refusal after the burst's time says the count first, and starts a burst of its own.
    clock.Advance(pemro::control::RefusalLog::kBurst);
    log.Refused("the connection A");
    log.Refused("the connection B");
    log.Flush();
    log.Flush();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "The server refused the connection 0",
                         "The server refused 1199 more connections in the 10 s after that one",
                         "The server refused the connection A",
                         "The server refused 1 more connection in the 10 s after that one",
                     }));

    // A lone refusal is a line of its own, and nothing is left to say about it.
    lines.clear();
    clock.Advance(1h);
    log.Refused("the connection C");
    log.Flush();
    EXPECT_EQ(lines, (std::vector<std::string>{"The server refused the connection C"}));
}

} // namespace
