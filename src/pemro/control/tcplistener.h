#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The listening socket of a TCP server of the control interface. It is opened and bound in one step:
// a port checked as free beforehand could be taken by another program before the bind.
namespace pemro::control {

// An open listening socket; closed with the object.
class TcpListener {
public:
    TcpListener() = default;
    explicit TcpListener(int fd) : fd_(fd) {}
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    [[nodiscard]] int Fd() const { return fd_; }
    // The port it listens on (the one the system chose when 0 was asked); 0 when closed.
    [[nodiscard]] std::uint16_t Port() const;
    void Close();

private:
    int fd_ = -1;
};

struct TcpListenResult {
    TcpListener listener; // open when error is empty
    std::string error;    // what to tell the user
};

// A listening socket on address (IPv4 or IPv6 numeric form; empty for every local interface) and port
// with room for `backlog` waiting connections,
// with SO_REUSEADDR so a port whose last connections are still closing can be used again, and closed
// across exec so started programs do not keep it. A port that another socket listens on gives
// PortInUseText; any other failure the system's own text.
[[nodiscard]] TcpListenResult OpenTcpListener(const std::string& address, std::uint16_t port,
                                              int backlog = SOMAXCONN);

// The address the servers listen on when the setting is empty.
inline constexpr std::string_view kDefaultListenAddress = "127.0.0.1";

// A listening address (the setting's text; empty for the default, "0.0.0.0" for every address) that
// others than this computer can reach: any numeric address but the loopback ones. False for a text that
// is no address at all (nothing listens there).
[[nodiscard]] bool ReachableFromOutside(const std::string& address);

// The port a typed port text names, read from its leading decimal digits; 0 lets the system choose.
// None when it begins with no digit or names more than 65535: no server listens there.
[[nodiscard]] std::optional<int> TypedTcpPort(std::string_view text);
// The line-based server's port beside the framed server's typed port: 100 above it, chosen by the system
// too when the framed one is; none when the framed text names no port. It may lie above every port.
[[nodiscard]] std::optional<int> LineServerPort(std::string_view framedText);

// "Port <port> already in use, please choose another one."
[[nodiscard]] std::string PortInUseText(std::uint16_t port);

} // namespace pemro::control
