#include "hoz/flash/fplib.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fp_module.h"
#include "hoz/channel/serial.h"

using namespace std::chrono_literals;

namespace {

// A header of 78 bytes and one block of one payload byte.
std::vector<std::uint8_t> Stream(int version, int bootType)
{
    std::vector<std::uint8_t> s(78, 0);
    s[0] = 78;
    s[68] = static_cast<std::uint8_t>(version);
    s[76] = static_cast<std::uint8_t>(bootType);
    const std::uint8_t block[] = {0x00, 0x00, 0x01};
    s.insert(s.end(), std::begin(block), std::end(block));
    return s;
}

int WaitForEnd(CFPLib& lib, int* code = nullptr, bool customizing = false)
{
    int status = PS_IDLE;
    int c = 0, p = 0, n = 0, bs = 0, be = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        status = lib.GetProgramStatus(&c, &p, &n, &bs, &be);
        if (status == PS_ERROR || status == PS_PROGRAMMED || (status == PS_CUSTOMIZE && !customizing))
            break;
        std::this_thread::sleep_for(5ms);
    }
    if (code)
        *code = c;
    return status;
}

std::string LastError(CFPLib& lib)
{
    char text[1024];
    return lib.GetLastErrorText(text, sizeof text) ? std::string("<refused>") : std::string(text);
}

class FPLibTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(pty.path.empty()); }
    void TearDown() override { gResumeOffset = 0; }

    fptest::Pty pty;
    fptest::StepClock clock;
};

TEST_F(FPLibTest, PortThatDoesNotOpenLeavesItUninitialised)
{
    CFPLib lib(fptest::SerialConfig("/nonexistent/ttyX"), &clock);
    EXPECT_FALSE(lib.IsInited());
    const auto stream = Stream(3, 0);
    EXPECT_TRUE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    int code = 1, percentage = 1;
    EXPECT_EQ(lib.GetProgramStatus(&code, &percentage, nullptr, nullptr, nullptr), PS_ERROR);
    EXPECT_EQ(code, -100);
    EXPECT_EQ(percentage, 100);
    EXPECT_EQ(LastError(lib), "<refused>");
    EXPECT_TRUE(lib.SetDumpFileName("dump.bin"));
    EXPECT_TRUE(lib.SetLinkTimeout(10));
    EXPECT_EQ(lib.Customize(), -1);
}

TEST_F(FPLibTest, BootPhaseNeverRunsAbove115200)
{
    struct Case {
        const char* programSpeed;
        speed_t speed;
    } cases[] = {{"921600", B115200}, {"57600", B57600}, {"115200", B115200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programSpeed);
        fptest::Pty port;
        CFPLib lib(fptest::SerialConfig(port.path, c.programSpeed), &clock);
        ASSERT_TRUE(lib.IsInited());
        termios t{};
        ::tcgetattr(port.slave, &t);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
    }
}

TEST_F(FPLibTest, AckTimeoutHasAFloorAndIsResetByEachConstruction)
{
    struct Case {
        int seconds;
        std::uint32_t ms;
    } cases[] = {{60, 120000}, {120, 120000}, {300, 300000}, {0, 120000}, {-5, 120000}};
    for (const Case& c : cases) {
        CFPLib::setAck_Timeout(c.seconds);
        EXPECT_EQ(Ack_Timeout_fp.load(), c.ms) << c.seconds;
    }
    CFPLib::setAck_Timeout(300);
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    EXPECT_EQ(Ack_Timeout_fp.load(), 120000u);
}

TEST_F(FPLibTest, BootTimeoutEndsTheJobAsFlashBootErrorAndTheTextIsTakenOnce)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    ASSERT_TRUE(lib.IsInited());
    EXPECT_FALSE(lib.SetDumpFileName("dump.bin"));
    EXPECT_TRUE(lib.SetDumpFileName(std::string(1024, 'd')));
    EXPECT_FALSE(lib.SetLinkTimeout(1)); // 16 attempts for boot type 0
    const auto stream = Stream(3, 0);
    fptest::ModulePeer module(pty, nullptr);
    ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    ASSERT_NE(lib.Job(), nullptr);
    EXPECT_EQ(lib.Job()->DumpFileName, "dump.bin");
    EXPECT_EQ(lib.Job()->LinkAttempts, 16);
    int code = 0;
    EXPECT_EQ(WaitForEnd(lib, &code), PS_ERROR);
    EXPECT_EQ(code, -13);
    EXPECT_EQ(LastError(lib), " -  FlashBoot err");
    EXPECT_EQ(LastError(lib), "");
    EXPECT_EQ(module.Received(), std::string(16, '\x55'));
}

TEST_F(FPLibTest, BootType13OnASerialPortSkipsTheLink)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    const auto stream = Stream(3, 13);
    fptest::ModulePeer module(pty, [](const std::string&) { return std::string("\xA5"); });
    ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    EXPECT_EQ(lib.Job()->BootType, 13);
    int code = 0;
    const int status = WaitForEnd(lib, &code);
    EXPECT_TRUE(status == PS_PROGRAMMED || status == PS_ERROR) << status;
    EXPECT_NE(code, -13);
    const std::string received = module.Received();
    EXPECT_TRUE(received.empty() || received[0] != '\x55');
}

TEST_F(FPLibTest, ProgrammedIsReportedOnceWithTheElapsedTimeThenTheJobIsGone)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    lib.SetLinkTimeout(1);
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    EXPECT_EQ(WaitForEnd(lib), PS_ERROR);
    // Stand in for a sender that succeeded: the worker has ended, its thread is still to be joined.
    lib.Job()->ElapsedMs = 1234;
    lib.Job()->Percentage = 100;
    lib.Job()->Status = PS_PROGRAMMED;
    int percentage = 0;
    EXPECT_EQ(lib.GetProgramStatus(nullptr, &percentage, nullptr, nullptr, nullptr), PS_PROGRAMMED);
    EXPECT_EQ(percentage, 100);
    EXPECT_EQ(lib.GetElapsedTime(), 1234u);
    EXPECT_EQ(lib.Job(), nullptr);
    EXPECT_EQ(lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_IDLE);
    EXPECT_EQ(LastError(lib), "<refused>");
}

// Brings a job to the end of its first phase: the module restarts on another port.
void EndFirstPhase(CFPLib& lib)
{
    lib.SetLinkTimeout(1);
    const auto stream = Stream(3, 0);
    ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
    ASSERT_EQ(WaitForEnd(lib), PS_ERROR);
    lib.Job()->ClearError();
    lib.Job()->Stream = stream;
    lib.Job()->StreamLength = static_cast<int>(stream.size());
    lib.Job()->ElapsedMs = 500;
    lib.Job()->Status = PS_CUSTOMIZE;
}

TEST_F(FPLibTest, NewPortThatDoesNotOpenFailsTheJob)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    EndFirstPhase(lib);
    EXPECT_EQ(lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_CUSTOMIZE);
    lib.DisconnectChannel();
    EXPECT_EQ(lib.Channel(), nullptr);
    EXPECT_EQ(lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_CUSTOMIZE);
    lib.UpdateChannel(fptest::SerialConfig("/nonexistent/ttyY"));
    int code = 0;
    EXPECT_EQ(lib.GetProgramStatus(&code, nullptr, nullptr, nullptr, nullptr), PS_ERROR);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(lib.Customize(), -1);
    EXPECT_EQ(LastError(lib), " - Boot timeout!");
}

TEST_F(FPLibTest, CustomizationLinksOnTheNewPort)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    EndFirstPhase(lib);
    lib.DisconnectChannel();
    EXPECT_FALSE(hoz::gbSyncMode.load());

    fptest::Pty newPort;
    fptest::ModulePeer module(newPort, fptest::AnswerNth('\x55', 2, "\xA5"));
    lib.UpdateChannel(fptest::SerialConfig(newPort.path));
    ASSERT_NE(lib.Channel(), nullptr);
    EXPECT_EQ(lib.Job()->Channel, lib.Channel());
    EXPECT_FALSE(lib.Job()->Break.load());
    EXPECT_EQ(lib.Customize(), -1);
    const int status = WaitForEnd(lib, nullptr, true);
    EXPECT_TRUE(status == PS_PROGRAMMED || status == PS_ERROR) << status;
    EXPECT_EQ(module.Received().substr(0, 2), "\x55\x55");
    hoz::gbSyncMode = false;
}

TEST_F(FPLibTest, CustomizationLinkTimeout)
{
    CFPLib lib(fptest::SerialConfig(pty.path), &clock);
    EndFirstPhase(lib);
    lib.DisconnectChannel();
    fptest::Pty newPort;
    fptest::ModulePeer module(newPort, nullptr);
    lib.UpdateChannel(fptest::SerialConfig(newPort.path));
    ASSERT_EQ(lib.Customize(), -1);
    int code = 0;
    EXPECT_EQ(WaitForEnd(lib, &code, true), PS_ERROR);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(LastError(lib), " - Boot timeout!");
    EXPECT_TRUE(lib.Job()->Stream.empty());
}

TEST_F(FPLibTest, DestroyingTheObjectStopsARunningLink)
{
    fptest::ModulePeer module(pty, nullptr);
    {
        CFPLib lib(fptest::SerialConfig(pty.path), &clock);
        const auto stream = Stream(3, 0);
        ASSERT_FALSE(lib.Program(stream.data(), static_cast<int>(stream.size()), false));
        EXPECT_EQ(lib.Job()->LinkAttempts, 1000);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(lib.GetProgramStatus(nullptr, nullptr, nullptr, nullptr, nullptr), PS_LINKING);
    } // Break, join: 1000 attempts of 55 ms are not waited out
    const auto sent = module.Received().size();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 1000u);
}

} // namespace
