#include "hoz/channel/cmuxchnl.h"

#include <gtest/gtest.h>

using namespace hoz;

namespace {

TEST(CmuxChnlTest, OpensWithRtsDtrAndDefaultSpeedButNotEnabled)
{
    CCmuxChnl device;
    EXPECT_TRUE(device.Inited());
    EXPECT_EQ(device.TypeCode(), kDeviceCmux);
    EXPECT_TRUE(device.LastError().empty());
    int word = -1;
    EXPECT_EQ(device.GetSignals(word), 0);
    EXPECT_EQ(word, kSignalRts | kSignalDtr);
    std::string port;
    EXPECT_EQ(device.GetPortName(port), 0);
    EXPECT_EQ(port, "115200");
    // Open but not ready for traffic until the owner enables it.
    EXPECT_FALSE(device.IsInited());
    EXPECT_EQ(device.SetEnabled(1), 0);
    EXPECT_TRUE(device.IsInited());
    EXPECT_EQ(device.SetEnabled(0), 0);
    EXPECT_FALSE(device.IsInited());
}

TEST(CmuxChnlTest, SettingsAlwaysSucceedAndOnlyRtsDtrAreKept)
{
    CCmuxChnl device;
    EXPECT_EQ(device.SetFormat("E72"), 0);
    EXPECT_EQ(device.SetFlow("S"), 0);
    EXPECT_EQ(device.SetSpeed("921600"), 0);
    EXPECT_EQ(device.SetSpeed(std::string(40, '1')), 0);
    std::string port;
    device.GetPortName(port);
    EXPECT_EQ(port, std::string(kSpeedTextMax, '1'));

    struct Step {
        bool set;
        int mask;
        int word;
    };
    const Step steps[] = {
        {false, 0xFF, 0},      {true, kSignalCts | kSignalDcd, 0},
        {true, 0xFF, 3},       {false, kSignalRts, kSignalDtr},
        {true, kSignalRts, 3},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.set ? device.SetSignals(s.mask) : device.ClearSignals(s.mask), 0);
        int word = -1;
        device.GetSignals(word);
        EXPECT_EQ(word, s.word) << (s.set ? "set " : "clear ") << s.mask;
    }
}

} // namespace
