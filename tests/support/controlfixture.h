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
#include "support/diagsockets.h"
#include "support/freeports.h"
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

// The same, less each TCP server's diagnostics socket, which stays for the next clients: while the servers
// run, a client's socket or a file left open is what this shows.
inline int DescriptorsBesidesDiagnostics()
{
    return OpenDescriptors() - static_cast<int>(testsupport::DiagnosticsSockets().size());
}

// Threads of this process.
inline int Threads()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
}

using testsupport::FreePortPair;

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
