// The control interface's TCP listener on real loopback sockets: opened and bound in one step, a port in
// use said in the program's words, other failures in the system's, and a port whose connections are
// still closing taken again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pemro/control/tcplistener.h"

namespace {

using pemro::control::OpenTcpListener;
using pemro::control::PortInUseText;
using pemro::control::TcpListenResult;

// A blocking IPv4 client connected to the port on the loopback address; -1 when refused.
int Connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(TcpListener, ListensAndAcceptsOnTheLoopback)
{
    TcpListenResult opened = OpenTcpListener("127.0.0.1", 0);
    ASSERT_EQ(opened.error, "");
    ASSERT_TRUE(opened.listener.IsOpen());
    const std::uint16_t port = opened.listener.Port();
    ASSERT_NE(port, 0);
    // Programs the interpreter starts do not keep the port.
    EXPECT_TRUE(::fcntl(opened.listener.Fd(), F_GETFD) & FD_CLOEXEC);

    const int client = Connect(port);
    ASSERT_GE(client, 0);
    const int served = ::accept4(opened.listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);
    ASSERT_EQ(::write(client, "AT\r", 3), 3);
    char got[4] = {};
    EXPECT_EQ(::read(served, got, sizeof got), 3);
    EXPECT_STREQ(got, "AT\r");
    ::close(served);
    ::close(client);

    // Closed with the object: nobody listens there any more.
    opened.listener.Close();
    EXPECT_FALSE(opened.listener.IsOpen());
    EXPECT_EQ(Connect(port), -1);
}

TEST(TcpListener, APortSomeoneListensOnIsInUse)
{
    TcpListenResult first = OpenTcpListener("127.0.0.1", 0);
    ASSERT_EQ(first.error, "");
    const std::uint16_t port = first.listener.Port();

    for (const char* address : {"127.0.0.1", ""}) {
        SCOPED_TRACE(address);
        const TcpListenResult second = OpenTcpListener(address, port);
        EXPECT_EQ(second.error,
                  "Port " + std::to_string(port) + " already in use, please choose another one.");
        EXPECT_EQ(second.error, PortInUseText(port));
        EXPECT_FALSE(second.listener.IsOpen());
    }
    // The refused attempt left the first listener working.
    const int client = Connect(port);
    EXPECT_GE(client, 0);
    ::close(client);
}

TEST(TcpListener, APortWhoseConnectionsAreClosingCanBeTakenAgain)
{
    std::uint16_t port = 0;
    {
        TcpListenResult opened = OpenTcpListener("127.0.0.1", 0);
        ASSERT_EQ(opened.error, "");
        port = opened.listener.Port();
        const int client = Connect(port);
        ASSERT_GE(client, 0);
        const int served = ::accept4(opened.listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        // The server side closes first, so its end of the connection lingers in TIME_WAIT.
        ::close(served);
        char byte = 0;
        EXPECT_EQ(::read(client, &byte, 1), 0);
        ::close(client);
    }
    const TcpListenResult again = OpenTcpListener("127.0.0.1", port);
    EXPECT_EQ(again.error, "");
    EXPECT_TRUE(again.listener.IsOpen());
    EXPECT_EQ(again.listener.Port(), port);
}

TEST(TcpListener, OtherFailuresSayWhatTheSystemSaid)
{
    struct Case {
        std::string address;
        std::string error;
    };
    const Case cases[] = {
        // Not an address of this machine.
        {"192.0.2.1", std::string("Cannot listen on port 5000: ") + std::strerror(EADDRNOTAVAIL)},
        {"localhost", "Not an IP address: localhost"},
        {"999.1.1.1", "Not an IP address: 999.1.1.1"},
        {"127.0.0.1 ", "Not an IP address: 127.0.0.1 "},
        {"\xB5\xE4", "Not an IP address: \xB5\xE4"},
        // Read up to the NUL it would be the loopback address.
        {std::string("127.0.0.1\0junk", 14), "Not an IP address: 127.0.0.1"},
        {std::string(100000, '1'), "Not an IP address: " + std::string(100000, '1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 40));
        const TcpListenResult result = OpenTcpListener(c.address, 5000);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.listener.IsOpen());
    }
}

TEST(TcpListener, TheIpv6LoopbackWorksWhereTheSystemHasIt)
{
    TcpListenResult opened = OpenTcpListener("::1", 0);
    if (opened.error.find(std::strerror(EAFNOSUPPORT)) != std::string::npos ||
        opened.error.find(std::strerror(EADDRNOTAVAIL)) != std::string::npos)
        GTEST_SKIP() << opened.error;
    ASSERT_EQ(opened.error, "");
    EXPECT_NE(opened.listener.Port(), 0);
}

} // namespace
