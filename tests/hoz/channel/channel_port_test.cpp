// Channels over real kernel objects: serial channels on pseudo-terminals mapped as COM ports, disk channels
// on temporary files.
#include "hoz/channel/channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hoz/channel/serial.h"
#include "platform/serialport.h"
#include "support/pty.h"
#include "support/serialconfig.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

using testsupport::PtyPort;

using testsupport::SerialConfig;

// Saves the process-wide library variant and puts it back when the scope ends, so a row that needs
// another variant does not change the tests that run later.
class ScopedVariant {
public:
    explicit ScopedVariant(hoz::LibraryVariant variant) : previous_(hoz::GetLibraryVariant())
    {
        hoz::SetLibraryVariant(variant);
    }
    ~ScopedVariant() { hoz::SetLibraryVariant(previous_); }

private:
    hoz::LibraryVariant previous_;
};

TEST(ChannelOnPort, SerialChannelsOpenOnlyOnAFreePort)
{
    // Both pseudo-terminals exist, but only 161 gets a holder. The refusal of the busy row
    // therefore comes from the port being in use, not from a missing port.
    PtyPort free(160), busy(161);
    hoz::CSerial holder(busy.Name(), 32768, 0, 1); // another program has the port
    ASSERT_TRUE(holder.IsInited()) << holder.LastError();

    struct Case {
        const char* name;
        std::string port;
        int type;
        hoz::LibraryVariant variant;
        bool open;
    };
    const Case cases[] = {
        {"free port", free.Name(), 0, hoz::LibraryVariant::Yub, true},
        {"free port, module entry type", free.Name(), 15, hoz::LibraryVariant::Yub, true},
        {"free port, controller", free.Name(), 0, hoz::LibraryVariant::Pemro, true},
        {"module entry type unknown to the controller", free.Name(), 15, hoz::LibraryVariant::Pemro, false},
        {"busy port", busy.Name(), 0, hoz::LibraryVariant::Yub, false},
        {"missing port", "COM199", 0, hoz::LibraryVariant::Yub, false},
        {"empty port", "", 0, hoz::LibraryVariant::Yub, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the channel and so destroyed after it: the channel is built and torn
        // down under the row's variant. The channel ends with the iteration, which frees the port
        // that the first three rows open one after another.
        ScopedVariant scoped(c.variant);
        Config config = SerialConfig(c.port);
        config.ChnlType = c.type;
        CChannel channel(config);
        EXPECT_EQ(channel.IsOpen(), c.open) << channel.GetDeviceName();
        if (c.open) {
            std::string speed;
            // GetPortName returns 0 and hands back the speed text, not the name of the port.
            EXPECT_EQ(channel.GetPortName(speed), 0);
            EXPECT_EQ(speed, "115200");
            EXPECT_EQ(channel.GetReportMask(0), 0x3) << "overruns are errors on serial channels";
            EXPECT_EQ(channel.GetReportMask(2), 0x10);
        } else if (c.type == 0) {
            // Only rows of type 0 check the reason. The failing type 15 row is refused for its
            // type under Pemro, while its port is free.
            EXPECT_THAT(channel.GetDeviceName(), HasSubstr(" - Cannot open Communication Port"));
        }
    }
}

TEST(ChannelOnPort, SerialChannelExchangesLinesWithAPeer)
{
    PtyPort port(162);
    CChannel channel(SerialConfig(port.Name()));
    ASSERT_TRUE(channel.IsOpen()) << channel.GetDeviceName();

    std::atomic<bool> stop{false};
    std::thread module([&] {
        while (!stop) {
            // The flag goes into the read as well, and an empty line only leads back to the loop's
            // check of stop.
            std::string line = port.ReadLine(stop);
            if (line.empty())
                continue;
            // Answer in two pieces so that the channel sees a reply split across reads.
            port.Write("\r\n" + line.substr(0, 2));
            std::this_thread::sleep_for(5ms);
            // For "ATI" the peer sends "\r\nAT", pauses, then sends "I\r\nOK\r\n". For "AT" the
            // second piece starts with the terminator itself.
            port.Write(line.substr(2) + "\r\nOK\r\n");
        }
    });

    for (const std::string command : {"AT", "AT+CGMI", "ATI"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(channel.LnWrite(command.data(), static_cast<int>(command.size())),
                  static_cast<int>(command.size()));
        int error = 0;
        // The wait consumes nothing, and its text ends with the last bytes of the reply, so both
        // lines are complete before they are read. error stays 0 when the first text was the one
        // found.
        const int ok = channel.WaitFor_2("\r\nOK\r\n", "ERROR", 10000, &error);
        ASSERT_GE(ok, 0);
        EXPECT_EQ(error, 0);
        char buf[64];
        // LnRead skips the empty line in front of the echo. After the echo and "OK" the ring must
        // be empty, or the next command would find an old reply.
        const int n = channel.LnRead(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max(n, 0))), command);
        EXPECT_EQ(channel.LnRead(buf, sizeof buf), 2);
        EXPECT_EQ(std::string(buf, 2), "OK");
        EXPECT_EQ(channel.RxAvailable(), 0);
    }
    EXPECT_EQ(channel.WaitTxEmpty(1000), 0);
    // Must come before join, because the peer's loop ends only on this flag.
    stop = true;
    module.join();
}

TEST(ChannelOnPort, DiskChannelPlaysAFileIntoTheReceiveRing)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in.bin", "\r\nCONNECT\r\n");
    Config config;
    config.ChnlType = 8;
    config.FileName = (dir / "in.bin").string();
    config.FileMode = 0;
    CChannel channel(config);
    ASSERT_TRUE(channel.IsOpen()) << channel.GetDeviceName();
    // The disk device never sets the receive event: the wait must still see the bytes.
    EXPECT_EQ(channel.WaitFor("CONNECT", 10000), 2);
    char buf[16];
    // The wait left the file's bytes unread, so the line read skips the leading empty line and
    // returns the 7 letters of "CONNECT".
    EXPECT_EQ(channel.LnRead(buf, sizeof buf), 7);

    // The directory "missing" is never created, so the open has to fail, and the device name must
    // then carry some text.
    config.FileName = (dir / "missing" / "in.bin").string();
    CChannel missing(config);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_NE(missing.GetDeviceName(), "");
}

} // namespace
