#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "pemro/control/servers.h"
#include "pemro/control/tcplistener.h"
#include "platform/clock.h"
#include "support/controlclient.h"
#include "support/controlhost.h"
#include "support/tempdir.h"
#include "support/wait.h"

// The three servers started on loopback ports the system chose, a private runtime folder for the pipe,
// a transfer folder of the test's own, the fake terminal and virtual time for the requests' waits.
namespace servertest {

using namespace std::chrono_literals;

inline int OpenDescriptors()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// A port that is free now and whose + 100 neighbour is free too.
inline int FreePortPair()
{
    for (;;) {
        const pemro::control::TcpListenResult first = pemro::control::OpenTcpListener("127.0.0.1", 0);
        const int port = first.listener.Port();
        if (port == 0 || port + 100 > 65535)
            continue;
        const pemro::control::TcpListenResult second =
            pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port + 100));
        if (second.error.empty())
            return port;
    }
}

class ServerTest : public ::testing::Test {
protected:
    ServerTest()
    {
        options.pipeName = "ctl";
        options.tcpPort = "0";
        options.clientTimeout = 300ms;
        options.clock = &clock;
        options.transferFolder = outside.path() / "transfer";
    }

    // Started and listening on all three.
    void StartAll()
    {
        servers.Start(options);
        ASSERT_TRUE(testsupport::Eventually([&] {
            return servers.FramedPort() != 0 && servers.LinePort() != 0 && !servers.PipePath().empty();
        }));
        framed = servers.FramedPort();
        line = servers.LinePort();
        pipe = servers.PipePath();
    }

    testsupport::FreshHome home;
    // Holds the transfer folder and whatever a test puts beside it.
    testsupport::TempDir outside{"ctl"};
    testsupport::FakeControlHost host;
    platform::ManualClock clock;
    pemro::control::ServerOptions options;
    // Last: stopped before what it uses goes.
    pemro::control::ControlServers servers{host};
    int framed = 0;
    int line = 0;
    std::filesystem::path pipe;
};

} // namespace servertest
