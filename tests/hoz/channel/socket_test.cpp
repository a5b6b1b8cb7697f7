/*
 * Exercises CSocket over loopback as a stream, datagram and framed client and as a server,
 * together with the frame encoder and parser beneath it. Plain sockets opened here play the far
 * side: bytes put into the device's transmit ring come out at the peer socket, and bytes sent by
 * the peer are collected from the receive ring. The device moves data on its own thread, so ring
 * access takes the device's lock and results are awaited with bounded polling. The framed fixtures
 * pass in a manual clock and step it past the pacing interval to let data frames out. The closing
 * tests reach the same sockets through CChannel and Reporter, which first need the socket devices
 * registered.
 */
#include "hoz/channel/socket.h"

#include "hoz/channel/channel.h"
#include "hoz/support/config.h"
#include "hoz/support/report.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/freeports.h"
#include "support/wait.h"

namespace hoz {
namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// A string literal passed here ends at its first NUL, because string_view measures it by length to
// the terminator. Streams that contain zero bytes are therefore written as brace lists.
Bytes ToBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

using testsupport::Eventually;

// Sole owner of a descriptor, with -1 meaning none; 0 counts as a real descriptor. Declaring the
// move operations removes the copies, so two objects cannot end up closing the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    // The source is set to -1 so that its destructor does not close the descriptor that has just
    // moved here.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        // What this object held is closed before the new descriptor is taken. Retry loops such as
        // `second = Connect(port)` rely on that to leave nothing open between attempts.
        Reset();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    int get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // Forgetting the number makes a second Reset, or the destructor after an explicit one, do
        // nothing. Otherwise it could close an unrelated descriptor to which the system has given
        // the same number since.
        fd_ = -1;
    }

private:
    int fd_;
};

// Builds the address in network byte order. Port 0 asks bind to pick a free port, which BoundPort
// then reads back.
sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Asks the kernel which port the socket got, needed after binding to port 0. If the query fails,
// the zeroed address yields port 0.
int BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A plain loopback listener on a port the system picks.
struct Listener {
    Fd fd{::socket(AF_INET, SOCK_STREAM, 0)};
    int port = 0;

    // The checks are EXPECT and not ASSERT because ASSERT returns from the enclosing function,
    // which gtest does not support in a constructor.
    Listener()
    {
        // As a device's listener would: the port is free again as soon as this side closes.
        const int reuse = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        const sockaddr_in address = Loopback(0);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // With a backlog the kernel completes connections before Accept is called. That lets a
        // test construct a connecting client first and call Accept afterwards on the same thread.
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        port = BoundPort(fd.get());
    }
    // Waits at most ten seconds, so a client that does not come fails the test instead of hanging
    // it. A timeout and a failed accept both give an Fd holding -1.
    Fd Accept()
    {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            return Fd();
        }
        return Fd(::accept(fd.get(), nullptr, nullptr));
    }
};

// Connects to 127.0.0.1:port; -1 with errno set when refused.
Fd Connect(int port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(port);
    // The failed socket is closed on return, after connect has set errno. A caller checking errno
    // depends on that close succeeding and on no failing call in between.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fd();
    }
    return fd;
}

// Loops because send may take only part of the bytes. It returns void since ASSERT_GT leaves the
// function on failure; the calling test still goes on. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process.
void SendAll(int fd, const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
}

// Reads exactly count bytes (or fails the read after the time bound).
Bytes ReadExactly(int fd, std::size_t count)
{
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole read, so a slow but steady sender
        // can take longer overall.
        if (::poll(&p, 1, 10000) != 1) {
            break;
        }
        const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // A timeout, an error or a closed peer shows up as a result shorter than count, which callers
    // detect by its size or by comparing contents.
    bytes.resize(got);
    return bytes;
}

// True when nothing arrives for a short while: for "the device must hold this back".
bool Quiet(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // A closed connection also makes the socket readable, so it counts as not quiet, just like
    // arriving data.
    return ::poll(&p, 1, 100) == 0;
}

// Type -1 marks a frame whose three header bytes did not arrive in full; the real types are 0 for
// data and 1 for line state.
struct Frame {
    int type = -1;
    Bytes payload;
};

// An independent reader of the peer side of the framed stream.
Frame ReadFrame(int fd)
{
    const Bytes head = ReadExactly(fd, 3);
    if (head.size() != 3) {
        return {};
    }
    // The length is decoded here without the device's own parser, so a mistake shared by its
    // encoder and parser would still show. Low byte first: 0x2C, 0x01 gives 0x2C + 256 = 300. A
    // payload cut short keeps its type but is smaller than announced.
    return Frame{head[0], ReadExactly(fd, static_cast<std::size_t>(head[1] | (head[2] << 8)))};
}

// The lock keeps the worker away from the ring during the write. Put has to accept every byte; a
// partial write fails the test here, where the cause is plain, and not later as missing data at
// the peer.
void PutTx(CSocket& device, const Bytes& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    ASSERT_EQ(device.Buffer().Tx.Put(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
}

// Used and Take run under one lock, so the amount measured is the amount taken. It does not wait:
// an empty ring gives an empty result.
Bytes TakeRx(CSocket& device, int max = kRingSize)
{
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    Bytes bytes(static_cast<std::size_t>(std::min(max, device.Buffer().Rx.Used())));
    device.Buffer().Rx.Take(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// Looks without taking anything, so a test can wait for the ring to fill up without making room in
// it.
int RxUsed(CSocket& device)
{
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    return device.Buffer().Rx.Used();
}

// The word starts at -1, which matches none of the exact values the tests compare with, so a
// GetSignals that wrote nothing would fail those comparisons.
int Signals(CSocket& device)
{
    int word = -1;
    device.GetSignals(word);
    return word;
}

// Collects bytes arriving at the device until `count` are there.
Bytes ReceiveFromDevice(CSocket& device, std::size_t count)
{
    // The ring is drained on each poll, so count may be larger than the ring can hold. The result
    // can be longer than count, or shorter once the waiting time is over, so callers compare it
    // with what they expect.
    Bytes got;
    Eventually([&] {
        const Bytes more = TakeRx(device);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= count;
    });
    return got;
}

Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Multiplying by 7 alone would repeat every 256 bytes; the i / 251 term shifts later
        // stretches. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1, so a lost or doubled
        // 256-byte block is noticed.
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

std::unique_ptr<CSocket> Client(int kind, int port, platform::Clock& clock = platform::DefaultClock())
{
    return std::make_unique<CSocket>(false, kind, "127.0.0.1", std::to_string(port), "", "",
                                     CSocket::kDefaultListenAddress, clock);
}

std::unique_ptr<CSocket> Server(int kind, platform::Clock& clock = platform::DefaultClock())
{
    // Port "0" lets the system choose, so tests running side by side do not collide; ListenPort
    // tells which one it became.
    return std::make_unique<CSocket>(true, kind, "", "0", "", "", CSocket::kDefaultListenAddress, clock);
}

// ---------------------------------------------------------------------------------------------------------
// Frame codec

TEST(SocketFrameTest, EncodesHeaderLowByteFirst)
{
    // 300 is 0x012C and needs both length bytes, 0x2C then 0x01. A shorter payload could not
    // reveal swapped bytes as a wrong high byte.
    const Bytes big = Pattern(300);
    struct Case {
        unsigned char type;
        Bytes payload;
        Bytes head;
    } cases[] = {
        {kFrameData, ToBytes("AB"), {0x00, 0x02, 0x00}},
        {kFrameLineState, {0x2C}, {0x01, 0x01, 0x00}},
        {kFrameData, big, {0x00, 0x2C, 0x01}},
        {kFrameData, {}, {0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes out;
        EncodeSocketFrame(c.type, c.payload.data(), static_cast<int>(c.payload.size()), out);
        Bytes expected = c.head;
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(out, expected) << "payload of " << c.payload.size();
    }

    // The encoder cuts an oversized payload to 65535 bytes, the most a two-byte length can state.
    // The ten bytes beyond that do not appear in the output.
    const Bytes tooLong = Pattern(kFramePayloadMax + 10);
    Bytes out;
    EncodeSocketFrame(kFrameData, tooLong.data(), static_cast<int>(tooLong.size()), out);
    ASSERT_EQ(out.size(), std::size_t{kFrameHeaderSize + kFramePayloadMax});
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
}

TEST(SocketFrameTest, DecodesDataAndLineStateAndSkipsGarbage)
{
    // `lines` is the expected line word, with -1 standing for a stream that carried no line-state
    // frame with a payload.
    struct Case {
        const char* name;
        Bytes stream;
        std::string data;
        int lines;
    } cases[] = {
        {"one data frame", {0x00, 0x03, 0x00, 'a', 'b', 'c'}, "abc", -1},
        {"garbage before and between",
         {0x07, 0xFF, 0x00, 0x01, 0x00, 'x', 0x42, 0x00, 0x01, 0x00, 'y'},
         "xy",
         -1},
        {"line state", {0x01, 0x01, 0x00, 0x2C, 0x00, 0x01, 0x00, 'z'}, "z", 0x2C},
        {"last line state wins", {0x01, 0x01, 0x00, 0x04, 0x01, 0x01, 0x00, 0x08}, "", 0x08},
        // Only the first byte of a line-state frame counts; the decoder then hunts for the next start, so
        // the rest (not 0 or 1) is skipped.
        {"long line state", {0x01, 0x03, 0x00, 0x10, 0x55, 0x66, 0x00, 0x01, 0x00, 'q'}, "q", 0x10},
        {"empty frames", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 'o', 'k'}, "ok", -1},
        {"length above 255", {}, std::string(300, 'w'), -1},
    };
    // This fills in the "length above 255" entry by its position, as a brace list cannot repeat a
    // byte 300 times. A case inserted before that entry must move the index along.
    cases[6].stream = {0x00, 0x2C, 0x01};
    cases[6].stream.insert(cases[6].stream.end(), 300, 'w');

    for (const Case& c : cases) {
        // Whole and byte by byte must decode alike.
        for (const bool split : {false, true}) {
            SocketFrameParser parser;
            // Decoded data cannot outgrow the stream, since headers, line states and garbage are
            // left out of it; a buffer of the stream's size is enough.
            Bytes out(c.stream.size());
            int lines = -1;
            int produced = 0;
            if (split) {
                for (const unsigned char byte : c.stream) {
                    // Feed writes from the pointer it is given and returns how many bytes it
                    // wrote, so the offset advances by its result. The parser has to remember a
                    // half-read header or payload between calls, which one-byte feeding forces at
                    // every position. `lines` must stay untouched by calls that complete no line
                    // state.
                    produced += parser.Feed(&byte, 1, out.data() + produced, lines);
                }
            } else {
                produced = parser.Feed(c.stream.data(), static_cast<int>(c.stream.size()), out.data(), lines);
            }
            EXPECT_EQ(std::string(out.begin(), out.begin() + produced), c.data)
                << c.name << " split " << split;
            EXPECT_EQ(lines, c.lines) << c.name << " split " << split;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Opening and settings

TEST(SocketTest, ClientOpeningFailuresNameTheReason)
{
    Listener taken; // a port in use, to make a local bind fail
    Listener closed;
    const int closedPort = closed.port;
    // Closing the listener leaves a port number that was valid a moment ago but now refuses
    // connections.
    closed.fd.Reset();

    // In the last case the target is `taken` itself, which does listen. A connection would be
    // possible, so the bind error shows that the local address is claimed before connecting.
    struct Case {
        const char* name;
        std::string host, port, bindName, bindPort;
        const char* error;
    } cases[] = {
        {"nobody listens", "127.0.0.1", std::to_string(closedPort), "", "", " - Can not connect"},
        {"not an address", "127.0.0.x", "80", "", "", " - Can not connect"},
        {"local port in use", "127.0.0.1", std::to_string(taken.port), "127.0.0.1",
         std::to_string(taken.port), " - Can not bind socket"},
    };
    for (const Case& c : cases) {
        CSocket device(false, CSocket::kSocketStream, c.host, c.port, c.bindName, c.bindPort);
        EXPECT_FALSE(device.Inited()) << c.name;
        EXPECT_EQ(device.LastError(), c.error) << c.name;
        EXPECT_EQ(device.TypeCode(), kDeviceSocket);
    }
}

TEST(SocketTest, SettingsFollowTheDeviceRules)
{
    Listener peer;
    auto device = Client(CSocket::kSocketFramed, peer.port);
    ASSERT_TRUE(device->Inited()) << device->LastError();

    // The expected sizes are a hundredth of the speed: 115200 gives 1152 and 9600 gives 96. For
    // 100000000 that would be 1000000, so the limit of 65535 applies.
    EXPECT_EQ(device->FrameDataMax(), 1152); // the initial 115200
    EXPECT_EQ(device->SetSpeed("9600"), 0);
    EXPECT_EQ(device->FrameDataMax(), 96);
    EXPECT_EQ(device->SetSpeed("100000000"), 0);
    EXPECT_EQ(device->FrameDataMax(), kFramePayloadMax); // a frame's length field holds no more
    EXPECT_EQ(device->SetFormat("E72"), 0);

    // "X" is refused with -1, yet FlowMode reports 'X' afterwards: the letter is recorded even
    // when the result is a refusal.
    for (const auto& [flow, result] : {std::pair{"N", 0}, {"S", 0}, {"H", 0}, {"X", -1}}) {
        EXPECT_EQ(device->SetFlow(flow), result) << flow;
        EXPECT_EQ(device->FlowMode(), flow[0]);
    }
    EXPECT_EQ(device->WaitTxEmpty(1000), 0);

    // A client drives only RTS and DTR.
    EXPECT_EQ(device->ClearSignals(kSignalAll), 0);
    // Connecting already raises lines by itself. Without the clearing before it, the check that
    // follows would pass even if SetSignals did nothing.
    EXPECT_EQ(device->SetSignals(kSignalAll), 0);
    EXPECT_EQ(Signals(*device) & (kSignalRts | kSignalDtr), kSignalRts | kSignalDtr);
    EXPECT_EQ(device->ClearSignals(kSignalRts), 0);
    EXPECT_EQ(Signals(*device) & kSignalRts, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Stream and datagram clients

TEST(SocketTest, TcpClientCarriesBytesBothWays)
{
    Listener peer;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        CSocket device(false, CSocket::kSocketStream, host, std::to_string(peer.port), "", "");
        ASSERT_TRUE(device.Inited()) << host << device.LastError();
        Fd link = peer.Accept();
        ASSERT_GE(link.get(), 0);
        EXPECT_FALSE(device.IsInited()); // only a server reports a connection
        EXPECT_EQ(Signals(device), kSignalDtr);

        SendAll(link.get(), ToBytes("hello"));
        // The event tells that something arrived, not that all of it did, so the five bytes are
        // then collected until complete.
        EXPECT_TRUE(device.Buffer().RxEvent.WaitFor(10s));
        EXPECT_EQ(ReceiveFromDevice(device, 5), ToBytes("hello"));

        // Across the end of the transmit ring, in two pieces.
        {
            std::lock_guard<std::recursive_mutex> guard(device.Lock());
            // Equal indices mean an empty ring, so moving both keeps it empty. With three places
            // left before the end, "wor" goes there and "ld!" continues at the start. The lock is
            // needed because the worker reads the same indices.
            device.Buffer().Tx.Write = device.Buffer().Tx.Read = kRingSize - 3;
        }
        PutTx(device, ToBytes("world!"));
        EXPECT_EQ(ReadExactly(link.get(), 6), ToBytes("world!"));
    }
}

TEST(SocketTest, ClientBindsToTheGivenLocalAddress)
{
    Listener peer;
    Listener spare; // learn a free port, then give it up for the device to take
    const int localPort = spare.port;
    spare.fd.Reset();

    CSocket device(false, CSocket::kSocketStream, "127.0.0.1", std::to_string(peer.port), "127.0.0.1",
                   std::to_string(localPort));
    ASSERT_TRUE(device.Inited()) << device.LastError();
    Fd link = peer.Accept();
    sockaddr_in remote{};
    socklen_t size = sizeof remote;
    ASSERT_EQ(::getpeername(link.get(), reinterpret_cast<sockaddr*>(&remote), &size), 0);
    // The listener sees the device's local port as the remote port of the accepted link, which
    // shows the requested bind took effect.
    EXPECT_EQ(ntohs(remote.sin_port), localPort);
}

TEST(SocketTest, UdpClientExchangesDatagrams)
{
    Fd peer(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in address = Loopback(0);
    ASSERT_EQ(::bind(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int port = BoundPort(peer.get());

    auto device = Client(CSocket::kSocketDatagram, port);
    ASSERT_TRUE(device->Inited()) << device->LastError();

    PutTx(*device, ToBytes("ping"));
    // The buffer is larger than a UDP datagram can be. recv discards whatever does not fit, so a
    // small buffer would hide a datagram above kDatagramMax from the size check below.
    Bytes datagram(kRingSize);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    pollfd p{peer.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // The client's own port is chosen by the system, so the peer learns it from the first
    // datagram. That is why the client has to speak first and the reply goes to `from`.
    ssize_t n = ::recvfrom(peer.get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &size);
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + n), ToBytes("ping"));

    const Bytes reply = ToBytes("pong");
    ASSERT_EQ(
        ::sendto(peer.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), size),
        4);
    EXPECT_EQ(ReceiveFromDevice(*device, 4), reply);

    // A run longer than one UDP datagram can carry goes out in pieces instead of sticking in the ring.
    const Bytes big = Pattern(100000);
    PutTx(*device, big);
    Bytes got;
    // Each recv returns one datagram. The loop stops when all 100000 bytes are in or after ten
    // seconds of silence, and the comparison then requires the pieces complete and in order.
    while (got.size() < big.size() && ::poll(&p, 1, 10000) == 1) {
        n = ::recv(peer.get(), datagram.data(), datagram.size(), 0);
        ASSERT_GT(n, 0);
        EXPECT_LE(n, CSocket::kDatagramMax);
        got.insert(got.end(), datagram.begin(), datagram.begin() + n);
    }
    EXPECT_EQ(got, big);
}

// ---------------------------------------------------------------------------------------------------------
// Server mode

TEST(SocketTest, ListenAddressIsLoopbackUnlessNamed)
{
    // An unusable address must fail to open instead of falling back to loopback or to all
    // interfaces, and it then leaves ListenAddress empty.
    struct Case {
        std::string listen;
        bool opens;
        std::string bound;
    } cases[] = {
        {CSocket::kDefaultListenAddress, true, "127.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"not an address", false, ""},
    };
    for (const Case& c : cases) {
        CSocket device(true, CSocket::kSocketStream, "", "0", "", "", c.listen);
        EXPECT_EQ(device.Inited(), c.opens) << c.listen;
        EXPECT_EQ(device.ListenAddress(), c.bound) << c.listen;
    }
    // What the channel gets without naming an address.
    CSocket device(true, CSocket::kSocketStream, "", "0", "", "");
    EXPECT_EQ(device.ListenAddress(), "127.0.0.1");
}

TEST(SocketTest, ServerTakesOneClientAtATimeAndListensAgain)
{
    auto server = Server(CSocket::kSocketStream);
    ASSERT_TRUE(server->Inited());
    const int port = server->ListenPort();
    ASSERT_GT(port, 0);
    // Inited and IsInited differ: the first is true as soon as the server listens, the second when
    // a client is connected.
    EXPECT_FALSE(server->IsInited());

    Fd first = Connect(port);
    ASSERT_GE(first.get(), 0);
    ASSERT_TRUE(Eventually([&] { return server->IsInited(); }));
    EXPECT_EQ(Signals(*server), kSignalDsr);

    // The listener is gone while a client is served.
    Fd second = Connect(port);
    EXPECT_LT(second.get(), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    SendAll(first.get(), ToBytes("AT\r"));
    EXPECT_EQ(ReceiveFromDevice(*server, 3), ToBytes("AT\r"));
    PutTx(*server, ToBytes("\r\nOK\r\n"));
    EXPECT_EQ(ReadExactly(first.get(), 6), ToBytes("\r\nOK\r\n"));

    first.Reset();
    ASSERT_TRUE(Eventually([&] { return !server->IsInited(); }));
    EXPECT_EQ(Signals(*server), 0);
    // The listener reappears at some point after the old connection is noticed as gone, so
    // connecting is retried until it is accepted on the same port.
    ASSERT_TRUE(Eventually([&] {
        second = Connect(port);
        return second.get() >= 0;
    }));
    // The kernel can complete a connection before the server has called accept, so a successful
    // Connect alone does not prove that the client is being served.
    ASSERT_TRUE(Eventually([&] { return server->IsInited(); }));
    PutTx(*server, ToBytes("again"));
    EXPECT_EQ(ReadExactly(second.get(), 5), ToBytes("again"));
}

// ---------------------------------------------------------------------------------------------------------
// Peers that close, reset or flood

TEST(SocketTest, ClientWhosePeerClosedStaysClosed)
{
    auto peer = std::make_unique<Listener>();
    const int port = peer->port;
    auto device = Client(CSocket::kSocketStream, port);
    ASSERT_TRUE(device->Inited());
    Fd link = peer->Accept();
    // The test's own listener has to go as well. Left open, it would accept the stranger below,
    // and the expected refusal would say nothing about the device.
    peer.reset();
    link.Reset();

    ASSERT_TRUE(Eventually([&] { return Signals(*device) == 0; }));
    // No listener took the peer's port: a client never accepts connections it did not ask for.
    Fd stranger = Connect(port);
    EXPECT_LT(stranger.get(), 0);
    EXPECT_FALSE(device->IsInited());
    PutTx(*device, ToBytes("lost")); // nowhere to go, and no harm done
}

// With lingering on and a time of zero, close sends a TCP reset instead of the normal end of
// stream. The other side's recv then reports an error and not a plain end.
void ResetConnection(Fd& fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.Reset();
}

TEST(SocketTest, ResetConnectionIsRecordedForTheChannel)
{
    // A client ends its worker; a server goes back to listening. Both leave the reason behind.
    for (const bool serverMode : {false, true}) {
        Listener peer;
        std::unique_ptr<CSocket> device;
        Fd link;
        if (serverMode) {
            device = Server(CSocket::kSocketStream);
            link = Connect(device->ListenPort());
            // Without this wait the reset could hit a connection still in the backlog, before the
            // server has a client whose loss it can record.
            ASSERT_TRUE(Eventually([&] { return device->IsInited(); }));
        } else {
            device = Client(CSocket::kSocketStream, peer.port);
            link = peer.Accept();
        }
        ASSERT_TRUE(device->Inited());
        ResetConnection(link);

        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::recursive_mutex> guard(device->Lock());
            return device->Buffer().ThreadErrorCode != 0;
        })) << "server "
            << serverMode;
        {
            std::lock_guard<std::recursive_mutex> guard(device->Lock());
            EXPECT_EQ(device->Buffer().ThreadErrorCode, kThreadErrorIo);
            EXPECT_EQ(device->Buffer().ThreadErrorFile, "hoz/socket");
        }
        EXPECT_EQ(device->LastError(), " - Connection reset by peer");
        EXPECT_EQ(Signals(*device), 0);
        if (serverMode) {
            Fd next;
            ASSERT_TRUE(Eventually([&] {
                next = Connect(device->ListenPort());
                return next.get() >= 0;
            }));
        }
    }
}

TEST(SocketTest, FloodFillsTheRingWithoutLoss)
{
    Listener peer;
    auto device = Client(CSocket::kSocketStream, peer.port);
    ASSERT_TRUE(device->Inited());
    Fd link = peer.Accept();

    const Bytes flood = Pattern(kRingSize + kRingSize / 2);
    // Sending needs its own thread: once the receive ring and the socket buffers are full, send
    // blocks until this thread drains the ring below.
    std::thread sender([&] { SendAll(link.get(), flood); });

    // A full ring holds kRingMask bytes. The device must stop reading there and leave the
    // remaining bytes in the connection, where TCP holds the sender back, so none are dropped.
    ASSERT_TRUE(Eventually([&] { return RxUsed(*device) == kRingMask; }));
    Bytes got = TakeRx(*device);
    ASSERT_EQ(got.size(), std::size_t{kRingMask});
    EXPECT_TRUE(std::equal(got.begin(), got.end(), flood.begin()));

    const Bytes rest = ReceiveFromDevice(*device, flood.size() - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    sender.join();
    EXPECT_EQ(got, flood);
}

// ---------------------------------------------------------------------------------------------------------
// Framed kind

// A framed client against a plain peer that speaks the frames itself.
class FramedClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The connection completes in the listener's backlog while the device is constructed,
        // which is why Accept can follow afterwards.
        device = Client(CSocket::kSocketFramed, peer.port, clock);
        ASSERT_TRUE(device->Inited()) << device->LastError();
        link = peer.Accept();
        ASSERT_GE(link.get(), 0);
        // DTR from the connection, RTS from receive-side flow control ('H' is the initial flow).
        const Frame first = ReadFrame(link.get());
        ASSERT_EQ(first.type, kFrameLineState);
        EXPECT_EQ(first.payload, Bytes{kSignalRts | kSignalDtr});
    }
    void Send(const Bytes& bytes) { SendAll(link.get(), bytes); }
    // The next data frame after one pacing interval; line-state frames on the way are passed over (the
    // device answers every change of its line word, the peer's own lines included).
    Frame NextDataFrame()
    {
        // A single step past the interval makes one more data frame due, so a test calls this once
        // for every frame it expects.
        clock.Advance(std::chrono::milliseconds(CSocket::kFramePaceMs + 1));
        for (;;) {
            Frame frame = ReadFrame(link.get());
            if (frame.type != kFrameLineState) {
                return frame;
            }
        }
    }

    // The device receives this clock by reference, so the clock is declared first: members are
    // destroyed in reverse order and it outlives the device.
    platform::ManualClock clock;
    Listener peer;
    std::unique_ptr<CSocket> device;
    Fd link;
};

TEST_F(FramedClientTest, TakesDataAndServerLinesAndSkipsGarbage)
{
    // In order: 0x55 and 0xAA are skipped, a data frame of three bytes follows, 0x09 is skipped, a
    // line state carries 0x2C, and 0x77 is skipped.
    Send({0x55, 0xAA, 0x00, 0x03, 0x00, 'a', 'b', 'c', 0x09, 0x01, 0x01, 0x00, 0x2C, 0x77});
    EXPECT_EQ(ReceiveFromDevice(*device, 3), ToBytes("abc"));
    // CTS, DSR and RI from the server; the client's own RTS and DTR stay.
    ASSERT_TRUE(Eventually([&] { return Signals(*device) == (0x2C | kSignalRts | kSignalDtr); }));

    // A whole stream of random garbage neither crashes nor swells anything; the device keeps working.
    Bytes garbage = Pattern(300000);
    for (auto& byte : garbage) {
        // Setting bit 1 turns 0x00 into 0x02 and 0x01 into 0x03, so no byte can begin a frame. The
        // parser is then still looking for a start when the real frame arrives; a chance header
        // would have swallowed it as payload.
        byte = static_cast<unsigned char>(byte | 0x02); // never a frame start
    }
    Send(garbage);
    Send({0x00, 0x02, 0x00, 'o', 'k'});
    EXPECT_EQ(ReceiveFromDevice(*device, 2), ToBytes("ok"));
}

TEST_F(FramedClientTest, PacesDataAtTheSpeedAndWaitsForClearToSend)
{
    ASSERT_EQ(device->SetSpeed("9600"), 0);
    const Bytes data = Pattern(200);
    PutTx(*device, data);
    // The interval is allowed to pass first, so pacing cannot explain the silence; the missing CTS
    // is the remaining reason to hold data back.
    clock.Advance(std::chrono::milliseconds(CSocket::kFramePaceMs + 1));
    EXPECT_TRUE(Quiet(link.get())) << "data went out before the server raised CTS";

    Send({0x01, 0x01, 0x00, kSignalCts});
    Bytes got;
    // At 9600 a frame carries 96 bytes, so 200 bytes leave as 96 + 96 + 8.
    for (const std::size_t size : {96u, 96u, 8u}) {
        const Frame frame = NextDataFrame();
        EXPECT_EQ(frame.type, kFrameData);
        EXPECT_EQ(frame.payload.size(), size);
        got.insert(got.end(), frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(got, data);

    // Lines the channel changes go to the peer as they are.
    ASSERT_EQ(device->ClearSignals(kSignalDtr), 0);
    const Frame lines = ReadFrame(link.get());
    EXPECT_EQ(lines.type, kFrameLineState);
    // CTS came from the peer and is sent back too: the frame carries the whole line word, not just
    // the lines the client drives.
    EXPECT_EQ(lines.payload, Bytes{kSignalRts | kSignalCts});
}

TEST_F(FramedClientTest, FullReceiveRingDropsReadyToSend)
{
    const Bytes chunk = Pattern(kFramePayloadMax);
    Bytes frame;
    EncodeSocketFrame(kFrameData, chunk.data(), static_cast<int>(chunk.size()), frame);
    std::thread sender([&] {
        for (int i = 0; i < 13; ++i) { // 851,955 bytes: above the high-water mark
            SendAll(link.get(), frame);
        }
    });
    const Frame stop = ReadFrame(link.get());
    EXPECT_EQ(stop.type, kFrameLineState);
    EXPECT_EQ(stop.payload, Bytes{kSignalDtr});
    sender.join();
    // Dropping RTS asks the peer to pause but refuses nothing. What is already on its way must
    // still fit, so all 13 payloads have to arrive.
    ASSERT_TRUE(Eventually([&] { return RxUsed(*device) == 13 * kFramePayloadMax; }));

    // Once the channel reads the ring down, the client is ready again.
    const Bytes got = TakeRx(*device);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + kFramePayloadMax, chunk.begin()));
    // The peer has sent nothing since, so it is the emptied ring alone that raises RTS again.
    const Frame go = ReadFrame(link.get());
    EXPECT_EQ(go.payload, Bytes{kSignalRts | kSignalDtr});
}

TEST(SocketFramedServerTest, AcceptsAndTalksToAFramedClient)
{
    platform::ManualClock clock;
    auto server = Server(CSocket::kSocketFramed, clock);
    ASSERT_TRUE(server->Inited());
    auto client = Client(CSocket::kSocketFramed, server->ListenPort(), clock);
    ASSERT_TRUE(client->Inited());
    ASSERT_TRUE(Eventually([&] { return server->IsInited(); }));
    // A hundredth of 6553500 is 65535, the largest payload, so the 150000 bytes need three frames:
    // 65535 + 65535 + 18930.
    ASSERT_EQ(server->SetSpeed("6553500"), 0);
    ASSERT_EQ(client->SetSpeed("6553500"), 0);

    // Each side sees the other's lines: the client gets DSR and CTS, the server RTS and DTR.
    ASSERT_TRUE(Eventually([&] { return (Signals(*client) & kSignalDsr) != 0; }));
    ASSERT_TRUE(Eventually([&] { return (Signals(*server) & (kSignalRts | kSignalDtr)) == 3; }));
    EXPECT_EQ(Signals(*client), kSignalRts | kSignalDtr | kSignalCts | kSignalDsr);

    const Bytes down = Pattern(150000);
    const Bytes up = ToBytes("AT+CGMR\r");
    PutTx(*server, down);
    PutTx(*client, up);
    Bytes atClient;
    Bytes atServer;
    ASSERT_TRUE(Eventually([&] {
        // Both devices share this clock, so each poll makes another frame due in both directions.
        // Draining both rings in the same pass keeps them from filling up.
        clock.Advance(std::chrono::milliseconds(CSocket::kFramePaceMs + 1));
        const Bytes a = TakeRx(*client);
        const Bytes b = TakeRx(*server);
        atClient.insert(atClient.end(), a.begin(), a.end());
        atServer.insert(atServer.end(), b.begin(), b.end());
        return atClient.size() >= down.size() && atServer.size() >= up.size();
    }));
    EXPECT_EQ(atClient, down);
    EXPECT_EQ(atServer, up);
}

// ---------------------------------------------------------------------------------------------------------
// Through the channel and the Reporter

TEST(SocketChannelTest, ChannelBuildsSocketsForItsTypes)
{
    // Registration comes before a channel is built, because the channel gets its socket devices
    // from it.
    RegisterSocketDevices();
    Listener peer;
    const int localPort = testsupport::FreePort();
    Config config;
    config.ChnlType = 2;
    config.ChnlHost = "127.0.0.1";
    config.ChnlPort = std::to_string(peer.port);
    // These settings supply the channel socket's local address; the peer below sees the connection
    // come from MonitorClientPort.
    config.MonitorUseClient = true;
    config.MonitorClientName = "127.0.0.1";
    config.MonitorClientPort = std::to_string(localPort);
    {
        CChannel channel(config);
        ASSERT_TRUE(channel.IsOpen()) << channel.GetDeviceName();
        Fd link = peer.Accept();
        sockaddr_in remote{};
        socklen_t size = sizeof remote;
        ASSERT_EQ(::getpeername(link.get(), reinterpret_cast<sockaddr*>(&remote), &size), 0);
        EXPECT_EQ(ntohs(remote.sin_port), localPort);
        EXPECT_EQ(channel.Tx("AT\r", 3, false), 3);
        EXPECT_EQ(ReadExactly(link.get(), 3), ToBytes("AT\r"));
    }

    // A server channel listens on loopback and serves the first client.
    config.MonitorUseClient = false;
    config.ChnlServerMode = true;
    config.ChnlPort = std::to_string(testsupport::FreePort());
    {
        CChannel channel(config);
        ASSERT_TRUE(channel.IsOpen()) << channel.GetDeviceName();
        // A server channel is open as soon as it listens, while its device counts as inited once a
        // client has connected.
        EXPECT_FALSE(channel.IsDeviceInited());
        Fd link;
        ASSERT_TRUE(Eventually([&] {
            link = Connect(std::stoi(config.ChnlPort));
            return link.get() >= 0;
        }));
        ASSERT_TRUE(Eventually([&] { return channel.IsDeviceInited(); }));
        SendAll(link.get(), ToBytes("\r\nOK\r\n"));
        EXPECT_GE(channel.WaitFor("OK", 10000), 0);
    }

    // The other kinds come from the same registration; a framed client opens too.
    for (const int type : {3, 4}) {
        config.ChnlType = type;
        config.ChnlServerMode = false;
        config.ChnlPort = std::to_string(peer.port);
        CChannel channel(config);
        EXPECT_TRUE(channel.IsOpen()) << type << channel.GetDeviceName();
        // Type 4 is expected to leave a connection to take. Accept with none waiting would sit out
        // its ten seconds, so type 3 skips it.
        Fd link = type == 4 ? peer.Accept() : Fd();
    }
}

TEST(SocketChannelTest, ReporterMonitorSendsReportLines)
{
    RegisterSocketDevices();
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    Reporter reporter("", 0);
    reporter.SetConsole(console);

    Listener closed;
    const std::string closedPort = std::to_string(closed.port);
    closed.fd.Reset();
    // The result reads as a failure flag: true means the monitor could not be connected, false
    // that it could.
    EXPECT_TRUE(reporter.ConnectMonitor("127.0.0.1", closedPort, "", ""));
    EXPECT_FALSE(reporter.HasMonitor());

    Listener peer;
    ASSERT_FALSE(reporter.ConnectMonitor("127.0.0.1", std::to_string(peer.port), "", ""));
    EXPECT_TRUE(reporter.HasMonitor());
    Fd link = peer.Accept();
    reporter.WriteReportLine("MODEM", "INFO", "hello");
    // The source name is padded with blanks to a column and the line ends in CR LF; the read
    // length is taken from this string, so the two stay in step.
    const std::string expected = "MODEM            INFO hello\r\n";
    const Bytes got = ReadExactly(link.get(), expected.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    std::fclose(console);
}

} // namespace
} // namespace hoz
