/*
 * Drives CFPLib through its jobs from construction to the last status poll, with scripted modules
 * in place of the port, except for one test that tries a real port path. Program hands a small
 * stream to a worker thread, and the tests poll GetProgramStatus until the job ends, then take the
 * error text. The two-phase tests let a first job fail, rewrite its record as if the first phase
 * had succeeded, and then call DisconnectChannel, UpdateChannel and Customize in that order. The
 * fixture clears gResumeOffset after each test because it is shared by the whole process.
 */
#include "hoz/flash/fplib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/serial.h"
#include "support/flashjob.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testsupport::AnswerNth;
using testsupport::PortConfig;

namespace {

// A header of 78 bytes and one block of one payload byte.
std::vector<std::uint8_t> Stream(int version, int bootType)
{
    // The result is 81 bytes, 78 of header and 3 of block. Version and boot type are each written
    // as one byte, so they must lie between 0 and 255.
    std::vector<std::uint8_t> s(78, 0);
    s[0] = 78;
    s[68] = static_cast<std::uint8_t>(version);
    s[76] = static_cast<std::uint8_t>(bootType);
    const std::uint8_t block[] = {0x00, 0x00, 0x01};
    s.insert(s.end(), std::begin(block), std::end(block));
    return s;
}

// Polls the job as the window does until it ends (or, when customizing, until the second phase ends). The
// worker runs in virtual time; the bound only catches a hang.
int WaitForEnd(CFPLib& lib, int* code = nullptr, bool customizing = false)
{
    int status = PS_IDLE;
    int c = 0;
    // The result is not checked: if the time runs out, the last status seen is returned and the
    // caller's own comparison fails.
    testsupport::Eventually(
        [&] {
            int p = 0, n = 0, bs = 0, be = 0;
            status = lib.GetProgramStatus(&c, &p, &n, &bs, &be);
            // Polling must stop at the first end state, because the poll that reports
            // PS_PROGRAMMED also removes the job and the next one would give PS_IDLE. In the
            // second phase PS_CUSTOMIZE may still be seen at the start, so there it does not count
            // as an end.
            return status == PS_ERROR || status == PS_PROGRAMMED || (status == PS_CUSTOMIZE && !customizing);
        },
        30s);
    if (code)
        *code = c;
    return status;
}

// A true return means refusal. The marker keeps that apart from an empty text, which comes from a
// job whose error has already been taken.
std::string LastError(CFPLib& lib)
{
    char text[1024];
    return lib.GetLastErrorText(text, sizeof text) ? std::string("<refused>") : std::string(text);
}

class FPLibTest : public ::testing::Test {
protected:
    void TearDown() override { gResumeOffset = 0; }
    // A flash programmer whose channels are scripted modules.
    std::unique_ptr<CFPLib> Make(const std::string& maxSpeed = "115200")
    {
        return std::make_unique<CFPLib>(PortConfig("COM3", 0, maxSpeed), &clock, modules.Factory());
    }

    // Starts 4096 ms before the 32-bit millisecond count wraps, so a job that lasts longer than
    // about four seconds of virtual time crosses the wrap.
    platform::ManualClock clock{platform::Clock::TimePoint{} + std::chrono::milliseconds(0xFFFFF000u)};
    // Built from the clock, so it has to be declared after it.
    testsupport::ScriptedModules modules{clock};
};

TEST_F(FPLibTest, PortThatDoesNotOpenLeavesItUninitialised)
{
    // The default factory: a real serial channel on a port that is not there.
    CFPLib lib(PortConfig("/nonexistent/ttyX"), &clock);
    EXPECT_FALSE(lib.IsInited());
    const auto stream = Stream(3, 0);
    EXPECT_TRUE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    // Both start at values that are not expected back, which shows that the call really fills them
    // in.
    int code = 1, percentage = 1;
    EXPECT_EQ(lib.GetProgramStatus(&code, &percentage, nullptr, nullptr, nullptr), PS_ERROR);
    EXPECT_EQ(code, -100);
    EXPECT_EQ(percentage, 100);
    EXPECT_EQ(LastError(lib), "<refused>");
    EXPECT_TRUE(lib.SetDumpFileName("dump.bin"));
    EXPECT_TRUE(lib.SetLinkTimeout(10));
    EXPECT_EQ(lib.Customize(), -1);

    // The same outcome through the scripted factory, which now refuses to give a channel.
    modules.Refuse();
    EXPECT_FALSE(Make()->IsInited());
}

// The channel opens at the lower of the configured maximum and 115200: 921600 becomes 115200,
// while 57600 stays as it is.
TEST_F(FPLibTest, BootPhaseNeverRunsAbove115200)
{
    struct Case {
        const char* programSpeed;
        const char* speed;
    } cases[] = {{"921600", "115200"}, {"57600", "57600"}, {"115200", "115200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programSpeed);
        auto lib = Make(c.programSpeed);
        ASSERT_TRUE(lib->IsInited());
        EXPECT_EQ(modules.Last().Speed(), c.speed);
        EXPECT_EQ(modules.Last().Format(), "N81");
        EXPECT_EQ(modules.Last().Flow(), "N");
    }
}

TEST_F(FPLibTest, AckTimeoutHasAFloorAndIsResetByEachConstruction)
{
    // Values under 120 seconds are raised to 120000 ms, so 60 gives 120000 and 300 gives 300000.
    // Zero and negative values also end at the floor; -5 must not turn into a huge unsigned
    // number.
    struct Case {
        int seconds;
        std::uint32_t ms;
    } cases[] = {{60, 120000}, {120, 120000}, {300, 300000}, {0, 120000}, {-5, 120000}};
    for (const Case& c : cases) {
        CFPLib::setAck_Timeout(c.seconds);
        EXPECT_EQ(Ack_Timeout_fp.load(), c.ms) << c.seconds;
    }
    // Set above the floor first, so that the reset done by the constructor can be seen.
    CFPLib::setAck_Timeout(300);
    auto lib = Make();
    EXPECT_EQ(Ack_Timeout_fp.load(), 120000u);
}

// The link's own failure (-4, "Boot timeout!") must never be what a poll sees: the job ends with the
// worker's code and text.
TEST_F(FPLibTest, BootTimeoutEndsTheJobAsFlashBootErrorAndTheTextIsTakenOnce)
{
    auto lib = Make();
    ASSERT_TRUE(lib->IsInited());
    EXPECT_FALSE(lib->SetDumpFileName("dump.bin"));
    // A name of 1024 characters is refused, and the name accepted before it stays, as the job's
    // record shows below.
    EXPECT_TRUE(lib->SetDumpFileName(std::string(1024, 'd')));
    EXPECT_FALSE(lib->SetLinkTimeout(1)); // 16 attempts for boot type 0
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib->Program(stream.data(), static_cast<int>(stream.size()), false));
    ASSERT_NE(lib->Job(), nullptr);
    EXPECT_EQ(lib->Job()->DumpFileName, "dump.bin");
    EXPECT_EQ(lib->Job()->LinkAttempts, 16);
    int code = 0;
    EXPECT_EQ(WaitForEnd(*lib, &code), PS_ERROR);
    EXPECT_EQ(code, -13);
    EXPECT_EQ(LastError(*lib), " -  FlashBoot err");
    // The first call took the text and left it empty. The job itself remains after an error, so
    // this is not a refusal.
    EXPECT_EQ(LastError(*lib), "");
    // Each link attempt sends one 0x55, so 16 attempts leave 16 of them.
    EXPECT_EQ(modules.Last().Received(), std::string(16, '\x55'));
}

TEST_F(FPLibTest, BootType13OnASerialPortSkipsTheLink)
{
    modules.Next().SetRule([](const std::string&) { return std::string("\xA5"); });
    auto lib = Make();
    const auto stream = Stream(3, 13);
    ASSERT_FALSE(lib->Program(stream.data(), static_cast<int>(stream.size()), false));
    EXPECT_EQ(lib->Job()->BootType, 13);
    int code = 0;
    const int status = WaitForEnd(*lib, &code);
    // How the send ends does not matter here; what counts is that the link error -13 does not
    // appear and that the first byte, if there is one, is not the link's 0x55.
    EXPECT_TRUE(status == PS_PROGRAMMED || status == PS_ERROR) << status;
    EXPECT_NE(code, -13);
    const std::string received = modules.Last().Received();
    EXPECT_TRUE(received.empty() || received[0] != '\x55');
}

TEST_F(FPLibTest, ProgrammedIsReportedOnceWithTheElapsedTimeThenTheJobIsGone)
{
    auto lib = Make();
    lib->SetLinkTimeout(1);
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib->Program(stream.data(), static_cast<int>(stream.size()), false));
    EXPECT_EQ(WaitForEnd(*lib), PS_ERROR);
    // Stand in for a sender that succeeded: the worker has ended, its thread is still to be joined.
    lib->Job()->ElapsedMs = 1234;
    lib->Job()->Percentage = 100;
    lib->Job()->Status = PS_PROGRAMMED;
    int percentage = 0;
    EXPECT_EQ(lib->GetProgramStatus(nullptr, &percentage, nullptr, nullptr, nullptr), PS_PROGRAMMED);
    EXPECT_EQ(percentage, 100);
    // Read after the poll that removed the job, so the elapsed time has to be kept outside the
    // job's record.
    EXPECT_EQ(lib->GetElapsedTime(), 1234u);
    EXPECT_EQ(lib->Job(), nullptr);
    EXPECT_EQ(lib->GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_IDLE);
    EXPECT_EQ(LastError(*lib), "<refused>");
}

// Brings a job to the end of its first phase: the module restarts on another port.
void EndFirstPhase(CFPLib& lib)
{
    lib.SetLinkTimeout(1);
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    ASSERT_EQ(WaitForEnd(lib), PS_ERROR);
    // The worker has ended by now, so the record can be rewritten from here. The stream is put
    // back because a failed job may have dropped it, and the second phase needs it.
    lib.Job()->ClearError();
    lib.Job()->Stream = stream;
    lib.Job()->StreamLength = static_cast<int>(stream.size());
    lib.Job()->ElapsedMs = 500;
    lib.Job()->Status = PS_CUSTOMIZE;
}

TEST_F(FPLibTest, NewPortThatDoesNotOpenFailsTheJob)
{
    auto lib = Make();
    EndFirstPhase(*lib);
    // Unlike PS_PROGRAMMED, this state can be polled repeatedly without losing the job, even while
    // there is no channel.
    EXPECT_EQ(lib->GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_CUSTOMIZE);
    lib->DisconnectChannel();
    EXPECT_EQ(lib->Channel(), nullptr);
    EXPECT_EQ(lib->GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_CUSTOMIZE);
    modules.Refuse();
    lib->UpdateChannel(PortConfig("COM4"));
    EXPECT_EQ(modules.Configs().back().ChnlPort, "COM4");
    int code = 0;
    EXPECT_EQ(lib->GetProgramStatus(&code, nullptr, nullptr, nullptr, nullptr), PS_ERROR);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(lib->Customize(), -1);
    EXPECT_EQ(LastError(*lib), " - Boot timeout!");
}

TEST_F(FPLibTest, CustomizationLinksOnTheNewPort)
{
    auto lib = Make();
    EndFirstPhase(*lib);
    lib->DisconnectChannel();
    EXPECT_FALSE(hoz::gbSyncMode.load());

    // Only the second 0x55 is answered, so the link must survive one unanswered attempt; the two
    // leading bytes checked below prove it.
    modules.Next().SetRule(AnswerNth('\x55', 2, "\xA5"));
    lib->UpdateChannel(PortConfig("COM4"));
    ASSERT_NE(lib->Channel(), nullptr);
    // The job keeps its own pointer to the channel, which must follow the change of port.
    EXPECT_EQ(lib->Job()->Channel, lib->Channel());
    // A Break still set would stop the second phase as soon as it began.
    EXPECT_FALSE(lib->Job()->Break.load());
    // The value is -1 here as well as when the new port did not open, so the outcome has to be
    // read by polling.
    EXPECT_EQ(lib->Customize(), -1);
    const int status = WaitForEnd(*lib, nullptr, true);
    EXPECT_TRUE(status == PS_PROGRAMMED || status == PS_ERROR) << status;
    EXPECT_EQ(modules.Last().Received().substr(0, 2), "\x55\x55");
    // The second phase may leave this global on, which would carry over into later tests.
    hoz::gbSyncMode = false;
}

// The new module has no rule and stays silent. The code is -4 here, not the -13 of a link that
// fails in the first phase.
TEST_F(FPLibTest, CustomizationLinkTimeout)
{
    auto lib = Make();
    EndFirstPhase(*lib);
    lib->DisconnectChannel();
    lib->UpdateChannel(PortConfig("COM4"));
    ASSERT_EQ(lib->Customize(), -1);
    int code = 0;
    EXPECT_EQ(WaitForEnd(*lib, &code, true), PS_ERROR);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(LastError(*lib), " - Boot timeout!");
    EXPECT_TRUE(lib->Job()->Stream.empty());
    EXPECT_EQ(modules.Last().Received(), std::string(16, '\x55'));
}

TEST_F(FPLibTest, DestroyingTheObjectStopsARunningLink)
{
    // Time stands until the test lets it run: the worker stays in its first wait for an answer.
    clock.SetAutoAdvance(false);
    std::size_t sent = 0; // written on the worker, read after the join
    modules.Next().SetRule([&sent](const std::string& all) {
        sent = all.size();
        return std::string();
    });
    auto lib = Make();
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib->Program(stream.data(), static_cast<int>(stream.size()), false));
    EXPECT_EQ(lib->Job()->LinkAttempts, 1000);
    // Once the worker sleeps on the stopped clock it has sent its first byte and can get no
    // further, so the checks below do not depend on timing.
    ASSERT_TRUE(testsupport::Eventually([&] { return clock.Sleepers() > 0; }));
    EXPECT_EQ(lib->GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_LINKING);
    EXPECT_EQ(modules.Last().Received(), "\x55");
    // Time must run again before the join, or the worker would stay in its wait and the destructor
    // with it.
    clock.SetAutoAdvance(true);
    lib.reset(); // Break, join: 1000 attempts of 55 ms are not waited out
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 1000u);
}

} // namespace
