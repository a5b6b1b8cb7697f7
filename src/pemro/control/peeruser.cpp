/*
 * Finds the user who owns the other end of a TCP connection on this computer and decides from it
 * whether the connection is accepted. CheckTcpPeer gathers the two addresses, LookUp turns them
 * into a netlink socket-diagnostics request, Ask sends it and waits for the reply, and ReadAnswer
 * reduces the reply to a PeerOwner. A PeerDiagnostics keeps its netlink socket and sequence number
 * from one lookup to the next, guarded by its mutex. After a failed lookup the socket is closed,
 * and the next lookup opens a new one.
 */
#include "pemro/control/peeruser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pemro::control {
namespace {

constexpr std::size_t kHeaderSize = NLMSG_ALIGN(sizeof(nlmsghdr));
// The kernel answers while the request is being sent; this only bounds a kernel that does not.
constexpr int kAnswerWaitMs = 1000;

PeerOwner Failure(const std::string& what, int error)
{
    return {PeerLookup::Failed, 0, what + ": " + std::strerror(error)};
}

// Reads the one answer to the exact lookup numbered `sequence`.
PeerOwner ReadAnswer(const unsigned char* data, std::size_t size, std::uint32_t sequence)
{
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        // The structures are copied out rather than read in place, so the byte buffer is never
        // accessed through another type.
        std::memcpy(&header, data, sizeof header);
        // The length comes from the message, so it must cover at least the header and stay within
        // the received bytes before it is used to find the body.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size)
            break;
        const unsigned char* body = data + kHeaderSize;
        const std::size_t bodySize = header.nlmsg_len >= kHeaderSize ? header.nlmsg_len - kHeaderSize : 0;
        // A message with another number, such as a late reply to an earlier request, is stepped
        // over.
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_ERROR && bodySize >= sizeof(nlmsgerr)) {
                nlmsgerr error{};
                std::memcpy(&error, body, sizeof error);
                // The kernel sends errors as negative errno values. ENOENT means the search worked
                // and found no socket, so it is NotFound and LookUp keeps the netlink socket open.
                if (error.error == -ENOENT)
                    return {PeerLookup::NotFound, 0, {}};
                return Failure("socket diagnostics", -error.error);
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && bodySize >= sizeof(inet_diag_msg)) {
                inet_diag_msg message{};
                std::memcpy(&message, body, sizeof message);
                // A socket that no file refers to any more (closed by its process, still finishing the
                // connection) reports root as its owner; that says nothing of who made it.
                if (message.idiag_inode == 0)
                    return {PeerLookup::Orphaned, 0, {}};
                return {PeerLookup::Found, static_cast<uid_t>(message.idiag_uid), {}};
            }
        }
        // Messages start on 4-byte boundaries: a length of 70 moves on by 72. Stopping when the
        // step reaches the size keeps the subtraction below from wrapping.
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size)
            break;
        data += step;
        size -= step;
    }
    return {PeerLookup::Failed, 0, "socket diagnostics: no usable answer"};
}

// The address bytes and the port of an IPv4 or IPv6 socket address; false for another family.
bool Parts(const sockaddr_storage& address, const void** bytes, std::size_t* size, std::uint16_t* port)
{
    // The pointer handed out leads into the caller's address, so it is good only as long as that
    // lives. The port stays in network byte order, as the request wants it; AddressPort converts
    // it.
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        *bytes = &v4.sin_addr;
        *size = sizeof v4.sin_addr;
        *port = v4.sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        *bytes = &v6.sin6_addr;
        *size = sizeof v6.sin6_addr;
        *port = v6.sin6_port;
        return true;
    }
    return false;
}

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    const void* aBytes = nullptr;
    const void* bBytes = nullptr;
    std::size_t aSize = 0;
    std::size_t bSize = 0;
    std::uint16_t port = 0;
    // Ports are left out of the comparison. The sizes must agree before memcmp, so an IPv4 address
    // never equals its IPv6-mapped form.
    return Parts(a, &aBytes, &aSize, &port) && Parts(b, &bBytes, &bSize, &port) && aSize == bSize &&
           std::memcmp(aBytes, bBytes, aSize) == 0;
}

} // namespace

PeerDiagnostics::~PeerDiagnostics()
{
    Close();
}

void PeerDiagnostics::Close()
{
    // The descriptor is set to -1 as it is closed, so a second Close does nothing and Ask knows to
    // open a new socket.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

PeerOwner PeerDiagnostics::LookUp(const sockaddr_storage& peer, const sockaddr_storage& local)
{
    const void* peerBytes = nullptr;
    const void* localBytes = nullptr;
    std::size_t peerSize = 0;
    std::size_t localSize = 0;
    std::uint16_t peerPort = 0;
    std::uint16_t localPort = 0;
    // The request has one family field for both ends, so mixed families cannot be asked about.
    if (peer.ss_family != local.ss_family || !Parts(peer, &peerBytes, &peerSize, &peerPort) ||
        !Parts(local, &localBytes, &localSize, &localPort))
        return {PeerLookup::Failed, 0, "not an IPv4 or IPv6 connection"};

    // Starting from zero matters: an IPv4 address fills only the first 4 of the 16 address bytes,
    // and the rest must stay zero.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the kernel looks for the one socket that matches instead of listing
    // many.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The peer's socket as it sees itself: its own address and port are the source, ours the destination.
    // The kernel finds an IPv4 socket through IPv4 addresses mapped into IPv6 by itself.
    request.body.id.idiag_sport = peerPort;
    request.body.id.idiag_dport = localPort;
    std::memcpy(request.body.id.idiag_src, peerBytes, peerSize);
    std::memcpy(request.body.id.idiag_dst, localBytes, localSize);
    // No cookie is known for the peer's socket, so these values have the kernel match on addresses
    // and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The lock covers the number, the sending, the receiving and the closing. Two lookups at once
    // on the shared socket could otherwise take each other's answers.
    const std::lock_guard<std::mutex> lock(mutex_);
    request.header.nlmsg_seq = ++sequence_;
    const PeerOwner owner = Ask(&request, sizeof request, request.header.nlmsg_seq);
    // Closing also throws away a reply that arrives after the time limit, and a socket whose setup
    // failed halfway in Ask.
    if (owner.result == PeerLookup::Failed)
        Close();
    return owner;
}

PeerOwner PeerDiagnostics::Ask(const void* request, std::size_t size, std::uint32_t sequence)
{
    if (fd_ < 0) {
        fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (fd_ < 0)
            return Failure("socket diagnostics", errno);
        // The answer is waited for in the receive itself.
        const timeval wait{kAnswerWaitMs / 1000, kAnswerWaitMs % 1000 * 1000};
        // On failure the descriptor stays in fd_ without a time limit; LookUp closes it on the
        // Failed result, so it is not used again in that state.
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
            return Failure("socket diagnostics", errno);
    }

    // The port id left at zero addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(fd_, request, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A short send sets no errno, so EIO stands in for it.
    if (sent != static_cast<ssize_t>(size))
        return Failure("socket diagnostics", sent < 0 ? errno : EIO);

    alignas(nlmsghdr) unsigned char answer[8192];
    ssize_t received = 0;
    do {
        received = ::recv(fd_, answer, sizeof answer, 0);
    } while (received < 0 && errno == EINTR);
    // An expired receive limit shows up as EAGAIN; as ETIMEDOUT the error text tells what
    // happened.
    if (received < 0)
        return Failure("socket diagnostics", errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    return ReadAnswer(answer, static_cast<std::size_t>(received), sequence);
}

PeerOwner LookUpPeerOwner(const sockaddr_storage& peer, const sockaddr_storage& local)
{
    // The socket lives for this one call; a caller with many lookups keeps its own PeerDiagnostics
    // instead.
    PeerDiagnostics diagnostics;
    return diagnostics.LookUp(peer, local);
}

bool IsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string AddressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    std::size_t size = 0;
    std::uint16_t port = 0;
    if (!Parts(address, &bytes, &size, &port) ||
        ::inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr)
        return {};
    return text;
}

std::uint16_t AddressPort(const sockaddr_storage& address)
{
    const void* bytes = nullptr;
    std::size_t size = 0;
    std::uint16_t port = 0;
    return Parts(address, &bytes, &size, &port) ? ntohs(port) : 0;
}

bool FixesLocalAddress(const sockaddr_storage& bound)
{
    if (bound.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(bound).sin_addr.s_addr != htonl(INADDR_ANY);
    if (bound.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(bound).sin6_addr;
        return !IN6_IS_ADDR_UNSPECIFIED(&v6);
    }
    return false;
}

PeerCheck CheckTcpPeer(int connection, uid_t owner)
{
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return {false,
                std::string("a connection whose addresses cannot be read (") + std::strerror(errno) + ")",
                PeerLookup::Failed};
    PeerDiagnostics diagnostics;
    return CheckTcpPeer(connection, peer, nullptr, owner, diagnostics);
}

PeerCheck CheckTcpPeer(int connection, const sockaddr_storage& peer, const sockaddr_storage* knownLocal,
                       uid_t owner, PeerDiagnostics& diagnostics)
{
    sockaddr_storage asked{};
    // Only a missing local address is asked for; a caller that already knows it saves the system
    // call.
    if (knownLocal == nullptr) {
        socklen_t localSize = sizeof asked;
        if (::getsockname(connection, reinterpret_cast<sockaddr*>(&asked), &localSize) != 0)
            return {false,
                    std::string("a connection whose addresses cannot be read (") + std::strerror(errno) + ")",
                    PeerLookup::Failed};
    }
    const sockaddr_storage& local = knownLocal != nullptr ? *knownLocal : asked;

    const std::string from = AddressText(peer) + " port " + std::to_string(AddressPort(peer));
    const PeerOwner who = diagnostics.LookUp(peer, local);
    switch (who.result) {
    case PeerLookup::Found:
        // A found socket settles the matter by its uid alone, wherever the address points.
        if (who.uid == owner)
            return {true, {}, who.result};
        return {false,
                "the connection of uid " + std::to_string(who.uid) + " from " + from +
                    " (not this program's user)",
                who.result};
    case PeerLookup::Orphaned:
        return {false,
                "the connection from " + from +
                    " (its user cannot be found: no process holds its socket any more)",
                who.result};
    // Neither result names an owner, so the addresses decide below.
    case PeerLookup::NotFound:
    case PeerLookup::Failed:
        break;
    }
    // A peer on this computer always has a socket to find; a remote one never has.
    if (IsLoopback(peer) || SameAddress(peer, local))
        return {false,
                "the connection from " + from + " (its user cannot be found: " +
                    (who.result == PeerLookup::NotFound ? std::string("no such socket") : who.error) + ")",
                who.result};
    // The peer is neither on loopback nor at our own address, so a lookup without an owner does
    // not refuse it; the result goes along so the caller can tell this from a confirmed user.
    return {true, {}, who.result};
}

} // namespace pemro::control
