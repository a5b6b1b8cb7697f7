// The DTR low-high procedure as the script command runs it: the module's CTS moves as virtual time passes.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/waitbench.h"

namespace {

constexpr std::int64_t kNever = -1;

struct LineCase {
    const char* name;
    bool force;
    int option;
    std::int64_t ctsLowAt;  // ms, kNever: never
    std::int64_t ctsHighAt; // ms
    std::int64_t abortAt;   // ms
    std::int64_t elapsed;
    bool pulsed;
};

TEST(DtrLowDtrHighCommand, WaitsForCtsToDropAndRiseThenPulsesDtr)
{
    const LineCase cases[] = {
        {"drop then rise", true, 0, 300, 800, kNever, 800, true},
        {"already dropped", true, 0, 0, 400, kNever, 400, true},
        {"option on, not forced", false, 1, 300, 800, kNever, 800, true},
        {"option off, not forced", false, 0, 300, 800, kNever, 0, false},
        {"never drops", true, 0, kNever, kNever, kNever, 120000, false},
        {"never rises", true, 0, 500, kNever, kNever, 120500, false},
        {"aborted while waiting for the drop", true, 0, kNever, kNever, 700, 700, false},
        {"aborted while waiting for the rise", true, 0, 200, kNever, 900, 900, false},
    };
    const int high = hoz::kSignalCts | hoz::kSignalDsr;
    const int low = hoz::kSignalDsr;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WaitBench bench;
        auto& host = bench.host;
        host.flags.dtrLowHighAfterReboot = c.option;
        // DTR starts low, so a pulse leaves it high.
        host.device->LineStatus(c.ctsLowAt == 0 ? low : high);
        host.clock->afterSleep = [&] {
            const std::int64_t at = host.ElapsedMs();
            if (at == c.ctsLowAt)
                host.device->LineStatus(low);
            if (at == c.ctsHighAt)
                host.device->LineStatus(high);
            if (at == c.abortAt)
                host.flags.abort = true;
        };
        bench.waits.DtrLowDtrHigh(c.force);
        EXPECT_EQ(host.ElapsedMs(), c.elapsed);
        int dtr = -1;
        ASSERT_FALSE(host.channel->GetDTR(&dtr));
        EXPECT_EQ(dtr, c.pulsed ? 1 : 0);
        EXPECT_FALSE(host.flags.abort.load()) << "an abort is used up by the run it ends";
        EXPECT_EQ(host.Received(), "");
    }
}

TEST(DtrLowDtrHighCommand, NothingWithoutAChannel)
{
    testsupport::WaitBench bench;
    bench.host.channelPresent = false;
    bench.waits.DtrLowDtrHigh(true);
    EXPECT_EQ(bench.host.ElapsedMs(), 0);
}

TEST(DtrLowDtrHighCommand, ReadsOnlyTheLinesOfTheLink)
{
    // A Disconnect meanwhile takes the channel away: what its port does after that is nobody's business
    // here, so no pulse follows it; the polls find no line and stop at the abort.
    testsupport::WaitBench bench;
    auto& host = bench.host;
    host.device->LineStatus(hoz::kSignalCts);
    host.clock->afterSleep = [&] {
        const std::int64_t at = host.ElapsedMs();
        if (at == 300)
            host.channelPresent = false;
        if (at == 400)
            host.device->LineStatus(0);
        if (at == 500)
            host.device->LineStatus(hoz::kSignalCts);
        if (at == 900)
            host.flags.abort = true;
    };
    bench.waits.DtrLowDtrHigh(true);
    EXPECT_EQ(host.ElapsedMs(), 900);
    int dtr = -1;
    ASSERT_FALSE(host.channel->GetDTR(&dtr));
    EXPECT_EQ(dtr, 0);
}

} // namespace
