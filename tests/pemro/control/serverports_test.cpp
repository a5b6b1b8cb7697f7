// The TCP servers' ports from the typed port text: a text that names no port is refused with the reason
// instead of letting the system choose, 0 alone lets it choose, and the line-based server listens 100
// above the framed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pemro/control/tcplistener.h"
#include "support/controlfixture.h"

namespace {

using pemro::control::LineServerPort;
using pemro::control::TypedTcpPort;
using Calls = std::vector<std::string>;

TEST(ServerPorts, TheTypedTextNamesAPortOrNone)
{
    const struct {
        std::string text;
        std::optional<int> framed;
        std::optional<int> line;
    } cases[] = {
        {"5000", 5000, 5100},
        {"6000abc", 6000, 6100}, // the leading digits
        {"0080", 80, 180},
        {"65435", 65435, 65535},
        {"65535", 65535, 65635}, // above every port: the line server says there is none
        {"0", 0, 0},             // the system chooses both
        {"00", 0, 0},
        {"65536", std::nullopt, std::nullopt},
        {"99999", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 5000", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TypedTcpPort(c.text), c.framed);
        EXPECT_EQ(LineServerPort(c.text), c.line);
    }
}

using ServerPortText = servertest::ServerTest;

// No server listens where the system chose when the typed text names no port: both say so, in the box
// and the log, and the servers stop.
TEST_F(ServerPortText, ATextThatNamesNoPortIsRefused)
{
    for (const std::string text : {"99999", "abc", "65536"}) {
        SCOPED_TRACE(text);
        host.ForgetCalls();
        options.tcpPort = text;
        servers.Start(options);
        ASSERT_TRUE(testsupport::Eventually(
            [&] { return host.CallsOf("Message:").size() == 2 && host.CallsOf("RequestStop").size() == 1; }));
        const std::string message = "Error creating socket: there is no port " + text;
        EXPECT_EQ(host.CallsOf("Message:"), (Calls{message, message}));
        std::vector<std::string> logged = host.CallsOf("Log:");
        std::sort(logged.begin(), logged.end());
        EXPECT_EQ(logged, (Calls{"The length-prefixed TCP server does not start: " + message,
                                 "The line-based TCP server does not start: " + message}));
        EXPECT_EQ(servers.FramedPort(), 0);
        EXPECT_EQ(servers.LinePort(), 0);
        servers.Stop();
    }
}

// 0 typed as such still lets the system choose, for both servers.
TEST_F(ServerPortText, ZeroLetsTheSystemChoose)
{
    options.tcpPort = "0";
    StartAll();
    EXPECT_NE(framed, line);
    EXPECT_EQ(testsupport::FramedRequest(framed, "AT"), "AT\r\nAT done\r\nOK\r\n");
    host.SetView("");
    EXPECT_EQ(testsupport::LineRequest(line, "AT"), "AT\r\nAT done\r\nOK\r\n");
    EXPECT_EQ(host.CallsOf("Message:"), Calls{});
}

} // namespace
