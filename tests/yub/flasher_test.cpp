/*
 * Table-driven checks of the pure helpers that format elapsed time, map results to exit statuses
 * and build or search the port and speed lists; no fixture or device is needed.
 */
#include "yub/flasher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace yub;

TEST(FlasherHelpers, ElapsedTextKeepsWholeMinutesPastTheHour)
{
    // Part seconds are dropped and minutes never roll into hours: 3725000 ms is 3725 s, 62 * 60 +
    // 5, so "62:05".
    const struct {
        std::uint32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},       {999, "00:00"},     {59999, "00:59"},    {60000, "01:00"},
        {3599000, "59:59"}, {3725000, "62:05"}, {6000000, "100:00"}, {4294967295u, "71582:47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedText(c.ms), c.text) << c.ms;
}

TEST(FlasherHelpers, ExitStatusNeverReadsAFailureAsSuccess)
{
    // The low byte survives, so -13 gives 256 - 13 = 243; 256 and -256 have a zero low byte and
    // must give 1, not success.
    const struct {
        int result;
        int status;
    } cases[] = {
        {kResultSuccess, 0},
        {kResultFastbootFailed, 1},
        {kResultNobodyThere, 2},
        {kResultBadStream, 3},
        {kResultFileNotFound, 4},
        {kResultPortNotOpened, 5},
        {kResultPreparationFailed, 6},
        {kResultNotStarted, 7},
        {-5, 251},
        {-13, 243},
        {-100, 156},
        {-256, 1},
        {256, 1},
        {0x107, 7},
        {0xA5, 0xA5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExitStatusForResult(c.result), c.status) << c.result;
}

TEST(FlasherHelpers, PortAndSpeedLists)
{
    // Input order is kept, 0 and the repeated 3 are dropped, and the USB entries come last.
    EXPECT_EQ(BuildPortNames({3, 0, 10, 3, 1}),
              (std::vector<std::string>{"COM3", "COM10", "COM1", "USB", "USB 1.1"}));
    EXPECT_EQ(BuildPortNames({}), (std::vector<std::string>{"USB", "USB 1.1"}));

    EXPECT_EQ(SpeedIndexFor("921600"), 0);
    EXPECT_EQ(SpeedIndexFor("9600"), 7);
    // Only an exact match counts: a trailing space or extra digit falls back to the default.
    for (const char* other : {"1000000", "", "115200 ", "96000"})
        EXPECT_EQ(SpeedIndexFor(other), kDefaultSpeedIndex) << other;

    // Case matters and the first match wins, so "COM2" skips index 1 and gives 2, not 3.
    const std::vector<std::string> list = {"COM1", "com2", "COM2", "COM2"};
    EXPECT_EQ(FindStringIndex(list, "COM2"), 2);
    EXPECT_EQ(FindStringIndex(list, "COM3"), -1);
    EXPECT_EQ(FindStringIndex(list, "Com1"), -1);
}
