// The scripted module behind a real channel: what a test of the flash engine relies on.
#include "support/scripted_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/channel/serial.h"
#include "platform/clock.h"

using namespace std::chrono_literals;
using testsupport::ScriptedDevice;

namespace {

class ScriptedDeviceTest : public ::testing::Test {
protected:
    // The channel takes ownership of the device, so the raw pointer is fetched before the move. It
    // stays valid only as long as the channel lives.
    void SetUp() override
    {
        config = testsupport::ScriptedChannelConfig();
        auto owned = std::make_unique<ScriptedDevice>(clock);
        device = owned.get();
        channel = std::make_unique<CChannel>(config, std::move(owned), &clock);
        ASSERT_TRUE(channel->IsOpen());
    }
    int Send(const std::string& bytes)
    {
        // Returns the channel's own result, which the tests compare with the number of bytes
        // given.
        return channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
    }
    std::string TakeRx()
    {
        // A negative count is taken as zero, since converting it to an unsigned size would ask for
        // an enormous string.
        std::string out(static_cast<std::size_t>(std::max(channel->RxAvailable(), 0)), '\0');
        channel->Rx(out.data(), static_cast<int>(out.size()), false);
        return out;
    }

    // Declared first and so destroyed last: the channel and the device it owns were both given
    // this clock.
    platform::ManualClock clock;
    Config config;
    ScriptedDevice* device = nullptr;
    std::unique_ptr<CChannel> channel;
};

TEST_F(ScriptedDeviceTest, AnswersBeforeTheSendReturnsSoNoTimePasses)
{
    device->Expect("AT\r").Answer("\r\nOK\r\n").ExpectAny(4).Answer("\xA5");
    const auto start = clock.Now();
    ASSERT_EQ(Send("AT\r"), 3);
    // The result is the offset of the match: two bytes, "\r\n", come before "OK". The wait takes
    // nothing out of the ring, so TakeRx still finds the whole answer.
    EXPECT_EQ(channel->WaitFor("OK", 100), 2);
    EXPECT_EQ(TakeRx(), "\r\nOK\r\n");
    // The step wants four bytes of whatever value. "bl" fills half of it, and the answer comes
    // only with "ok".
    ASSERT_EQ(Send("bl"), 2);
    EXPECT_EQ(channel->RxAvailable(), 0) << "half a block is no block";
    ASSERT_EQ(Send("ok"), 2);
    EXPECT_EQ(TakeRx(), "\xA5");
    EXPECT_EQ(clock.Now(), start);
    EXPECT_TRUE(device->ScriptDone());
    EXPECT_EQ(device->Received(), "AT\rblok");
    EXPECT_EQ(device->Speed(), "115200");
    EXPECT_EQ(device->Format(), "N81");
}

TEST_F(ScriptedDeviceTest, UnexpectedBytesStopTheScript)
{
    device->Expect("AT\r").Answer("OK");
    // "ATZ\r" departs from the script at its third byte. From then on the script stands still, so
    // the wait below runs out, but the bytes are still recorded.
    ASSERT_EQ(Send("ATZ\r"), 4);
    EXPECT_EQ(device->Mismatch(), "ATZ\r");
    EXPECT_FALSE(device->ScriptDone());
    EXPECT_EQ(channel->WaitForRx(500), -1);
    EXPECT_EQ(device->Received(), "ATZ\r");
}

TEST_F(ScriptedDeviceTest, LateAnswerWaitsForVirtualTimeAndTheNextCall)
{
    device->Expect("\x55").AnswerLate(100ms, "\xA0");
    const auto start = clock.Now();
    Send("\x55");
    // The wait runs out in virtual time: the answer is not due before 100 ms and nobody calls the device.
    EXPECT_EQ(channel->WaitForRx(55), -1);
    // Running out of time does not drop the answer; it stays queued until it is due and something
    // makes the device look.
    EXPECT_EQ(device->PendingAnswers(), 1u);
    EXPECT_GE(clock.Now() - start, 55ms);
    device->DeliverDue();
    EXPECT_EQ(channel->RxAvailable(), 0) << "not yet due";
    // At least 55 ms have gone by in the wait, so 50 more reach 105 ms and pass the 100 ms at
    // which the answer is due.
    clock.Advance(50ms);
    Send("\x55"); // the next attempt finds the answer to the first
    EXPECT_EQ(TakeRx(), "\xA0");
    EXPECT_EQ(device->PendingAnswers(), 0u);
}

TEST_F(ScriptedDeviceTest, SplitReplyComesInTwoReceiveEvents)
{
    device->Expect("AT\r").AnswerSplit("\r\nOK\r\n", 3, 20ms);
    Send("AT\r");
    // The split after three bytes puts "\r\nO" in the first event and leaves "K\r\n" for 20 ms
    // later. Until then the wait for "K" gives -2; afterwards "K" is at offset 0.
    EXPECT_EQ(TakeRx(), "\r\nO");
    EXPECT_EQ(channel->WaitFor("K", 10), -2);
    clock.Advance(20ms);
    device->DeliverDue();
    EXPECT_EQ(channel->WaitFor("K", 10), 0);
    EXPECT_EQ(TakeRx(), "K\r\n");

    // Without a gap the halves still come as two events, one right after the other.
    device->Expect("AT\r").AnswerSplit("AB", 1);
    Send("AT\r");
    EXPECT_EQ(TakeRx(), "AB");
}

TEST_F(ScriptedDeviceTest, FailedWriteAndThreadErrorsReachTheChannel)
{
    // The failure is used up by the first write, "a". The expected "b" still stands, so the second
    // send gets its answer together with the break.
    device->FailWrite().Expect("b").Answer("!").ThreadError(hoz::kThreadErrorBreak, 7);
    Send("a");
    EXPECT_EQ(device->Received(), "") << "a failed write delivers nothing";
    {
        // The buffer is shared with the channel, so its error bits are read under the device's
        // lock.
        std::lock_guard<std::recursive_mutex> guard(device->Lock());
        EXPECT_EQ(device->Buffer().ThreadErrorCode & hoz::kThreadErrorIo, hoz::kThreadErrorIo);
    }
    channel->RxAvailable(); // the channel looks at the thread errors and clears them
    EXPECT_EQ(channel->GotBreak(), 0);
    Send("b");
    EXPECT_EQ(channel->RxAvailable(), 1);
    EXPECT_EQ(channel->GotBreak(), 1);
}

TEST_F(ScriptedDeviceTest, LineStatusSettingsAndAStalledLine)
{
    device->LineStatus(hoz::kSignalCts | hoz::kSignalDcd);
    // The starting values are the opposite of what is expected, so a call that wrote nothing would
    // be caught.
    int cts = 0, dsr = 1, dcd = 0;
    EXPECT_FALSE(channel->GetCTS(&cts));
    EXPECT_FALSE(channel->GetDSR(&dsr));
    EXPECT_FALSE(channel->GetDCD(&dcd));
    EXPECT_EQ(cts, 1);
    EXPECT_EQ(dsr, 0);
    EXPECT_EQ(dcd, 1);
    EXPECT_FALSE(channel->SetRTS(true));
    int rts = 0;
    EXPECT_FALSE(channel->GetRTS(&rts));
    EXPECT_EQ(rts, 1);

    EXPECT_FALSE(channel->Configure("921600", "N81", "H"));
    // The list keeps each accepted speed, starting with the one set on opening. The refused 460800
    // below leaves the last good speed in place.
    EXPECT_EQ(device->Speeds(), (std::vector<std::string>{"115200", "921600"}));
    EXPECT_EQ(device->Flow(), "H");
    device->FailSettings(true);
    EXPECT_TRUE(channel->Configure("460800", "N81", "N"));
    EXPECT_EQ(device->Speed(), "921600");

    device->HoldTx(true);
    Send("abc");
    EXPECT_EQ(channel->TxPending(), 3);
    device->HoldTx(false);
    EXPECT_EQ(channel->TxPending(), 0);
    EXPECT_EQ(device->Received(), "abc");
}

TEST_F(ScriptedDeviceTest, RuleAnswersOnceTheStepsAreUsedUpAndSilenceEndsIt)
{
    device->Expect("AT\r").Answer("OK");
    // The rule is given everything received so far, not just the latest send, so it can count: the
    // third 'U' gets the answer and the first two get nothing.
    device->SetRule([](const std::string& all) {
        return std::count(all.begin(), all.end(), 'U') == 3 ? std::string("\xA0") : std::string();
    });
    Send("AT\r");
    EXPECT_EQ(TakeRx(), "OK");
    Send("U");
    Send("U");
    EXPECT_EQ(channel->RxAvailable(), 0);
    Send("U");
    EXPECT_EQ(TakeRx(), "\xA0");
    // Silence stops the answers but not the recording; the three further bytes still show up in
    // Received().
    device->Silence();
    Send("UUU");
    EXPECT_EQ(channel->RxAvailable(), 0);
    EXPECT_EQ(device->Received(), "AT\rUUUUUU");
}

TEST_F(ScriptedDeviceTest, ObserverSeesEachBlockBeforeItsAnswer)
{
    std::vector<int> seen, answered;
    device->ExpectAny(3).Answer("1").ExpectAny(2).Answer("2");
    // Steps are numbered with the answers included, so the two expected blocks are 0 and 2. The
    // observer runs before the answer to its own block: it sees 0 bytes at first, then the 1 byte
    // answering the block before.
    device->OnExpected([&](std::size_t step) {
        seen.push_back(static_cast<int>(step));
        answered.push_back(channel->RxAvailable());
    });
    Send("abcde");
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
    EXPECT_EQ(answered, (std::vector<int>{0, 1}));
    EXPECT_EQ(TakeRx(), "12");
}

// The flash programmer's hand-off: its releases of ghSem_write are taken, an answered send releases
// ghSem_read once, and the semaphores go with the device.
TEST_F(ScriptedDeviceTest, HandOffReleasesTheReadSemaphoreForEachAnsweredSend)
{
    std::string seen;
    device->OnReceived([&](const std::string& bytes) { seen += bytes; });
    device->EnableHandOff();
    ASSERT_TRUE(hoz::ghSem_read && hoz::ghSem_write);
    EXPECT_FALSE(hoz::gbSyncMode.load());
    // These copies let the counts be read through the test, while the globals themselves are
    // checked for null at the end.
    const auto read = hoz::ghSem_read;
    const auto write = hoz::ghSem_write;
    device->ExpectAny(2).Answer("\xA0").ExpectAny(2).Answer("\xA0");

    Send("ab"); // not handing off yet: answered, nothing released
    EXPECT_EQ(read->Count(), 0);
    hoz::gbSyncMode = true;
    // This release stands in for the programmer's. The send takes it, so the write count is back
    // to 0, and its answer raises the read count to 1.
    ASSERT_TRUE(write->Release());
    Send("cd");
    EXPECT_EQ(write->Count(), 0);
    EXPECT_EQ(read->Count(), 1);
    EXPECT_EQ(seen, "abcd");

    // Destroying the channel destroys the device too, so the device pointer must not be used after
    // this.
    channel.reset();
    EXPECT_EQ(hoz::ghSem_read, nullptr);
    EXPECT_EQ(hoz::ghSem_write, nullptr);
    EXPECT_FALSE(hoz::gbSyncMode.load());
}

} // namespace
