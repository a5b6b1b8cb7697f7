#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// Who is at the other end of a TCP connection of the control interface. Both ends of a connection made on
// this computer are sockets of this kernel, and its socket diagnostics (NETLINK_SOCK_DIAG) name the user
// that owns the peer's socket, as they do for ss and identd-style services.
namespace pemro::control {

enum class PeerLookup {
    Found,    // `uid` owns the peer's socket
    Orphaned, // the peer's socket exists but no process holds it any more: its owner is not known
    NotFound, // no socket of this computer is the peer (a remote peer, or one that is gone)
    Failed,   // the kernel could not be asked; `error` says why
};

struct PeerOwner {
    PeerLookup result = PeerLookup::Failed;
    uid_t uid = 0;
    std::string error;
};

// The owner of the socket at `peer` that is connected to `local` (getpeername and getsockname of the
// accepted connection). IPv4, IPv6 and IPv4 addresses mapped into IPv6.
[[nodiscard]] PeerOwner LookUpPeerOwner(const sockaddr_storage& peer, const sockaddr_storage& local);

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
[[nodiscard]] bool IsLoopback(const sockaddr_storage& address);
// The address in its numeric form ("127.0.0.1", "::1"); empty for another family.
[[nodiscard]] std::string AddressText(const sockaddr_storage& address);
[[nodiscard]] std::uint16_t AddressPort(const sockaddr_storage& address);

// Whether the accepted TCP connection may be served by a server of user `owner`. A peer on this
// computer (a loopback address, or the very address it reached us on) is served only when its socket is
// found and belongs to `owner`; a remote peer cannot be identified and is served. `refusal` says who was
// refused and why, for the log.
struct PeerCheck {
    bool serve = false;
    std::string refusal;
    PeerLookup lookup = PeerLookup::Failed;
};
[[nodiscard]] PeerCheck CheckTcpPeer(int connection, uid_t owner);

} // namespace pemro::control
