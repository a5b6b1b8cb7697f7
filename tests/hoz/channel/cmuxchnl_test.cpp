/*
 * Drives the CMUX device on its own and then behind a channel built from a configuration record.
 * The first group calls the device directly and reads back its state bytes, speed text and line
 * word. The second group uses a fixture that switches the process-wide library variant and builds
 * the channel on a manual clock. It shows that the channel opens, that written bytes stay queued
 * and that waits run out in virtual time.
 */
#include "hoz/channel/cmuxchnl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "platform/clock.h"

using namespace hoz;
using namespace std::chrono_literals;

namespace {

TEST(CmuxChnlTest, StartsOpenedWithRtsDtrAndItsSpeedButNeitherEnabledNorActive)
{
    CCmuxChnl device;
    EXPECT_TRUE(device.Inited());
    EXPECT_EQ(device.TypeCode(), kDeviceCmux);
    EXPECT_TRUE(device.LastError().empty());
    EXPECT_EQ(device.SpeedText(), "115200");
    int word = -1;
    EXPECT_EQ(device.GetSignals(word), 0);
    EXPECT_EQ(word, kSignalRts | kSignalDtr);
    EXPECT_FALSE(device.IsInited());
    EXPECT_FALSE(device.IsActive());
    EXPECT_FALSE(device.IsReady());
}

TEST(CmuxChnlTest, StateBytesFollowTheirOwnOperationsOnly)
{
    // Each step runs on the same device; the three bytes as the queries see them afterwards.
    struct Step {
        const char* name;
        int (*run)(CCmuxChnl&); // the operation's result
        int result;
        bool enabled, active, ready;
    };
    // Order matters, since each row starts from the state the row before left. Abort returns false
    // yet turns the third byte on, Close leaves it on, and the next Open turns it off again;
    // moving a row changes the expected values after it.
    const Step steps[] = {
        {"enable", [](CCmuxChnl& d) { return d.SetEnabled(1); }, 0, true, false, false},
        {"open", [](CCmuxChnl& d) { return d.Open(); }, 0, true, true, false},
        {"abort reports false", [](CCmuxChnl& d) { return int{d.Abort()}; }, 0, true, true, true},
        {"close keeps the third byte", [](CCmuxChnl& d) { return d.Close(); }, 0, true, false, true},
        {"open clears it", [](CCmuxChnl& d) { return d.Open(); }, 0, true, true, false},
        {"disable", [](CCmuxChnl& d) { return d.SetEnabled(0); }, 0, false, true, false},
        {"any nonzero enables", [](CCmuxChnl& d) { return d.SetEnabled(7); }, 0, true, true, false},
        {"wait for an empty line", [](CCmuxChnl& d) { return d.WaitTxEmpty(1000); }, 0, true, true, false},
    };
    CCmuxChnl device;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.run(device), s.result);
        EXPECT_EQ(device.IsInited(), s.enabled);
        EXPECT_EQ(device.IsActive(), s.active);
        EXPECT_EQ(device.IsReady(), s.ready);
        EXPECT_TRUE(device.Inited()) << "the base flag never changes";
    }
}

TEST(CmuxChnlTest, SettingsAlwaysSucceedAndTheBaseOperationsStayRefused)
{
    CCmuxChnl device;
    EXPECT_EQ(device.SetFormat("E72"), 0);
    EXPECT_EQ(device.SetFlow("S"), 0);
    EXPECT_EQ(device.SetSpeed("921600"), 0);
    std::string speed;
    EXPECT_EQ(device.GetPortName(speed), 0);
    EXPECT_EQ(speed, "921600");
    // Forty digits are more than the speed text holds; the call still returns 0 and the text is
    // cut to kSpeedTextMax characters.
    EXPECT_EQ(device.SetSpeed(std::string(40, '1')), 0);
    EXPECT_EQ(device.SpeedText(), std::string(kSpeedTextMax, '1'));

    EXPECT_EQ(device.SetStatusBits(1), -1);
    EXPECT_EQ(device.ClearStatusBits(1), -1);
    EXPECT_EQ(device.SetOption(1), -1);
    int tx = 0, rx = 0;
    EXPECT_EQ(device.GetCounters(tx, rx), -1);
}

TEST(CmuxChnlTest, MasksChangeOnlyRtsAndDtrWhileReadingGivesTheWholeWord)
{
    CCmuxChnl device;
    // Lines another party reports stay in the word; only RTS and DTR are this device's to change.
    {
        // The line word is shared state, so it is changed under the device's own lock.
        std::lock_guard<std::recursive_mutex> guard(device.Lock());
        device.Buffer().LineStatus |= kSignalCts | kSignalDcd;
    }
    const int others = kSignalCts | kSignalDcd;
    struct Step {
        bool set;
        int mask;
        int word;
    };
    // The word starts as CTS, DCD, RTS and DTR. Clearing 0xFF removes just the last two, and
    // clearing RTS with DSR removes RTS and leaves DTR, because mask bits outside that pair are
    // ignored.
    const Step steps[] = {
        {false, 0xFF, others},
        {true, kSignalCts | kSignalRi, others},
        {true, 0xFF, others | kSignalRts | kSignalDtr},
        {false, kSignalRts | kSignalDsr, others | kSignalDtr},
        {true, kSignalRts, others | kSignalRts | kSignalDtr},
        {false, kSignalAll, others},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.set ? device.SetSignals(s.mask) : device.ClearSignals(s.mask), 0);
        int word = -1;
        EXPECT_EQ(device.GetSignals(word), 0);
        EXPECT_EQ(word, s.word) << (s.set ? "set " : "clear ") << s.mask;
        int status = -1;
        EXPECT_EQ(device.GetStatusBits(status), 0);
        EXPECT_EQ(status, s.word);
    }
}

// The CMUX channel as the controller's library builds it from a configuration record.
class CmuxChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variant is global to the process, so the old value is kept and put back in TearDown;
        // otherwise later tests would run under Pemro.
        previous_ = GetLibraryVariant();
        SetLibraryVariant(LibraryVariant::Pemro);
        clock_.SetYield(false);
        Config config;
        config.ChnlType = kChnlTypeCmux;
        config.ChnlPort = "CMUX1";
        config.ChnlSpeed = "460800";
        config.ChnlFormat = "N81";
        config.ChnlFlow = "H";
        channel_ = std::make_unique<CChannel>(config, &clock_);
    }
    void TearDown() override
    {
        // The channel goes first, while the variant it was built under is still set and the clock
        // it points to still exists.
        channel_.reset();
        SetLibraryVariant(previous_);
    }

    LibraryVariant previous_{};
    platform::ManualClock clock_;
    std::unique_ptr<CChannel> channel_;
};

TEST_F(CmuxChannelTest, OpensWithTheRecordsSettingsAndMovesNoData)
{
    ASSERT_TRUE(channel_->IsOpen()) << channel_->GetDeviceName();
    EXPECT_FALSE(channel_->IsDeviceInited());
    std::string speed;
    EXPECT_EQ(channel_->GetPortName(speed), 0);
    EXPECT_EQ(speed, "460800");

    // What is written stays in the transmit ring: nobody takes it out.
    EXPECT_EQ(channel_->Tx("AT\r", 3, true), 3);
    EXPECT_EQ(channel_->Tx("ATI\r", 4, true), 4);
    EXPECT_EQ(channel_->TxPending(), 7);
    // A ring keeps one byte free to tell full from empty, so its capacity is kRingMask; 3 + 4
    // queued bytes leave kRingMask - 7.
    EXPECT_EQ(channel_->TxAvailable(), kRingMask - 7);

    // Nothing ever arrives.
    const auto start = clock_.Now();
    EXPECT_EQ(channel_->RxAvailable(), 0);
    char buffer[8];
    EXPECT_EQ(channel_->Rx(buffer, sizeof buffer, true), 0);
    EXPECT_EQ(channel_->Got("OK", true), -3);
    EXPECT_EQ(channel_->WaitForRx(200), -1);
    EXPECT_EQ(channel_->WaitFor("OK", 300), -2);
    int found = 0;
    EXPECT_EQ(channel_->WaitFor_2("OK", "ERROR", 300, &found), -2);
    EXPECT_EQ(channel_->WaitFor_2Forever("OK", "ERROR", &found, 300), -2);
    EXPECT_EQ(found, 0);
    // Four waits spend time: 200 + 300 + 300 + 300 = 1100 ms. Rx and Got return at once and add
    // nothing, and the equality can be exact because the clock is virtual.
    EXPECT_EQ(clock_.Now() - start, 1100ms);
    EXPECT_EQ(channel_->TxPending(), 7);
}

TEST_F(CmuxChannelTest, ChannelSignalsReachOnlyRtsAndDtr)
{
    ASSERT_TRUE(channel_->IsOpen());
    int state = -1;
    // These calls return false when they succeed; the line's value comes back through the pointer.
    EXPECT_FALSE(channel_->GetRTS(&state));
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(channel_->SetDTR(false));
    EXPECT_FALSE(channel_->GetDTR(&state));
    EXPECT_EQ(state, 0);
    channel_->SetCTS(true); // the device does not take it
    EXPECT_FALSE(channel_->GetCTS(&state));
    EXPECT_EQ(state, 0);
    int bits = -1;
    EXPECT_EQ(channel_->GetStatusBits(bits), 0);
    // DTR was cleared and CTS was not taken, so RTS is what remains of the starting RTS and DTR.
    EXPECT_EQ(bits, kSignalRts);
}

} // namespace
