#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hoz/flash/fplib.h"
#include "plan.h"
#include "support/wait.h"
#include "yub/flashertest.h"

using namespace yub;
using namespace std::chrono_literals;
using yubtest::BootLoaderScript;
using yubtest::FlasherFixture;

namespace {

// A whole job on COM7 against a module in its boot loader, in virtual time.
class WholeJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = f.UseStream(streamfile::ForBootType(0)).Bytes;
        module = std::make_unique<BootLoaderScript>(stream, 0);
    }
    void Start(int autoTermination)
    {
        module->PlayOn(f.ports.Queue(), f.manual);
        f.view.port = "COM7";
        f.state.AUTOTERMINATION = autoTermination;
        f.state.settings.Ack_Timeout = 300000;
        f.state.autoProgram = true; // the first tick presses Program
    }
    // Ticks as the window's timer does until the job has been dealt with; false if it never was.
    [[nodiscard]] bool RunTimer()
    {
        return testsupport::Eventually(
            [&] {
                OnTimer(f.state, f.view);
                return !f.state.flash;
            },
            60s);
    }

    FlasherFixture f;
    std::vector<std::uint8_t> stream;
    std::unique_ptr<BootLoaderScript> module;
};


TEST_F(WholeJob, ImageArrivesAndTheWindowReportsCompletion)
{
    // Held mid-stream, so the job cannot end within the tick that starts it.
    module->HoldAt(1);
    Start(0);
    // An earlier run's success does not stand for this job while it runs.
    f.state.resultDecided = true;
    // Only the ticks' own output is captured: a failure said while capturing would be lost with it.
    testing::internal::CaptureStdout();
    OnTimer(f.state, f.view);
    const bool started = f.state.flash != nullptr;
    const bool decidedWhileRunning = f.state.resultDecided;
    const int statusWhileRunning = ExitStatusOf(f.state);
    const bool held = testsupport::Eventually([&] { return module->Held() == 1; });
    module->Release();
    const bool ended = RunTimer();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    ASSERT_TRUE(held);
    EXPECT_FALSE(decidedWhileRunning);
    EXPECT_EQ(statusWhileRunning, kResultNobodyThere);
    ASSERT_TRUE(ended) << "the job did not end";

    const auto payloads = modemsim::ExpectedReceived(stream, 0, "115200");
    EXPECT_EQ(module->Received(), "\x55" + std::string(payloads.begin(), payloads.end()));
    // The setting is in milliseconds and arrives as such.
    EXPECT_EQ(Ack_Timeout_fp.load(), 300000u);
    EXPECT_NE(out.find("Percentage = 100 \r\n\n"), std::string::npos);

    const auto calls = f.view.Calls();
    ASSERT_GE(calls.size(), 8u);
    const std::vector<std::string> tail(calls.end() - 7, calls.end());
    EXPECT_TRUE(std::regex_match(tail[0], std::regex("status:\\d+ - \\d+  --> Programmed 100%"))) << tail[0];
    EXPECT_EQ(tail[1], "sleepOk");
    EXPECT_EQ(tail[2], "progress:0");
    EXPECT_EQ(tail[3], "enable");
    EXPECT_EQ(tail[4], "front");
    EXPECT_TRUE(std::regex_match(tail[5], std::regex("result:Program Complete - Elapsed: \\d\\d:\\d\\d")))
        << tail[5];
    EXPECT_EQ(tail[6], std::string("status:") + kPressProgramText);
    EXPECT_EQ(f.view.With("status:").front(), "");
    EXPECT_EQ(f.view.With("awake").size(), 1u);
    EXPECT_EQ(f.state.result, kResultSuccess);
    EXPECT_TRUE(f.state.resultDecided);
    EXPECT_TRUE(NothingLeftToDo(f.state));
    EXPECT_FALSE(f.view.Saw("closeNow"));
}

TEST_F(WholeJob, RefusedBlockEndsTheJobWithItsErrorAndClosesTheWindow)
{
    module->AnswerBlock(1, "\xB5\x07");
    Start(2);
    ASSERT_TRUE(RunTimer()) << "the job did not end";
    const auto results = f.view.With("result:");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::regex_match(results[0], std::regex("Error: .+ \\(code: -?\\d+\\)"))) << results[0];
    EXPECT_EQ(results[0], "Error: " + std::string(" - Error rx") + results[0].substr(18));
    EXPECT_NE(f.state.result, 0);
    EXPECT_EQ(results[0].substr(results[0].rfind("(code: ")),
              "(code: " + std::to_string(f.state.result) + ")");
    EXPECT_TRUE(f.view.Saw("status:Error Programming"));
    EXPECT_TRUE(f.view.Saw("sleepOk"));
    EXPECT_FALSE(f.view.Saw("front"));
    EXPECT_EQ(f.view.Calls().back(), "closeNow");
    // Once closed, later ticks leave the window alone.
    const auto before = f.view.Calls().size();
    OnTimer(f.state, f.view);
    EXPECT_EQ(f.view.Calls().size(), before);
}


// A job whose module never answers: it fails at once in virtual time, and its record is then the
// test's to set, as a job's thread would.
class SetJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.UseStream(streamfile::ForBootType(0));
        f.view.port = "COM7";
        f.state.prep.linkTimeout = 1;
        OnBnClickedButtonProg(f.state, f.view);
        ASSERT_NE(f.state.flash, nullptr);
        ASSERT_NE(job(), nullptr);
        ASSERT_TRUE(testsupport::Eventually([&] { return job()->Status == PS_ERROR; }, 30s));
        // The worker may still be on its way out (it reports the failure twice); let it finish, and leave
        // a finished worker to be joined in its place, as the programmer expects of a job it polls.
        job()->Thread.join();
        job()->Thread = std::thread([] {});
        f.view.Clear();
    }
    FlashProgrammerStruct* job() { return f.state.flash->Job(); }
    void Set(int status, int percentage = 0, int blockStart = 0, int blockEnd = 0)
    {
        job()->Percentage = percentage;
        job()->BlockStart = blockStart;
        job()->BlockEnd = blockEnd;
        job()->Status = status;
    }

    FlasherFixture f;
};


TEST_F(SetJob, EachStatusShowsItsText)
{
    const struct {
        int status;
        std::vector<std::string> calls;
    } cases[] = {
        {PS_IDLE, {"status:Idle", "progress:0"}},
        {PS_LINKED, {"status:Linked"}},
        {PS_PROGRAMMING, {"status:Programming..."}},
        {PS_READING, {"status:Reading..."}},
        {6, {"status:Idle"}},
        {PS_TIMEOUT, {}},
        {PS_BOOTMODE, {std::string("status:") + kBootModeText, std::string("status:") + kBootModeText}},
        {42, {"status:Bad status..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        f.state.lastStatus = 11;
        f.state.lastPercentage = 0;
        Set(c.status);
        f.view.Clear();
        OnTimer(f.state, f.view);
        EXPECT_EQ(f.view.Calls(), c.calls);
        // An unchanged status is not acted on again.
        f.view.Clear();
        OnTimer(f.state, f.view);
        EXPECT_EQ(f.view.Calls(), c.status == PS_BOOTMODE ? std::vector<std::string>{c.calls[0]}
                                                          : std::vector<std::string>{});
    }
}

TEST_F(SetJob, BarSwingsWhileLinkingAndFollowsTheBlocksAfterwards)
{
    f.state.lastStatus = 11;
    Set(PS_LINKING, 0);
    for (int tick = 0; tick < 12; ++tick)
        OnTimer(f.state, f.view);
    EXPECT_EQ(f.view.With("status:"), std::vector<std::string>{"Linking..."});
    // Every fourth tick the bar jumps between 0 and 100.
    EXPECT_EQ(f.view.With("progress:"), (std::vector<std::string>{"0", "100", "0"}));

    f.view.Clear();
    Set(PS_PROGRAMMING, 40, 4096, 6144);
    OnTimer(f.state, f.view);
    EXPECT_EQ(f.view.Calls(),
              (std::vector<std::string>{"status:4096 - 6143", "progress:40", "status:Programming..."}));
}

// Without a screen the completion the result window does not show goes to standard error instead.
TEST_F(SetJob, JobDoneFollowsAutoTermination)
{
    const struct {
        int autoTermination;
        bool headless;
        bool box;
        bool printed;
        bool closes;
    } cases[] = {{0, false, true, false, false}, {1, false, false, false, true},
                 {2, false, true, false, true},  {0, true, true, false, false},
                 {1, true, false, true, true},   {2, true, true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.autoTermination) + (c.headless ? " headless" : ""));
        if (!f.state.flash)
            SetUp();
        f.state.AUTOTERMINATION = c.autoTermination;
        f.state.headless = c.headless;
        f.state.windowClosed = false;
        job()->ElapsedMs = 3725000;
        Set(PS_PROGRAMMED, 100, 4096, 6144);
        f.state.lastPercentage = 100;
        f.view.Clear();
        OnTimer(f.state, f.view);
        EXPECT_EQ(f.state.flash, nullptr);
        EXPECT_EQ(f.state.result, kResultSuccess);
        std::vector<std::string> expected = {"status:4096 - 6143",
                                             "status:4096 - 6143  --> Programmed 100%",
                                             "sleepOk",
                                             "progress:0",
                                             "enable",
                                             "front"};
        if (c.box) {
            expected.push_back("result:Program Complete - Elapsed: 62:05");
            expected.push_back(std::string("status:") + kPressProgramText);
        }
        if (c.printed)
            expected.push_back("stderr:YUB: Program Complete - Elapsed: 62:05");
        if (c.closes)
            expected.push_back("closeNow");
        EXPECT_EQ(f.view.Calls(), expected);
    }
}

TEST_F(SetJob, JobFailedShowsTheErrorAndKeepsItsCode)
{
    for (const auto& [autoTermination, headless] :
         {std::pair{0, false}, std::pair{1, false}, std::pair{0, true}, std::pair{1, true}}) {
        SCOPED_TRACE(std::to_string(autoTermination) + (headless ? " headless" : ""));
        if (!f.state.flash)
            SetUp();
        f.state.AUTOTERMINATION = autoTermination;
        f.state.headless = headless;
        f.state.windowClosed = false;
        f.state.lastStatus = 11;
        OnTimer(f.state, f.view);
        EXPECT_EQ(f.state.flash, nullptr);
        EXPECT_EQ(f.state.result, FPL_ERR_FLASHBOOT);
        EXPECT_EQ(ExitStatusForResult(f.state.result), 243);
        EXPECT_TRUE(f.state.resultDecided);
        EXPECT_EQ(f.view.Saw("result:Error:  -  FlashBoot err (code: -13)"), autoTermination != 1);
        // Said once: the result window prints it itself where there is no screen.
        EXPECT_EQ(f.view.With("stderr:"),
                  headless && autoTermination == 1
                      ? std::vector<std::string>{"YUB: Error:  -  FlashBoot err (code: -13)"}
                      : std::vector<std::string>{});
        EXPECT_TRUE(f.view.Saw("status:Error Programming"));
        EXPECT_EQ(f.view.Saw("closeNow"), autoTermination > 0);
        EXPECT_FALSE(f.view.Saw("front"));
    }
}

// The module restarted and its diagnostic port never shows up: the job cannot go on, so the run has
// failed (it used to keep its old result and wait for ever in automatic mode).
TEST_F(SetJob, CustomizationThatCannotStartFailsTheRun)
{
    f.state.AUTOTERMINATION = 2;
    f.state.headless = true;
    Set(PS_CUSTOMIZE);
    OnTimer(f.state, f.view);
    EXPECT_EQ(f.view.With("status:"),
              (std::vector<std::string>{"Linking...", "Can't find Vorel Diagnostic Port"}));
    // The reason is only in the status pane: without a screen it goes to standard error too.
    EXPECT_EQ(f.view.With("stderr:"), std::vector<std::string>{"YUB: Can't find Vorel Diagnostic Port"});
    EXPECT_TRUE(f.view.Saw("enable"));
    EXPECT_TRUE(f.view.Saw("sleepOk"));
    EXPECT_TRUE(f.view.Saw("postClose"));
    EXPECT_EQ(f.state.result, kResultPreparationFailed);
    EXPECT_TRUE(f.state.resultDecided);
    EXPECT_EQ(f.state.flash, nullptr);
    EXPECT_TRUE(NothingLeftToDo(f.state));
}

TEST(JobTimer, UploadMessagesShowProgressAndTheOutcome)
{
    const struct {
        int fastbootResult;
        int autoTermination;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 0, {"status:Programmed"}},
        // A failed upload must not look finished.
        {1, 0, {"status:Error Programming"}},
        // Once the window is told to close, nothing more is done with it.
        {1, 2, {"closeNow"}},
    };
    for (const auto& c : cases) {
        FlasherFixture f;
        f.state.fastbootResult = c.fastbootResult;
        f.state.AUTOTERMINATION = c.autoTermination;
        OnProgrammedMessage(f.state, f.view);
        EXPECT_EQ(f.view.Calls(), c.calls);
        EXPECT_EQ(f.state.result, c.fastbootResult);
        EXPECT_TRUE(f.state.resultDecided);
    }
    FlasherFixture f;
    OnProgressMessage(f.state, f.view, 37);
    EXPECT_EQ(f.view.Calls(), (std::vector<std::string>{"progress:37", "status:Programming..."}));
}

} // namespace
