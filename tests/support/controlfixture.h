#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// A port that is free now and whose + 100 neighbour is free too, outside the range the system hands out
// to outgoing connections, so no client of another test can take it before the server binds it.
inline int FreePortPair()
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    int first = high + 1;
    int last = 65535 - 100;
    if (first > last) {
        first = 10000;
        last = low - 101;
    }
    std::random_device seed;
    const int span = last - first + 1;
    for (int tries = 0, at = static_cast<int>(seed() % static_cast<unsigned>(span)); tries < span; ++tries) {
        const int port = first + (at + tries) % span;
        const pemro::control::TcpListenResult one =
            pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port));
        const pemro::control::TcpListenResult two =
            pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port + 100));
        if (one.error.empty() && two.error.empty())
            return port;
    }
    ADD_FAILURE() << "no free pair of ports";
    return 0;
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
