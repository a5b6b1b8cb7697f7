#include "yub/fastbootthread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/wait.h"
#include "yub/flashertest.h"

using namespace yub;
using namespace std::chrono_literals;
using yubtest::FlasherFixture;

// Program on "USB" with a module already in fastboot: the upload runs on its own thread and reports
// through the window, under each AUTOTERMINATION, for an upload that works and one the module refuses.
// Without a screen the outcome the result window does not show goes to standard error.
TEST(FastbootUpload, ReportsProgressAndOutcomeThroughTheWindow)
{
    const struct {
        bool refused;
        int autoTermination;
        bool headless;
    } cases[] = {{false, 0, false}, {true, 0, false}, {false, 1, false}, {true, 2, false},
                 {false, 0, true},  {false, 1, true}, {true, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.refused ? "refused" : "accepted") + ", AUTOTERMINATION " +
                     std::to_string(c.autoTermination) + (c.headless ? ", headless" : ""));
        FlasherFixture f;
        auto recipe = streamfile::ForBootType(9);
        recipe.ImageSize = 20000;
        recipe.BlockSize = 4096;
        f.UseStream(recipe);
        f.view.port = "USB";
        f.state.AUTOTERMINATION = c.autoTermination;
        f.state.headless = c.headless;
        f.fastbootUsb->SetPresent(true);
        if (c.refused)
            f.fastbootDevice->BlockReply(2, std::uint8_t{0xB5});

        // Held in the pause before the upload, the thread cannot have finished yet.
        f.manual.SetAutoAdvance(false);
        OnBnClickedButtonProg(f.state, f.view);
        ASSERT_NE(f.state.fastboot, nullptr);
        ASSERT_TRUE(testsupport::Eventually([&] { return f.manual.Sleepers() == 1; }));
        EXPECT_EQ(f.state.flash, nullptr);
        EXPECT_FALSE(NothingLeftToDo(f.state));
        EXPECT_TRUE(JobRunning(f.state));
        f.manual.SetAutoAdvance(true);
        ASSERT_TRUE(testsupport::Eventually([&] { return f.state.fastboot->Finished(); }, 30s));
        EXPECT_TRUE(NothingLeftToDo(f.state));
        EXPECT_FALSE(JobRunning(f.state));

        EXPECT_FALSE(f.fastbootDevice->Blocks().empty());
        EXPECT_FALSE(f.view.With("progress:").empty());
        EXPECT_TRUE(f.view.Saw("status:Programming..."));
        const std::regex complete("Program Complete - Elapsed: \\d\\d:\\d\\d");
        const auto results = f.view.With("result:");
        const auto printed = f.view.With("stderr:");
        if (c.autoTermination == 1) {
            EXPECT_TRUE(results.empty());
            if (c.headless) {
                ASSERT_EQ(printed.size(), 1u);
                if (c.refused)
                    EXPECT_EQ(printed[0], "YUB: An error occurred ");
                else
                    EXPECT_TRUE(std::regex_match(printed[0].substr(5), complete)) << printed[0];
            }
        } else {
            ASSERT_EQ(results.size(), 1u);
            if (c.refused)
                EXPECT_EQ(results[0], "An error occurred ");
            else
                EXPECT_TRUE(std::regex_match(results[0], complete)) << results[0];
        }
        // Said once: where the result window is shown it prints itself.
        if (c.autoTermination != 1 || !c.headless) {
            EXPECT_TRUE(printed.empty());
        }
        const int expected = c.refused ? kResultFastbootFailed : kResultSuccess;
        EXPECT_EQ(f.state.fastbootResult, expected);
        EXPECT_EQ(f.state.result, expected);
        EXPECT_TRUE(f.state.resultDecided);
        EXPECT_EQ(f.state.fastboot->Result(), c.refused ? 0 : 1);

        const auto calls = f.view.Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "enable");
        if (c.autoTermination > 0)
            EXPECT_EQ(calls.back(), "closeNow");
        else
            EXPECT_EQ(calls.back(), c.refused ? "status:Error Programming" : "status:Programmed");
    }
}

// Closing the window during the pause before the upload ends the thread at once, without an upload and
// without touching the window.
TEST(FastbootUpload, StopEndsTheStartPause)
{
    FlasherFixture f;
    f.manual.SetAutoAdvance(false);
    f.fastbootUsb->SetPresent(true);
    f.state.fastbootStartDelayMs = 3600000;
    f.state.fastboot = std::make_unique<FastbootThread>(f.state, f.view, (f.dir / "image.bin").string());
    ASSERT_TRUE(testsupport::Eventually([&] { return f.manual.Sleepers() == 1; }));
    EXPECT_FALSE(NothingLeftToDo(f.state));

    f.view.StartClosing();
    OnClosing(f.state);
    ASSERT_TRUE(testsupport::Eventually([&] { return f.state.fastboot->Finished(); }));
    f.state.fastboot.reset();
    EXPECT_EQ(f.fastbootUsb->Enumerations(), 0);
    EXPECT_TRUE(f.view.Calls().empty());
    EXPECT_FALSE(f.state.resultDecided);
}
