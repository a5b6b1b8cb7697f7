// The owner of a TCP connection's other end, looked up in the kernel's socket diagnostics, on real
// loopback connections: this user's client, another user's, one whose process has closed it, one that does
// not exist, over IPv4, IPv6 and IPv4 mapped into IPv6.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "pemro/control/peeruser.h"
#include "support/controlclient.h"
#include "support/wait.h"

namespace {

using pemro::control::AddressPort;
using pemro::control::AddressText;
using pemro::control::CheckTcpPeer;
using pemro::control::IsLoopback;
using pemro::control::LookUpPeerOwner;
using pemro::control::PeerLookup;
using pemro::control::PeerOwner;
using testsupport::ClientSocket;

// The text must be a numeric address; inet_pton looks no names up and returns 1 only when it could
// read it. The port is given in host order and stored in network order.
sockaddr_storage V4(const char* text, std::uint16_t port)
{
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
    return address;
}

sockaddr_storage V6(const char* text, std::uint16_t port)
{
    sockaddr_storage address{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    return address;
}

// A listening socket of `family` on `address` and a system-chosen port.
struct Listener {
    ClientSocket socket;
    sockaddr_storage bound{};
    socklen_t size = 0;

    // A failed bind or listen closes the socket instead of failing the test, and the caller
    // decides by IsOpen(): a machine without IPv6 is passed over this way. Port 0 in `address`
    // lets the kernel choose one, which getsockname then writes into `bound`.
    Listener(int family, const sockaddr_storage& address)
        : socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            ::listen(socket.Fd(), 8) != 0)
            socket.Close();
        // Filled with the request first, so that `bound` still holds an address when the socket
        // was closed and getsockname fails.
        bound = address;
        socklen_t length = sizeof bound;
        ::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&bound), &length);
    }
};

// One connection to the listener: the client's socket and the accepted one.
struct Connection {
    ClientSocket client;
    ClientSocket served;
};

// Works on one thread because the kernel completes the handshake from the listener's queue:
// connect returns before anything has accepted. accept4 takes the oldest waiting connection, so
// each call has to collect its own client before the next one connects, or the pairs would be
// mixed up.
std::optional<Connection> Connect(const Listener& listener, int clientFamily, const sockaddr_storage& to)
{
    Connection connection{ClientSocket(::socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0)), {}};
    const socklen_t size = clientFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::connect(connection.client.Fd(), reinterpret_cast<const sockaddr*>(&to), size) != 0)
        return std::nullopt;
    connection.served = ClientSocket(::accept4(listener.socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.served.IsOpen())
        return std::nullopt;
    return connection;
}

// The accepted socket's two addresses, as a server sees them.
PeerOwner OwnerOf(const ClientSocket& served)
{
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerSize = sizeof peer;
    socklen_t localSize = sizeof local;
    EXPECT_EQ(::getpeername(served.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerSize), 0);
    EXPECT_EQ(::getsockname(served.Fd(), reinterpret_cast<sockaddr*>(&local), &localSize), 0);
    // The client's end is the socket bound to `peer` and connected to `local`, the mirror image of
    // the accepted one, so swapping the arguments would describe the served socket instead.
    return LookUpPeerOwner(peer, local);
}

TEST(PeerOwner, ThisUsersClientIsFoundOnEveryLoopbackForm)
{
    struct Case {
        const char* name;
        int listenFamily;
        sockaddr_storage listenOn;
        int clientFamily;
        const char* connectTo;
    };
    const Case cases[] = {
        {"IPv4", AF_INET, V4("127.0.0.1", 0), AF_INET, "127.0.0.1"},
        {"another IPv4 loopback address", AF_INET, V4("0.0.0.0", 0), AF_INET, "127.0.0.2"},
        {"IPv6", AF_INET6, V6("::1", 0), AF_INET6, "::1"},
        {"IPv4 into a dual-stack listener", AF_INET6, V6("::", 0), AF_INET, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listener listener(c.listenFamily, c.listenOn);
        if (!listener.socket.IsOpen()) {
            // No IPv6 on this machine.
            EXPECT_EQ(c.listenFamily, AF_INET6);
            continue;
        }
        const std::uint16_t port = AddressPort(listener.bound);
        const sockaddr_storage to = c.clientFamily == AF_INET ? V4(c.connectTo, port) : V6(c.connectTo, port);
        const std::optional<Connection> connection = Connect(listener, c.clientFamily, to);
        ASSERT_TRUE(connection);
        const PeerOwner owner = OwnerOf(connection->served);
        EXPECT_EQ(owner.result, PeerLookup::Found) << owner.error;
        EXPECT_EQ(owner.uid, ::geteuid());
        EXPECT_TRUE(CheckTcpPeer(connection->served.Fd(), ::geteuid()).serve);
        // Somebody else's server would refuse it.
        const auto other = CheckTcpPeer(connection->served.Fd(), ::geteuid() + 1);
        EXPECT_FALSE(other.serve);
        EXPECT_TRUE(
            other.refusal.starts_with("the connection of uid " + std::to_string(::geteuid()) + " from "))
            << other.refusal;
    }
}

TEST(PeerOwner, AnotherUsersClientIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const Listener listener(AF_INET, V4("127.0.0.1", 0));
    ASSERT_TRUE(listener.socket.IsOpen());
    const int port = AddressPort(listener.bound);
    // The child connects as user 65534 and waits until the server has looked at it and closed.
    std::optional<pemro::control::PeerCheck> check;
    // Accepting and checking run on their own thread because the main one waits for the child. The
    // check comes while the client still holds its socket; the accepted socket closes at the end
    // of the lambda, which is what lets the client go on.
    std::thread server([&] {
        const ClientSocket served(::accept4(listener.socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        check = CheckTcpPeer(served.Fd(), 0);
    });
    EXPECT_STREQ(
        testsupport::ForeignName(testsupport::AsAnotherUser([&] { return testsupport::TryTcp(port, "x"); })),
        testsupport::ForeignName(testsupport::Foreign::NoReply));
    // The thread writes `check` without a lock, so it may be read only after the join.
    server.join();
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->serve);
    EXPECT_TRUE(check->refusal.starts_with("the connection of uid 65534 from 127.0.0.1 port "))
        << check->refusal;
    EXPECT_TRUE(check->refusal.ends_with(" (not this program's user)")) << check->refusal;
}

// A client whose process closed its socket leaves it finishing the connection without an owner: the
// kernel then names root, which must not pass for anybody.
TEST(PeerOwner, AClosedClientHasNoOwner)
{
    const Listener listener(AF_INET, V4("127.0.0.1", 0));
    ASSERT_TRUE(listener.socket.IsOpen());
    std::optional<Connection> connection =
        Connect(listener, AF_INET, V4("127.0.0.1", AddressPort(listener.bound)));
    ASSERT_TRUE(connection);
    // The accepted side stays open, so the connection is only half closed and the kernel keeps the
    // client's end, with no process behind it.
    connection->client.Close();
    const PeerOwner owner = OwnerOf(connection->served);
    EXPECT_EQ(owner.result, PeerLookup::Orphaned);
    // Uid 0 is tried besides the user's own, because root is what the kernel reports for an
    // ownerless socket: comparing uids alone would let a server running as root accept it.
    for (const uid_t server : {::geteuid(), uid_t{0}}) {
        const auto check = CheckTcpPeer(connection->served.Fd(), server);
        EXPECT_FALSE(check.serve);
        EXPECT_TRUE(
            check.refusal.ends_with("(its user cannot be found: no process holds its socket any more)"))
            << check.refusal;
    }
}

TEST(PeerOwner, AnAddressPairNobodyHasIsNotFound)
{
    const Listener listener(AF_INET, V4("127.0.0.1", 0));
    ASSERT_TRUE(listener.socket.IsOpen());
    // The listener itself is no peer of anything, and a made-up peer port belongs to no socket.
    const PeerOwner owner = LookUpPeerOwner(V4("127.0.0.1", 1), listener.bound);
    EXPECT_EQ(owner.result, PeerLookup::NotFound) << owner.error;
    // Addresses of two families cannot be the ends of one socket, so this is a failed lookup and
    // not a search without a match.
    const PeerOwner mixed = LookUpPeerOwner(V4("127.0.0.1", 1), V6("::1", 1));
    EXPECT_EQ(mixed.result, PeerLookup::Failed);
}

// One diagnostics socket asked again and again: each lookup gets its own answer, whatever the one before
// it found, and a connection's own address given beforehand checks as the one asked of it.
TEST(PeerOwner, OneDiagnosticsSocketAnswersEachLookupInTurn)
{
    const Listener listener(AF_INET, V4("127.0.0.1", 0));
    ASSERT_TRUE(listener.socket.IsOpen());
    // The lookups below pass `listener.bound` as the connections' own address, which is right only
    // for a listener on a specific address.
    ASSERT_TRUE(pemro::control::FixesLocalAddress(listener.bound));
    const sockaddr_storage to = V4("127.0.0.1", AddressPort(listener.bound));
    std::optional<Connection> alive = Connect(listener, AF_INET, to);
    std::optional<Connection> closed = Connect(listener, AF_INET, to);
    ASSERT_TRUE(alive && closed);
    closed->client.Close();
    // Still works for the closed client, since the accepted socket stays connected until it is
    // closed itself.
    const auto peerOf = [](const ClientSocket& served) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        EXPECT_EQ(::getpeername(served.Fd(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
        return peer;
    };
    // The order matters: within a round each outcome follows a different one, and the living
    // client is asked for again after a lookup that failed, so an answer left over on the socket
    // would show up as a wrong result.
    const struct {
        const char* name;
        sockaddr_storage peer;
        PeerLookup result;
    } cases[] = {
        {"alive", peerOf(alive->served), PeerLookup::Found},
        {"closed", peerOf(closed->served), PeerLookup::Orphaned},
        {"nobody", V4("127.0.0.1", 1), PeerLookup::NotFound},
        {"another family", V6("::1", 1), PeerLookup::Failed},
        {"alive again", peerOf(alive->served), PeerLookup::Found},
    };
    pemro::control::PeerDiagnostics diagnostics;
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const PeerOwner owner = diagnostics.LookUp(c.peer, listener.bound);
            EXPECT_EQ(owner.result, c.result) << owner.error;
            if (c.result == PeerLookup::Found) {
                EXPECT_EQ(owner.uid, ::geteuid());
            }
        }
    }
    // With a null pointer CheckTcpPeer has to find the connection's own address from the
    // descriptor; both ways must agree.
    for (const sockaddr_storage* local : {&listener.bound, static_cast<const sockaddr_storage*>(nullptr)}) {
        const auto served =
            CheckTcpPeer(alive->served.Fd(), peerOf(alive->served), local, ::geteuid(), diagnostics);
        EXPECT_TRUE(served.serve) << served.refusal;
        const auto other =
            CheckTcpPeer(alive->served.Fd(), peerOf(alive->served), local, ::geteuid() + 1, diagnostics);
        EXPECT_FALSE(other.serve);
        EXPECT_TRUE(other.refusal.ends_with(" (not this program's user)")) << other.refusal;
    }
}

// Only a wildcard listener accepts connections on addresses other than its own.
TEST(PeerOwner, ASpecificListeningAddressIsEveryConnectionsOwn)
{
    const struct {
        sockaddr_storage bound;
        bool fixed;
    } cases[] = {
        {V4("127.0.0.1", 5000), true}, {V4("0.0.0.0", 5000), false},         {V6("::1", 5000), true},
        {V6("::", 5000), false},       {V6("::ffff:127.0.0.1", 5000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AddressText(c.bound));
        EXPECT_EQ(pemro::control::FixesLocalAddress(c.bound), c.fixed);
    }
    EXPECT_FALSE(pemro::control::FixesLocalAddress(sockaddr_storage{}));
}

TEST(PeerOwner, AddressesAsTheLogShowsThem)
{
    const struct {
        sockaddr_storage address;
        bool loopback;
        std::string text;
    } cases[] = {
        {V4("127.0.0.1", 5000), true, "127.0.0.1"},
        {V4("127.255.0.9", 5000), true, "127.255.0.9"},
        {V4("192.0.2.1", 5000), false, "192.0.2.1"},
        {V4("0.0.0.0", 5000), false, "0.0.0.0"},
        {V6("::1", 5000), true, "::1"},
        {V6("::ffff:127.0.0.3", 5000), true, "::ffff:127.0.0.3"},
        {V6("::ffff:192.0.2.1", 5000), false, "::ffff:192.0.2.1"},
        {V6("2001:db8::1", 5000), false, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsLoopback(c.address), c.loopback);
        EXPECT_EQ(AddressText(c.address), c.text);
        EXPECT_EQ(AddressPort(c.address), 5000);
    }
    // A zeroed structure has the family AF_UNSPEC: no loopback, and an empty text instead of an
    // error.
    EXPECT_FALSE(IsLoopback(sockaddr_storage{}));
    EXPECT_EQ(AddressText(sockaddr_storage{}), "");
}

} // namespace
