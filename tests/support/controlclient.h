#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Clients of the control interface's servers as outside programs are: blocking sockets, every read bounded
// so a server that never answers fails the test instead of hanging it.
namespace testsupport {

class ClientSocket {
public:
    ClientSocket() = default;
    explicit ClientSocket(int fd) : fd_(fd) {}
    ~ClientSocket() { Close(); }
    ClientSocket(ClientSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ClientSocket& operator=(ClientSocket&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    [[nodiscard]] int Fd() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    // Empty bytes are still sent: on a message socket they are an empty message.
    bool Send(std::string_view bytes) const
    {
        do {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 || (n == 0 && !bytes.empty()))
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } while (!bytes.empty());
        return true;
    }
    void EndSending() const { ::shutdown(fd_, SHUT_WR); }

    // Up to `n` bytes, as many as came before the peer ended or `bound` passed.
    std::string Read(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        std::string got;
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0)
                break;
            char buffer[65536];
            const ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Everything up to the peer's end (bounded).
    std::string ReadToEnd(std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        return Read(std::string::npos, bound);
    }
    // True when the peer has ended the stream with nothing more to read (bounded wait).
    bool Ended(std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0)
            return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // Nothing is waiting to be read right now (the peer has sent nothing further yet).
    bool NothingPending() const
    {
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // One whole message (Unix SOCK_SEQPACKET); nullopt when none came (the server closed or stayed
    // silent past `bound`). An empty message and the end of the stream both read as zero bytes: the
    // caller that cares tells them apart by what the server did.
    std::optional<std::string> ReadMessage(std::chrono::milliseconds bound = std::chrono::seconds(10)) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0)
            return std::nullopt;
        const ssize_t size = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size < 0)
            return std::nullopt;
        std::string message(static_cast<std::size_t>(size), '\0');
        const ssize_t r = ::recv(fd_, message.data(), message.size(), 0);
        if (r < 0)
            return std::nullopt;
        message.resize(static_cast<std::size_t>(r));
        return message;
    }

private:
    int fd_ = -1;
};

inline ClientSocket ConnectTcp(int port)
{
    ClientSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        client.Close();
    return client;
}

inline ClientSocket ConnectPipe(const std::filesystem::path& path)
{
    ClientSocket client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    if (::connect(client.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        client.Close();
    return client;
}

// A framed reply as a well-behaved client reads it: the length, then each chunk answered by "OK".
// nullopt when the stream ended before the whole reply.
inline std::optional<std::string> ReadFramedReply(const ClientSocket& client)
{
    const std::string prefix = client.Read(4);
    if (prefix.size() < 4)
        return std::nullopt;
    std::uint32_t length = 0;
    for (const char c : prefix)
        length = (length << 8) | static_cast<unsigned char>(c);
    std::string reply;
    while (reply.size() < length) {
        const std::string chunk = client.Read(std::min<std::size_t>(4096, length - reply.size()));
        if (chunk.empty())
            return std::nullopt;
        reply += chunk;
        if (!client.Send("OK"))
            return std::nullopt;
    }
    return reply;
}

// One request to the framed server and its reply; nullopt when none came.
inline std::optional<std::string> FramedRequest(int port, std::string_view request)
{
    const ClientSocket client = ConnectTcp(port);
    if (!client.IsOpen() || !client.Send(request))
        return std::nullopt;
    return ReadFramedReply(client);
}

// Something accepts connections on the loopback port. Each server listens from a thread of its own, so one
// answering says nothing of the others.
inline bool TcpListening(int port)
{
    return ConnectTcp(port).IsOpen();
}

// One request to the line server: everything it sent before closing.
inline std::optional<std::string> LineRequest(int port, std::string_view request)
{
    const ClientSocket client = ConnectTcp(port);
    if (!client.IsOpen() || !client.Send(request))
        return std::nullopt;
    return client.ReadToEnd();
}

// One pipe message and the reply message.
inline std::optional<std::string> PipeRequest(const std::filesystem::path& path, std::string_view request)
{
    const ClientSocket client = ConnectPipe(path);
    if (!client.IsOpen() || !client.Send(request))
        return std::nullopt;
    return client.ReadMessage();
}

// What a client of another user got, as the exit status of the process that tried.
enum class Foreign { NoReply = 0, Reply = 1, ConnectRefused = 2, SetupFailed = 3 };

inline const char* ForeignName(Foreign outcome)
{
    switch (outcome) {
    case Foreign::NoReply:
        return "no reply";
    case Foreign::Reply:
        return "a reply";
    case Foreign::ConnectRefused:
        return "connect refused";
    case Foreign::SetupFailed:
        return "could not become the other user";
    }
    return "?";
}

// Runs `attempt` in a child process that has become uid and gid 65534 without groups (the caller must be
// root); the outcome comes back as the child's exit status. The tests' processes have threads, so the
// attempt makes system calls only: every byte it needs is prepared before.
inline Foreign AsAnotherUser(const std::function<Foreign()>& attempt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(static_cast<int>(Foreign::SetupFailed));
        ::_exit(static_cast<int>(attempt()));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return Foreign::SetupFailed;
    return static_cast<Foreign>(WEXITSTATUS(status));
}

// A loopback TCP client for AsAnotherUser: connects to the port, sends the request, ends its sending side
// and waits (bounded) for a first byte of any answer.
inline Foreign TryTcp(int port, std::string_view request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return Foreign::ConnectRefused;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    const bool reply = ::poll(&p, 1, 10000) > 0 && ::recv(fd, &byte, 1, 0) > 0;
    ::close(fd);
    return reply ? Foreign::Reply : Foreign::NoReply;
}

} // namespace testsupport
