/*
 * Checks how the three functions that wait for a module's answer judge its bytes, time out, obey
 * Break and fill the caller's buffer. The tests script what the receive ring holds, now or later,
 * or leave it silent, then call a wait and compare its result, the answer buffer and the job's
 * fields. A wait returns true when the answer is refused or never comes, and false when it is
 * accepted. The global gbLinked decides whether some boot types judge a special first answer or
 * follow the general rule, so the fixture clears it before and after every test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "hoz/channel/channel.h"
#include "hoz/flash/fplib.h"
#include "hoz/flash/rxwait.h"
#include "log/log.h"
#include "platform/clock.h"
#include "support/delivering_clock.h"
#include "support/flashjob.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// The module's answer is in the receive ring before each wait starts, so the waits run in virtual time.
// The module's device tells of every arrival, as a serial port does, so the waits sleep on it.
class AckTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running on a channel that did not open. The
    // job only borrows the channel and the clock; the fixture owns both.
    void SetUp() override
    {
        channel = testsupport::ScriptedChannel(testsupport::PortConfig(), clock, &device);
        ASSERT_TRUE(channel->IsOpen());
        device->Buffer().SignalsRxAndLoss = true;
        job.Channel = channel.get();
        job.Clock = &clock;
        job.ProgressCallback = [this](int, int, int) { ++callbacks; };
        gbLinked = false;
    }
    void TearDown() override { gbLinked = false; }

    // Delivers the bytes and checks that the ring grew by exactly that many, so a wait that fails
    // later is not failing for want of input. An empty string is allowed and leaves the count as
    // it was.
    void Module(const std::string& bytes)
    {
        const int before = channel->RxAvailable();
        device->Deliver(bytes);
        ASSERT_EQ(channel->RxAvailable(), before + static_cast<int>(bytes.size()));
    }
    // Differences of two readings stay right across the wrap because the subtraction is unsigned:
    // from 0xFFFFFF00, 501 ms later the count reads 245, and 245 - 0xFFFFFF00 is 501 again.
    std::uint32_t Ms() const { return clock.TickCount(); }

    // Ticks start just before the 32-bit wrap.
    platform::ManualClock clock{platform::Clock::TimePoint{} + std::chrono::milliseconds(0xFFFFFF00u)};
    testsupport::ScriptedDevice* device = nullptr;
    std::unique_ptr<CChannel> channel;
    FlashProgrammerStruct job;
    int callbacks = 0;
};

TEST_F(AckTest, GeneralRuleJudgesEachAnswerByte)
{
    // Each case starts with Percentage at 40, so 40 in the last column means the answer left it
    // alone. A progress value replaces it: 0x37 gives 55, 0xC8 is 200 and is cut to 100. After
    // 0xAD the value 0x10 is still handed to the caller, but the percentage becomes 0.
    struct Case {
        const char* name;
        int bootType;
        bool legacy;
        bool linked;
        std::string bytes;
        bool refused;
        int answer1; // -1: untouched
        int percentage;
    } cases[] = {
        {"final ack", 0, false, false, "\xA5", false, -1, 40},
        {"nack carries the module's code", 0, false, false, "\xB5\x07", true, 0x07, 40},
        {"other nack", 0, false, false, "\x33\x02", true, 0x02, 40},
        {"progress", 0, false, false, "\xAC\x37", false, 0x37, 55},
        {"progress above 100 is clamped", 0, false, false, "\xAC\xC8", false, 0xC8, 100},
        {"erase restarts progress", 0, false, false, "\xAD\x10", false, 0x10, 0},
        {"status byte kept for type 6", 6, false, true, std::string("\x01\x09", 2), false, 0x09, 40},
        {"status byte dropped for type 0", 0, false, false, std::string("\x01\x09", 2), false, -1, 40},
        {"dump request", 0, false, false, "\xAA", false, -1, 40},
        {"reboot byte ignored for type 16", 16, false, false, "\x80", true, -1, 40},
        {"restart ack for type 16", 16, false, false, "\xA1", false, -1, 40},
        {"legacy type 11 ignores 0x80", 11, true, false, "\x80", true, -1, 40},
        {"plain type 11 takes 0x80", 11, false, false, "\x80", false, -1, 40},
        {"type 20 nack", 20, false, false, "\xB6", true, -1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one channel, so a byte that one case leaves unread would be judged as
        // the first byte of the next.
        channel->RxClear();
        job.BootType = c.bootType;
        job.LegacyMode = c.legacy;
        job.Percentage = 40;
        gbLinked = c.linked;
        callbacks = 0;
        Module(c.bytes);
        std::uint8_t answer[2] = {0, 0};
        EXPECT_EQ(WaitForACK(30000, answer, 2, &job), c.refused);
        EXPECT_EQ(answer[0], static_cast<std::uint8_t>(c.bytes[0]));
        EXPECT_EQ(answer[1], c.answer1 < 0 ? 0 : c.answer1);
        EXPECT_EQ(job.Percentage, c.percentage);
        EXPECT_EQ(callbacks, 1);
    }
}

// The 500 ms wait begins 256 ms before the tick count wraps, so a deadline compared as a plain
// larger number would end it too early or far too late.
TEST_F(AckTest, SilenceEndsInTimeoutAcrossTheTickWrap)
{
    const std::uint32_t start = Ms();
    std::uint8_t answer[2] = {0, 0};
    EXPECT_TRUE(WaitForACK(500, answer, 2, &job));
    EXPECT_EQ(answer[0], NACK_TIMEOUT);
    EXPECT_EQ(job.Status, PS_TIMEOUT);
    const std::uint32_t waited = Ms() - start;
    EXPECT_GT(waited, 500u);
    EXPECT_LT(waited, 510u);
    EXPECT_LT(Ms(), start); // the tick count wrapped meanwhile
    EXPECT_EQ(callbacks, 1);

    // This wait also makes its one callback when nothing came, which brings the total to two.
    EXPECT_TRUE(WaitForACK_NACK(300, 1024, answer, 2, &job));
    EXPECT_EQ(callbacks, 2);
}

// 0xAC and 0xAD announce a second byte. When that byte stays away, the wait is refused and
// NACK_TIMEOUT replaces the first byte already stored in the answer.
TEST_F(AckTest, ProgressByteThatNeverComesEndsTheWait)
{
    Module("\xAC");
    std::uint8_t answer[2] = {0, 0};
    const std::uint32_t start = Ms();
    EXPECT_TRUE(WaitForACK(1000, answer, 2, &job));
    EXPECT_EQ(answer[0], NACK_TIMEOUT);
    // The bound leaves room for two full timeouts of 1000 ms, one for each byte. The later check
    // counts from the same start, so it covers both waits together.
    EXPECT_LE(Ms() - start, 2100u);

    Module("\xAD");
    job.Break = true;
    EXPECT_TRUE(WaitForACK(120000, answer, 2, &job));
    EXPECT_EQ(job.Status, PS_TIMEOUT);
    EXPECT_LE(Ms() - start, 2200u); // Break ended it at once, not after two minutes
}

// An answer that comes late is seen the moment it comes, by a wait that slept until then instead of
// looking every millisecond.
TEST_F(AckTest, WaitsSleepUntilTheLateAnswerComes)
{
    testsupport::DeliveringClock delivering(clock, *device);
    job.Clock = &delivering;
    constexpr auto kLate = 2000ms;
    using Wait = std::function<bool(std::uint8_t * answer)>;
    const Wait ack = [this](std::uint8_t* answer) { return WaitForACK(30000, answer, 2, &job); };
    const Wait any = [this](std::uint8_t* answer) { return WaitForACK_NACK(30000, 1024, answer, 2, &job); };
    const Wait log = [this](std::uint8_t* answer) { return WaitForACK_andLOG(30000, answer, 2, &job); };
    struct Case {
        const char* name;
        std::string now;  // in the ring when the wait starts
        std::string late; // kLate after it
        const Wait& wait;
        std::uint8_t first;
    } cases[] = {
        {"acknowledgement", "", "\xA5", ack, 0xA5},
        {"progress byte", "\xAC", "\x37", ack, 0xAC},
        {"any byte", "", "\xB7", any, 0xB7},
        {"module log, then acknowledgement", "", "boot\n\xA0", log, 0xA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel->RxClear();
        Module(c.now);
        device->AnswerLate(kLate, c.late);
        // Counted anew for each case, since the limit further down is for a single wait: one look
        // per slice of the 2000 ms, plus three.
        job.PollCounter = 0;
        const std::uint32_t start = Ms();
        std::uint8_t answer[2] = {0, 0};
        EXPECT_FALSE(c.wait(answer));
        EXPECT_EQ(answer[0], c.first);
        // Exact equality is possible because time is virtual: the wait has to end on the very tick
        // at which the late byte arrives.
        EXPECT_EQ(Ms() - start, static_cast<std::uint32_t>(kLate.count()));
        EXPECT_LE(job.PollCounter.load(), static_cast<int>(kLate.count() / CRxWait::kSliceMs) + 3);
    }
    // Left by the progress case: its late byte 0x37 was taken as the percentage, 55, and the two
    // cases after it did not touch that value.
    EXPECT_EQ(job.Percentage, 0x37);
}

// Break is a flag nobody signals: a wait asleep on a quiet module sees it within one slice.
TEST_F(AckTest, BreakEndsAQuietWaitWithinASlice)
{
    // Without this the virtual clock would run on by itself and the quiet wait could reach its
    // timeout before Break is set.
    clock.SetAutoAdvance(false);
    const std::uint32_t start = Ms();
    bool refused = false;
    std::uint8_t answer[2] = {0, 0};
    std::thread host([&] { refused = WaitForACK(120000, answer, 2, &job); });
    // Break has to be set while the host sleeps; set earlier, it could be seen at the first look
    // and the test would say nothing about waking.
    const bool asleep = testsupport::Eventually([&] { return clock.Sleepers() == 1; });
    job.Break = true;
    clock.Advance(std::chrono::milliseconds(CRxWait::kSliceMs));
    host.join();
    // Checked only after the join, because returning with the thread still joinable would
    // terminate the program, and the thread writes to locals of this function.
    ASSERT_TRUE(asleep);
    EXPECT_TRUE(refused);
    EXPECT_EQ(answer[0], NACK_TIMEOUT);
    EXPECT_EQ(job.Status, PS_TIMEOUT);
    EXPECT_EQ(Ms() - start, CRxWait::kSliceMs);
}

TEST_F(AckTest, FirstAnswersOfXgBootRoms)
{
    // With gbLinked false, these types judge the first two bytes by their own rule. The second
    // byte depends on the type: 0x1C is accepted for type 10 but refused for type 12, which takes
    // 0x1A. A wrong first byte ends the wait without a callback, a wrong second byte still makes
    // one, and only an accepted answer sets gbLinked.
    const std::string extra20(20, '\x11');
    struct Case {
        const char* name;
        int bootType;
        std::string bytes;
        bool refused;
        int callbacks;
    } cases[] = {
        {"type 6 full answer", 6, std::string("\xF0\x16", 2) + extra20, false, 1},
        {"type 6 wrong length", 6, "\xF0\x0A", true, 1},
        {"type 5", 5, "\xF0\x0A", false, 1},
        {"type 7 wrong first byte", 7, "\xA5", true, 0},
        {"type 10 wrong first byte", 10, "\x55", true, 0},
        {"type 10 full answer", 10, std::string("\xF1\x1C", 2) + std::string(28, '\x22'), false, 1},
        {"type 12 wrong length", 12, std::string("\xF1\x1C", 2) + std::string(28, '\x22'), true, 1},
        {"type 12 answer longer than the buffer", 12, std::string("\xF1\x1A", 2) + std::string(90, '\x33'),
         false, 1},
        {"type 5 answer longer than the buffer", 5, std::string("\xF0\x0A", 2) + std::string(90, '\x44'),
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel->RxClear();
        gbLinked = false;
        callbacks = 0;
        job.BootType = c.bootType;
        Module(c.bytes);
        // The module may send more than the 32 bytes the caller has room for: the guard must stay.
        std::uint8_t buffer[48];
        // The wait is told of 32 bytes, so the last 16 form the guard. The longest answers here
        // are 92 bytes, and any write past the limit would change an 0xEE.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        EXPECT_EQ(WaitForACK(55, buffer, 32, &job), c.refused);
        EXPECT_EQ(gbLinked.load(), !c.refused);
        EXPECT_EQ(callbacks, c.callbacks);
        for (int i = 32; i < 48; ++i)
            ASSERT_EQ(buffer[i], 0xEE) << i;
        EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(c.bytes[0]));
    }
}

// The same 0xA5 that type 7 refuses as a first answer above is a plain acknowledgement once
// gbLinked is set.
TEST_F(AckTest, AfterTheFirstAnswerTheGeneralRuleApplies)
{
    job.BootType = 6;
    gbLinked = true;
    Module("\xA5");
    std::uint8_t answer[32] = {};
    EXPECT_FALSE(WaitForACK(55, answer, 32, &job));
}

// False means only that some byte came in time, so a caller has to look at answer[0] to learn what
// it was.
TEST_F(AckTest, AckNackWaitTakesAnyByte)
{
    Module("\xB7");
    std::uint8_t answer[2] = {0, 0};
    EXPECT_FALSE(WaitForACK_NACK(30000, 512, answer, 2, &job));
    EXPECT_EQ(answer[0], 0xB7);
    EXPECT_EQ(callbacks, 1);
}

// The log as it stands once `text` is in it (bounded): the logger writes from a thread of its own, so each
// record is waited for, not only the one before it.
std::string WaitForLogText(const std::string& path, const std::string& text)
{
    std::string content;
    testsupport::Eventually([&] {
        content = testsupport::ReadFile(path);
        return content.find(text) != std::string::npos;
    });
    return content;
}

TEST_F(AckTest, LoggingWaitCollectsTheModuleLog)
{
    testsupport::TempDir dir;
    const std::string logPath = (dir.path() / "trace.log").string();
    logging::global_logger.start(logPath);
    logging::global_logger.set_level(2);

    std::uint8_t answer[2] = {0, 0};
    EXPECT_TRUE(WaitForACK_andLOG(1000, answer, 2, &job));
    EXPECT_EQ(answer[0], 0xFF);

    // 300 characters without a line feed: one full line of 255 is logged, the rest waits for more.
    Module(std::string(300, 'x'));
    // The wait is refused because log text is no acknowledgement. The 45 characters beyond the
    // full line of 255 are kept after the call returns.
    EXPECT_TRUE(WaitForACK_andLOG(1000, answer, 2, &job));
    EXPECT_EQ(answer[0], 'x');
    std::string log = WaitForLogText(logPath, "______MODEM LOG: >> " + std::string(255, 'x'));
    EXPECT_NE(log.find("______MODEM LOG: >> " + std::string(255, 'x') + "\n"), std::string::npos);

    // The line feed completes the kept text, so 45 times x and ABCDEFG appear as one record
    // although they arrived in different calls. The byte after it ends the wait.
    Module("ABCDEFG\n\xA0");
    EXPECT_FALSE(WaitForACK_andLOG(1000, answer, 2, &job));
    EXPECT_EQ(answer[0], ACK_MDM);
    log = WaitForLogText(logPath, "ABCDEFG\n");
    EXPECT_NE(log.find("______MODEM LOG: >> " + std::string(45, 'x') + "ABCDEFG\n"), std::string::npos);
    log = WaitForLogText(logPath, " ACK RECEIVED!!");
    EXPECT_NE(log.find(" ACK RECEIVED!!"), std::string::npos);

    Module("\xB0");
    EXPECT_TRUE(WaitForACK_andLOG(1000, answer, 2, &job));
    EXPECT_EQ(answer[0], 0xB0);
    // The logger is shared by the whole process, so a level set here holds for the tests that run
    // afterwards.
    logging::global_logger.set_level(4);
}

} // namespace
