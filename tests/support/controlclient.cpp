/*
 * Client side of the control protocols, for tests that talk to a server over loopback TCP or a
 * local socket. Each request function connects, sends, reads the reply and closes, and reports
 * trouble as text in ControlReply::error, where empty means success. One deadline is fixed at the
 * start and handed to the helpers, which poll before they send or receive, so slow steps use up
 * the time of later ones. On an error the text may hold the part of the reply that had arrived.
 * FreeServerPort finds a port for the server under test.
 */
#include "support/controlclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it on each way out of a request. A negative value is allowed and
// means nothing to close; a copy would close the same descriptor twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so call it before anything else can change it.
std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Milliseconds left until `until`, for poll.
int Left(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting for ever. Less than a
    // millisecond left becomes 0, a mere look.
    return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for `events` on fd; false when the time ran out.
bool Ready(int fd, short events, Clock::time_point until)
{
    pollfd p{fd, events, 0};
    for (;;) {
        // The time left is worked out anew in each round, so signals cannot stretch the wait. An
        // error or hangup on the socket also counts as ready; the send or recv that follows then
        // reports it.
        const int n = ::poll(&p, 1, Left(until));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

std::string SendAll(int fd, std::string_view bytes, Clock::time_point until)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!Ready(fd, POLLOUT, until))
            return "timed out sending after " + std::to_string(done) + " bytes";
        // MSG_DONTWAIT makes send take what fits now and return, where a blocking send could
        // outlast the deadline. MSG_NOSIGNAL turns a closed peer into an EPIPE error, where
        // SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Errno("send");
    }
    return {};
}

// Reads until `count` more bytes are in `into`; an error text when the stream ended or the time ran out.
std::string ReadExactly(int fd, std::size_t count, std::string& into, Clock::time_point until)
{
    // Counted from what `into` already holds, so a reply can be gathered over several calls.
    const std::size_t want = into.size() + count;
    char buffer[8192];
    while (into.size() < want) {
        if (!Ready(fd, POLLIN, until))
            return "timed out reading";
        // Never asks for more than is still wanted, so bytes of the next part stay in the socket.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - into.size()), 0);
        if (n == 0)
            return "the connection ended";
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Errno("recv");
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
}

// Appends until the peer closes. What came before a timeout or an error stays in `into`.
std::string ReadToEnd(int fd, std::string& into, Clock::time_point until)
{
    char buffer[8192];
    for (;;) {
        if (!Ready(fd, POLLIN, until))
            return "timed out before the end of the stream";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // A server that closes with unread input resets the connection, so a reset counts as
            // the end too.
            if (errno == ECONNRESET)
                return {};
            return Errno("recv");
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connected TCP socket, or -1 with `error` set.
int ConnectTcp(int port, std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno("socket");
        return -1;
    }
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The text is made before close, which may change errno.
        error = Errno(("connect to port " + std::to_string(port)).c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a server could take the port now; the trial socket is closed again on return.
// SO_REUSEADDR keeps old connections in TIME_WAIT from making a free port look taken. If no socket
// could be made, bind fails on -1 and the answer is false.
bool Bindable(int port)
{
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port);
    return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

// The reply is a 4-byte length followed by that many bytes in chunks of up to 4096, each answered
// with "OK".
ControlReply FramedRequest(int port, std::string_view request, std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    ControlReply reply;
    Socket s(ConnectTcp(port, reply.error));
    if (s.fd() < 0)
        return reply;
    if (reply.error = SendAll(s.fd(), request, until); !reply.error.empty())
        return reply;
    std::string prefix;
    if (const std::string e = ReadExactly(s.fd(), 4, prefix, until); !e.empty()) {
        reply.error = "length: " + e + " (" + std::to_string(prefix.size()) + " of 4 bytes)";
        return reply;
    }
    // Most significant byte first: 00 00 10 05 gives 0x1005, which is 4101. The cast keeps bytes
    // from 0x80 up from being extended with sign bits.
    std::size_t length = 0;
    for (const char c : prefix)
        length = (length << 8) | static_cast<unsigned char>(c);
    while (reply.text.size() < length) {
        // A length of 4101 is read as 4096 and then 5 bytes. A length of 0 skips the loop, leaving
        // an empty text, no error and no "OK" sent.
        const std::size_t chunk = std::min<std::size_t>(4096, length - reply.text.size());
        if (const std::string e = ReadExactly(s.fd(), chunk, reply.text, until); !e.empty()) {
            reply.error = "chunk: " + e + " (" + std::to_string(reply.text.size()) + " of " +
                          std::to_string(length) + " bytes)";
            return reply;
        }
        // The last chunk is acknowledged as well.
        if (reply.error = SendAll(s.fd(), "OK", until); !reply.error.empty())
            return reply;
    }
    return reply;
}

// Sends the bytes as they are, even an incomplete frame, then closes only the sending side. The
// server sees the end of input while its answer can still be read; the length prefix, if any,
// stays in the text.
ControlReply FramedRaw(int port, std::string_view bytes, std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    ControlReply reply;
    Socket s(ConnectTcp(port, reply.error));
    if (s.fd() < 0)
        return reply;
    if (reply.error = SendAll(s.fd(), bytes, until); !reply.error.empty())
        return reply;
    ::shutdown(s.fd(), SHUT_WR);
    reply.error = ReadToEnd(s.fd(), reply.text, until);
    return reply;
}

// The request goes out unchanged, so the caller supplies any line ending. The sending side stays
// open, and the reply is complete when the server closes.
ControlReply LineRequest(int port, std::string_view request, std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    ControlReply reply;
    Socket s(ConnectTcp(port, reply.error));
    if (s.fd() < 0)
        return reply;
    if (reply.error = SendAll(s.fd(), request, until); !reply.error.empty())
        return reply;
    reply.error = ReadToEnd(s.fd(), reply.text, until);
    return reply;
}

ControlReply PipeRequest(const std::filesystem::path& socket, std::string_view request,
                         std::chrono::milliseconds within)
{
    const auto until = Clock::now() + within;
    ControlReply reply;
    // A SEQPACKET socket keeps message borders: one send is one request and one recv is one reply.
    Socket s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) {
        reply.error = Errno("socket");
        return reply;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // A path exactly as long as the array is refused too, since the copy below includes the ending
    // NUL.
    if (path.size() >= sizeof address.sun_path) {
        reply.error = "socket path too long: " + path;
        return reply;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        reply.error = Errno(("connect to " + path).c_str());
        return reply;
    }
    // Sent in one call, because a second send would be a second message.
    if (::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        reply.error = Errno("send");
        return reply;
    }
    if (!Ready(s.fd(), POLLIN, until)) {
        reply.error = "timed out waiting for the reply";
        return reply;
    }
    // The message's whole length first, so a long view text is not cut.
    const ssize_t size = ::recv(s.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    // MSG_TRUNC makes recv return the message's real length although the buffer is empty, and
    // MSG_PEEK leaves the message in place for the read below.
    if (size <= 0) {
        reply.error = size == 0 ? "no reply" : Errno("recv");
        return reply;
    }
    reply.text.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::recv(s.fd(), reply.text.data(), reply.text.size(), 0);
    if (n != size) {
        reply.error = Errno("recv");
        // Keeps only the bytes that arrived; a failed read leaves an empty text.
        reply.text.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    return reply;
}

// Returns 0 when 200 random tries find nothing. The port 100 higher must be free as well; the
// highest pick, 32000, makes that 32100, still under 32768.
int FreeServerPort()
{
    // Below the passing ports (32768 on), so no outgoing connection takes one after the check.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int tries = 0; tries < 200; ++tries) {
        const int port = pick(random);
        if (Bindable(port) && Bindable(port + 100))
            return port;
    }
    return 0;
}

} // namespace testsupport
