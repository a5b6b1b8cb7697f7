#include "pemro/control/serverio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <list>
#include <memory>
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

UniqueFd Accept(const ServerContext& context, int listener)
{
    // Stop raises the stop wake after setting the flag, and the program's end raises the abort wake.
    const Ready ready = WaitFor(listener, POLLIN, context.stopWake, context.abortWake);
    if (ready != Ready::Yes || context.stop)
        return UniqueFd();
    UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.IsOpen() && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        (void)WaitFor(-1, 0, kAcceptRetry, context.stopWake, context.abortWake);
    return client;
}

namespace {

// The clients of one server, each on a thread of its own. Only the accepting thread uses it.
class Connections {
public:
    explicit Connections(std::size_t limit) : limit_(limit) {}
    ~Connections()
    {
        for (Entry& entry : entries_)
            entry.thread.join();
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // False, the client left to the caller, when as many as allowed are served or no thread can be had.
    bool Start(UniqueFd& client, const std::function<void(int)>& serve)
    {
        std::erase_if(entries_, [](Entry& entry) {
            if (!entry.ended->load())
                return false;
            entry.thread.join();
            return true;
        });
        if (entries_.size() >= limit_)
            return false;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const int fd = client.Get();
        try {
            std::thread thread([fd, serve, ended] {
                UniqueFd owned(fd);
                serve(fd);
                owned.Reset();
                ended->store(true);
            });
            entries_.push_back({std::move(thread), std::move(ended)});
        } catch (const std::system_error&) {
            return false;
        }
        // The thread has it now.
        (void)client.Release();
        return true;
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::size_t limit_;
    std::list<Entry> entries_;
};

} // namespace

void AcceptLoop(const ServerContext& context, int listener, const Protocol& protocol)
{
    Connections connections(std::max<std::size_t>(context.options.maxClients, 1));
    while (!context.stop) {
        UniqueFd client = Accept(context, listener);
        if (!client.IsOpen() || context.stop)
            continue;
        std::string refusal;
        if (protocol.admit && !protocol.admit(client.Get(), &refusal)) {
            if (!refusal.empty())
                context.host.Log(protocol.name + " refused " + refusal);
            continue;
        }
        if (!connections.Start(client, protocol.serve)) {
            TurnAway(client.Get(), protocol.busyAnswer);
            context.host.Log(protocol.name + " turned a client away: " +
                             std::to_string(context.options.maxClients) + " clients are being served");
        }
    }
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
