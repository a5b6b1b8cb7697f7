#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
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

// The kernel's socket diagnostics through one netlink socket, kept open from one lookup to the next and
// made anew after any failure, so that an answer left over from a failed lookup is never read as the next
// one's. Lookups from several threads take turns.
class PeerDiagnostics {
public:
    PeerDiagnostics() = default;
    ~PeerDiagnostics();
    PeerDiagnostics(const PeerDiagnostics&) = delete;
    PeerDiagnostics& operator=(const PeerDiagnostics&) = delete;

    // The owner of the socket at `peer` that is connected to `local` (the accepted connection's peer and
    // own address). IPv4, IPv6 and IPv4 addresses mapped into IPv6.
    [[nodiscard]] PeerOwner LookUp(const sockaddr_storage& peer, const sockaddr_storage& local);

private:
    [[nodiscard]] PeerOwner Ask(const void* request, std::size_t size, std::uint32_t sequence);
    void Close();

    std::mutex mutex_;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

// The same through a socket of its own.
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
// `peer`: the address accept gave; `local`: the connection's own address when it is known beforehand (the
// listener's, when that is no wildcard), else null and it is asked for.
[[nodiscard]] PeerCheck CheckTcpPeer(int connection, const sockaddr_storage& peer,
                                     const sockaddr_storage* local, uid_t owner,
                                     PeerDiagnostics& diagnostics);
// The same with the addresses read from the connection, through a diagnostics socket of its own.
[[nodiscard]] PeerCheck CheckTcpPeer(int connection, uid_t owner);

// The local address every connection a listener at `bound` accepts has: the bound address itself, unless
// it is a wildcard (0.0.0.0, ::), whose connections each have the address they were made to.
[[nodiscard]] bool FixesLocalAddress(const sockaddr_storage& bound);

} // namespace pemro::control
