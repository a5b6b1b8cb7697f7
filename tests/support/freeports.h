#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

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

// Nothing listens on the loopback port now (as a server binds it: closed sockets that linger do not count).
inline bool CanListen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A port free now together with the ports `apart` from it, outside the range the system hands out to
// outgoing connections, so no client of another test can take them before the server binds them. All are
// claimed for the rest of the process (ClaimPort), so no other test is given them. 0 when there is none.
inline int FreePorts(std::initializer_list<int> apart)
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int reach = std::max(apart);
    int first = high + 1;
    int last = 65535 - reach;
    if (first > last) {
        first = 10000;
        last = low - 1 - reach;
    }
    std::random_device seed;
    const int span = last - first + 1;
    for (int tries = 0, at = static_cast<int>(seed() % static_cast<unsigned>(span)); tries < span; ++tries) {
        const int port = first + (at + tries) % span;
        std::vector<int> claims;
        const bool free = std::all_of(apart.begin(), apart.end(), [&](int offset) {
            const int claim = ClaimPort(port + offset);
            if (claim < 0)
                return false;
            claims.push_back(claim);
            return CanListen(port + offset);
        });
        if (free)
            return port; // the claims stay with the process
        for (const int claim : claims)
            ::close(claim);
    }
    return 0;
}

// One free port, as FreePorts gives it.
inline int FreePort()
{
    return FreePorts({0});
}

// A free port whose + 100 neighbour (the line server's) is free too.
inline int FreePortPair()
{
    return FreePorts({0, 100});
}

} // namespace testsupport
