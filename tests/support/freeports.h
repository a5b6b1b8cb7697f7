#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "pemro/control/tcplistener.h"

namespace testsupport {

// A claim on a port among the test processes of this machine: a name in the abstract socket namespace,
// held until the process ends. A port that is merely free now can be chosen by two tests that run at once
// before either server binds it; the loser's client then talks to the other test's server. -1 when another
// process holds it.
inline int ClaimPort(int port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "pemro-test-port-" + std::to_string(port);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port that is free now and whose + 100 neighbour is free too, outside the range the system hands out
// to outgoing connections, so no client of another test can take it before the server binds it. Both are
// claimed for the rest of the process (ClaimPort), so no other test is given them. 0 when there is none.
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
        const int claim = ClaimPort(port);
        if (claim < 0)
            continue;
        const int neighbour = ClaimPort(port + 100);
        if (neighbour >= 0) {
            const pemro::control::TcpListenResult one =
                pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port));
            const pemro::control::TcpListenResult two =
                pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port + 100));
            if (one.error.empty() && two.error.empty())
                return port; // the claims stay with the process
            ::close(neighbour);
        }
        ::close(claim);
    }
    return 0;
}

} // namespace testsupport
