#pragma once

#include <cstddef>
#include <optional>

namespace modemsim {

// The module's end of the connection to a host. The line layer reads, writes and waits on the descriptor
// itself, so a transport only has to provide one and say what it knows of the host's line settings.
class Transport {
public:
    virtual ~Transport() = default;

    // Non-blocking; what the host sends is read here and answers are written here. -1 while closed.
    virtual int Fd() const = 0;
    // The rate the host has set its side of the line to; 0 where the transport cannot tell.
    virtual unsigned HostBaud() const = 0;
    // Bytes written to the host that it has not read yet; none where the transport cannot tell.
    virtual std::optional<std::size_t> HostUnread() const { return std::nullopt; }
};

} // namespace modemsim
