#pragma once

#include <cstdint>
#include <fstream>
#include <random>

#include "pemro/control/tcplistener.h"

namespace testsupport {

// A port that is free now and whose + 100 neighbour is free too, outside the range the system hands out
// to outgoing connections, so no client of another test can take it before the server binds it. 0 when
// there is none.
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
    return 0;
}

} // namespace testsupport
