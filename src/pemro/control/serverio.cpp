#include "pemro/control/serverio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace pemro::control::detail {
namespace {

int PollTimeout(std::chrono::milliseconds timeout)
{
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

} // namespace

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        Reset(std::exchange(other.fd_, -1));
    return *this;
}

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!fd_.IsOpen())
        throw std::runtime_error("eventfd failed");
}

void Wake::Raise() const
{
    const std::uint64_t one = 1;
    // Only a full counter refuses, and a full counter is raised already.
    [[maybe_unused]] const ssize_t written = ::write(fd_.Get(), &one, sizeof one);
}

void Wake::Lower() const
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_.Get(), &count, sizeof count);
}

Ready WaitFor(int fd, short events, std::chrono::milliseconds timeout, int wakeA, int wakeB)
{
    pollfd fds[3] = {{fd, events, 0}, {wakeA, POLLIN, 0}, {wakeB, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // poll ignores entries whose descriptor is negative.
        const int n = ::poll(fds, 3, PollTimeout(left + std::chrono::milliseconds(1)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0)
            return Ready::Woken;
        if (fds[0].revents != 0)
            return Ready::Yes;
        if (std::chrono::steady_clock::now() >= until)
            return Ready::TimedOut;
    }
}

ssize_t ReceiveOnce(int fd, char* buffer, std::size_t size, std::chrono::milliseconds timeout, int abort,
                    int flags)
{
    // Bytes that are there already are taken without a poll: an upload arrives faster than it is read.
    bool waited = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, flags | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited)
            return -1;
        if (WaitFor(fd, POLLIN, timeout, abort) != Ready::Yes)
            return -1;
        waited = true;
    }
}

bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout, int abort)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(fd, POLLOUT, timeout, abort) != Ready::Yes)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

UniqueFd Accept(const ServerContext& context, int listener)
{
    const Ready ready = WaitFor(listener, POLLIN, kAcceptPoll, context.stopWake, context.abortWake);
    if (ready != Ready::Yes || context.stop)
        return UniqueFd();
    UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.IsOpen() && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        (void)WaitFor(-1, 0, kAcceptPoll, context.stopWake, context.abortWake);
    return client;
}

void ListenerSlot::Hold(int fd, int port, std::filesystem::path path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    // Stopped before the socket existed: it is born shut.
    if (shut_) {
        ::shutdown(fd_, SHUT_RDWR);
        return;
    }
    port_ = port;
    path_ = std::move(path);
}

void ListenerSlot::Shutdown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    shut_ = true;
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    port_ = 0;
    path_.clear();
}

void ListenerSlot::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = -1;
    port_ = 0;
    path_.clear();
}

std::filesystem::path ListenerSlot::Path() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

} // namespace pemro::control::detail
