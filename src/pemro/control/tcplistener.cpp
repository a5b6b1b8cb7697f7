/*
 * Opens the listening TCP sockets and works out which ports and addresses they use. Port texts are
 * parsed to numbers first; opening then turns a numeric address and port into a socket that is
 * bound and listening, or into an error text for the user. The descriptor has one owner at a time,
 * which closes it when destroyed, so a failure halfway through opening leaves no socket behind.
 */
#include "pemro/control/tcplistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pemro::control {
namespace {

std::string SystemText(std::uint16_t port, int error)
{
    return "Cannot listen on port " + std::to_string(port) + ": " + std::strerror(error);
}

} // namespace

TcpListener::~TcpListener()
{
    Close();
}

// The source is left with -1, so its destructor closes nothing.
TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TcpListener::Close()
{
    // The member becomes -1 before the close, so a second Close, or the destructor after it, does
    // nothing.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::uint16_t TcpListener::Port() const
{
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return 0;
    if (bound.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    return 0;
}

bool ReachableFromOutside(const std::string& address)
{
    // Empty stands for the loopback default here, while OpenTcpListener binds every interface for
    // it.
    if (address.empty() || address.find('\0') != std::string::npos)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) != 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return !IN6_IS_ADDR_LOOPBACK(&v6) && !(IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

std::optional<int> TypedTcpPort(std::string_view text)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + (c - '0');
        // Checked after each digit, so the value never passes 655359 and cannot overflow, however
        // long the text; "5000x" gives 5000.
        if (port > 65535)
            return std::nullopt;
    }
    return port;
}

std::optional<int> LineServerPort(std::string_view framedText)
{
    const std::optional<int> framed = TypedTcpPort(framedText);
    if (!framed)
        return std::nullopt;
    // 5000 gives 5100, but 65500 gives 65600, which would wrap if narrowed to 16 bits unchecked.
    return *framed == 0 ? 0 : *framed + 100;
}

std::string PortInUseText(std::uint16_t port)
{
    return "Port " + std::to_string(port) + " already in use, please choose another one.";
}

TcpListenResult OpenTcpListener(const std::string& address, std::uint16_t port, int backlog)
{
    TcpListenResult result;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* where = nullptr;
    socklen_t size = 0;
    // A text with a NUL inside would be read only up to it: refused rather than taken for a shorter one.
    const bool clean = address.find('\0') == std::string::npos;
    if (clean && (address.empty() || ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1)) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        if (address.empty())
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
        where = reinterpret_cast<const sockaddr*>(&v4);
        size = sizeof v4;
    } else if (clean && ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        where = reinterpret_cast<const sockaddr*>(&v6);
        size = sizeof v6;
    } else {
        result.error = "Not an IP address: " + address.substr(0, address.find('\0'));
        return result;
    }

    TcpListener listener(::socket(where->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.IsOpen()) {
        result.error = SystemText(port, errno);
        return result;
    }
    const int on = 1;
    if (::setsockopt(listener.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.Fd(), where, size) != 0 || ::listen(listener.Fd(), backlog) != 0) {
        // Saved first, since building the text or closing the socket on return may change errno.
        const int error = errno;
        result.error = error == EADDRINUSE ? PortInUseText(port) : SystemText(port, error);
        return result;
    }
    result.listener = std::move(listener);
    return result;
}

} // namespace pemro::control
