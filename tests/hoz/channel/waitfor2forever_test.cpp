// The script waits' search for either of two texts, bounded by the caller's time-out.
#include "hoz/channel/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hoz/support/variant.h"
#include "platform/clock.h"
#include "support/scripted_device.h"

using namespace std::chrono_literals;
using testsupport::ScriptedDevice;

namespace {

// Checks what a wait for either of two texts returns, what it does to the caller's flag and how
// much clock time it uses. The tests build a channel on a manual clock, run the wait, and compare
// the clock before and after it. Expected results are the offset of the found text in the unread
// data, -2 for a time-out and -1 when there is no usable device.
class WaitFor2ForeverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variant is set through free functions and not held by the fixture, so the earlier
        // value is kept for TearDown to put back.
        previous_ = hoz::GetLibraryVariant();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        config_.ChnlType = hoz::kChnlTypeRs232;
        config_.ChnlPort = "COM3";
        config_.ChnlSpeed = "115200";
        config_.ChnlFormat = "N81";
        config_.ChnlFlow = "N";
    }
    void TearDown() override { hoz::SetLibraryVariant(previous_); }

    std::unique_ptr<CChannel> Make(std::unique_ptr<hoz::CDevice> device)
    {
        return std::make_unique<CChannel>(config_, std::move(device), &clock_);
    }

    hoz::LibraryVariant previous_{};
    platform::ManualClock clock_;
    Config config_;
};

TEST_F(WaitFor2ForeverTest, FirstTextWinsEachPollAndOnlyTheSecondSetsTheFlag)
{
    struct Case {
        const char* name;
        std::string unread;
        int result;
        int flag; // starts at 5: the wait sets it to 1 or leaves it
    };
    // In the first row ERROR starts at offset 2 and the full OK line at 9, so a result of 9 shows
    // that order of arguments beats position. In the third row ERROR starts at 5, after "+CME ".
    const Case cases[] = {
        {"both present, the second earlier", "\r\nERROR\r\n\r\nOK\r\n", 9, 5},
        {"both present, the first earlier", "\r\nOK\r\nERROR", 0, 5},
        {"only the second", "+CME ERROR: 10\r\n", 5, 1},
        {"only the first", "\r\n> ", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<ScriptedDevice>(clock_);
        // Ownership moves into the channel on the next line, so the raw pointer is taken first and
        // used only while the channel lives.
        ScriptedDevice* device = owned.get();
        auto channel = Make(std::move(owned));
        ASSERT_TRUE(channel->IsOpen());
        device->Deliver(c.unread);
        const auto start = clock_.Now();
        int flag = 5;
        const std::string first = c.unread.find('>') != std::string::npos ? "\r\n> " : "\r\nOK\r\n";
        EXPECT_EQ(channel->WaitFor_2Forever(first, "ERROR", &flag, 10000), c.result);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(clock_.Now(), start) << "found at the first look";
        EXPECT_EQ(channel->RxAvailable(), static_cast<int>(c.unread.size())) << "nothing is consumed";
    }
}

TEST_F(WaitFor2ForeverTest, NeitherTextEndsAfterExactlyTheCallersTimeOut)
{
    auto owned = std::make_unique<ScriptedDevice>(clock_);
    ScriptedDevice* device = owned.get();
    auto channel = Make(std::move(owned));
    ASSERT_TRUE(channel->IsOpen());
    device->Deliver("\r\nBUSY\r\n");
    // The 1 ms case would fail if the wait rounded its time-out up to a longer polling step.
    for (std::uint32_t ms : {1u, 250u, 30000u}) {
        SCOPED_TRACE(ms);
        const auto start = clock_.Now();
        int flag = 0;
        EXPECT_EQ(channel->WaitFor_2Forever("\r\nOK\r\n", "ERROR", &flag, ms), -2);
        EXPECT_EQ(clock_.Now() - start, std::chrono::milliseconds(ms));
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(WaitFor2ForeverTest, NoDeviceOrADeviceThatDidNotOpenGivesMinusOneAtOnce)
{
    auto unopened = Make(std::make_unique<hoz::CDevice>());
    config_.ChnlType = hoz::kChnlTypeUdp; // a type the controller's library does not build
    auto none = std::make_unique<CChannel>(config_, &clock_);
    for (CChannel* channel : {unopened.get(), none.get()}) {
        const auto start = clock_.Now();
        int flag = 0;
        EXPECT_EQ(channel->WaitFor_2Forever("OK", "ERROR", &flag, 5000), -1);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(clock_.Now(), start);
    }
}

} // namespace
