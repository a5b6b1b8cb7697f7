#include "hoz/channel/channel.h"
#include "hoz/channel/devices.h"
#include "hoz/support/config.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

// Every kind a program can configure must reach its device once the program has registered them; none
// of them may end in "not implemented".
TEST(ChannelDevices, EveryRegisteredKindBuildsItsDevice)
{
    platform::ManualClock clock; // the fastboot search waits minutes: let virtual time run
    clock.SetYield(false);
    platform::ScopedDefaultClock scoped(clock);
    hoz::RegisterChannelDevices();
    struct Case {
        int type;
        const char* port;
    } cases[] = {{2, "1"}, {3, "1"}, {4, "1"}, {7, "USB"}, {9, "No Such Adapter"}, {10, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Config config;
        config.ChnlType = c.type;
        config.ChnlPort = c.port;
        config.ChnlHost = "127.0.0.1";
        CChannel channel(config);
        EXPECT_EQ(channel.ChnlType(), c.type);
        // A datagram socket opens without a peer; the others say why they could not open.
        EXPECT_TRUE(channel.IsOpen() || !channel.GetDeviceName().empty()) << "no device was built";
    }
}

} // namespace
