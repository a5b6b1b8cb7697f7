#include "pemro/control/serverio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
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

namespace {

// nullopt: no time-out.
Ready WaitUntil(int fd, short events, std::optional<std::chrono::steady_clock::time_point> until, int wakeA,
                int wakeB)
{
    pollfd fds[3] = {{fd, events, 0}, {wakeA, POLLIN, 0}, {wakeB, POLLIN, 0}};
    for (;;) {
        int timeoutMs = -1;
        if (until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *until - std::chrono::steady_clock::now());
            timeoutMs = PollTimeout(left + std::chrono::milliseconds(1));
        }
        // poll ignores entries whose descriptor is negative.
        const int n = ::poll(fds, 3, timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0)
            return Ready::Woken;
        if (fds[0].revents != 0)
            return Ready::Yes;
        if (until && std::chrono::steady_clock::now() >= *until)
            return Ready::TimedOut;
    }
}

} // namespace

Ready WaitFor(int fd, short events, std::chrono::milliseconds timeout, int wakeA, int wakeB)
{
    return WaitUntil(fd, events, std::chrono::steady_clock::now() + timeout, wakeA, wakeB);
}

Ready WaitFor(int fd, short events, int wakeA, int wakeB)
{
    return WaitUntil(fd, events, std::nullopt, wakeA, wakeB);
}

Pace::Pace(std::chrono::milliseconds stall, std::uint64_t rate)
    : start_(std::chrono::steady_clock::now()), stall_(stall), rate_(rate)
{
}

std::chrono::milliseconds Pace::Next() const
{
    using std::chrono::milliseconds;
    milliseconds allowed = stall_;
    if (rate_ > 0) {
        // Saturates rather than overflows for the largest sizes.
        const std::uint64_t byBytes = moved_ / rate_ * 1000 + moved_ % rate_ * 1000 / rate_;
        allowed += milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(byBytes, INT32_MAX)));
    }
    const auto used = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_);
    return std::clamp(allowed - used, milliseconds(0), stall_);
}

ssize_t ReceiveOnce(int fd, char* buffer, std::size_t size, Pace& pace, Wakes wakes, int flags)
{
    // Bytes that are there already are taken without a poll: an upload arrives faster than it is read.
    bool waited = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, flags | MSG_DONTWAIT);
        if (n >= 0) {
            pace.Moved(static_cast<std::uint64_t>(n));
            return n;
        }
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited)
            return -1;
        const auto left = pace.Next();
        if (left.count() <= 0 || WaitFor(fd, POLLIN, left, wakes.a, wakes.b) != Ready::Yes)
            return -1;
        waited = true;
    }
}

bool SetReceiveTimeout(int fd, std::chrono::milliseconds timeout)
{
    // A time-out of zero would mean none.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval bound{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return us > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0;
}

ssize_t ReceiveAnswer(int fd, char* buffer, std::size_t size, std::chrono::milliseconds timeout, bool* waits,
                      Wakes wakes)
{
    if (!*waits) {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            break;
        }
        if (!SetReceiveTimeout(fd, timeout)) {
            Pace pace(timeout);
            return ReceiveOnce(fd, buffer, size, pace, wakes);
        }
        *waits = true;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool SendAll(int fd, std::string_view bytes, Pace& pace, Wakes wakes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            pace.Moved(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = pace.Next();
            if (left.count() <= 0 || WaitFor(fd, POLLOUT, left, wakes.a, wakes.b) != Ready::Yes)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool MorePending(int fd)
{
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void DropPending(int fd)
{
    char drain[4096];
    // A peer that sends without end is not followed for ever.
    for (int reads = 0; reads < 256 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++reads) {
    }
}

void TurnAway(int fd, std::string_view answer)
{
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    DropPending(fd);
}

namespace {

// The next client of `listener` (close-on-exec, blocking: each receive and send says whether it waits) and
// its address; not open when the server is
// stopping or the accept failed. Each idle thread waits in the accept itself, and the kernel hands each
// connection to one of them; Stop shuts the socket down, which ends every such wait. Out of descriptors,
// it pauses rather than spinning.
UniqueFd Accept(const ServerContext& context, int listener, sockaddr_storage* peer)
{
    if (context.stop)
        return UniqueFd();
    socklen_t size = sizeof *peer;
    UniqueFd client(::accept4(listener, reinterpret_cast<sockaddr*>(peer), &size, SOCK_CLOEXEC));
    if (client.IsOpen())
        return client;
    // EINVAL: the socket is shut down, and only Stop does that; the stop flag is set before it.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        (void)WaitFor(-1, 0, kAcceptRetry, context.stopWake, context.abortWake);
    else if (errno == EINVAL && !context.stop)
        (void)WaitFor(-1, 0, context.stopWake, context.abortWake);
    return client;
}

// The threads of one server. Every idle thread waits at the listening socket, and the kernel wakes one of
// them per connection; that thread serves the client itself, so a request never passes from thread to
// thread and no thread is woken only to take another's place at the socket. A thread is added only when
// the last idle one takes a client, so somebody always listens while clients are served; the threads stay
// for the next clients.
class Workers {
public:
    Workers(const ServerContext& context, int listener, const Protocol& protocol)
        : context_(context), listener_(listener), protocol_(protocol),
          limit_(std::max<std::size_t>(context.options.maxClients, 1))
    {
    }
    ~Workers()
    {
        // A thread that took a client just before the stop may still be adding another.
        for (;;) {
            std::list<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                closing_ = true;
                threads.swap(threads_);
            }
            if (threads.empty())
                return;
            for (std::thread& thread : threads)
                thread.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // On the server's own thread; the others are joined when the Workers go.
    void Work();

private:
    // Another thread to wait at the socket; false when none can be had. Under the lock.
    bool AddThread();

    const ServerContext& context_;
    int listener_;
    const Protocol& protocol_;
    std::size_t limit_;
    std::mutex mutex_;
    bool closing_ = false;
    std::size_t serving_ = 0;
    std::size_t idle_ = 0; // threads waiting at the socket (or looking at a client they just took)
    std::list<std::thread> threads_;
};

bool Workers::AddThread()
{
    if (closing_)
        return false;
    try {
        threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Workers::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        lock.unlock();
        sockaddr_storage peer{};
        UniqueFd client = Accept(context_, listener_, &peer);
        std::string refusal;
        const bool admitted = client.IsOpen() && !context_.stop &&
                              (!protocol_.admit || protocol_.admit(client.Get(), peer, &refusal));
        lock.lock();
        --idle_;
        if (context_.stop)
            return;
        if (!admitted) {
            lock.unlock();
            if (!refusal.empty())
                context_.host.Log(protocol_.name + " refused " + refusal);
            client.Reset();
            lock.lock();
            continue;
        }
        // As many as allowed are served, or nobody else could listen meanwhile: the client is turned away.
        if (serving_ >= limit_ || (idle_ == 0 && !AddThread())) {
            lock.unlock();
            TurnAway(client.Get(), protocol_.busyAnswer);
            context_.host.Log(protocol_.name + " turned a client away: " +
                              std::to_string(context_.options.maxClients) + " clients are being served");
            client.Reset();
            lock.lock();
            continue;
        }
        ++serving_;
        lock.unlock();
        context_.clients.Add(client.Get());
        protocol_.serve(client.Get());
        context_.clients.Remove(client.Get());
        client.Reset();
        lock.lock();
        --serving_;
    }
}

} // namespace

void AcceptLoop(const ServerContext& context, int listener, const Protocol& protocol)
{
    // The threads wait in the accept.
    const int flags = ::fcntl(listener, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        (void)::fcntl(listener, F_SETFL, flags & ~O_NONBLOCK);
    Workers workers(context, listener, protocol);
    workers.Work();
}

void ServedClients::Add(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    if (ended_)
        ::shutdown(fd, SHUT_RDWR);
}

void ServedClients::Remove(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(fds_, fd);
}

void ServedClients::End()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    for (const int fd : fds_)
        ::shutdown(fd, SHUT_RDWR);
}

void ServedClients::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = false;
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
