#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "pemro/control/servers.h"

// What the three server threads share: descriptors that close themselves, waits on a client that a
// shutdown can cut short, and the listening socket as the stopping thread reaches it.
namespace pemro::control::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// An eventfd that stays readable once raised: every poll that watches it wakes, now and later.
class Wake {
public:
    Wake();
    void Raise() const;
    // Back to quiet; only when nobody waits on it any more.
    void Lower() const;
    [[nodiscard]] int Fd() const { return fd_.Get(); }

private:
    UniqueFd fd_;
};

enum class Ready { Yes, TimedOut, Woken, Failed };

// Waits until `fd` has `events`, `timeout` passed, or one of the wake descriptors (-1: none) is raised.
[[nodiscard]] Ready WaitFor(int fd, short events, std::chrono::milliseconds timeout, int wakeA,
                            int wakeB = -1);

// One receive within `timeout`: the byte count (0 when the peer ended), -1 when it failed, timed out or
// was cut short by `abort`. `flags` go to recv (MSG_TRUNC gives a whole message's length).
[[nodiscard]] ssize_t ReceiveOnce(int fd, char* buffer, std::size_t size, std::chrono::milliseconds timeout,
                                  int abort, int flags = 0);
// Every byte sent, each stall of the peer bounded by `timeout`; false when the peer went away, stalled
// or `abort` was raised. Never raises SIGPIPE.
[[nodiscard]] bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout, int abort);

// A server's listening socket as Stop reaches it from another thread: shut down, it no longer listens
// (its port and path are free for a new start) while its thread may still finish a request.
class ListenerSlot {
public:
    void Hold(int fd, int port, std::filesystem::path path = {});
    void Shutdown();
    // Forgets the socket; the owner closes it.
    void Release();
    [[nodiscard]] int Port() const { return port_.load(); }
    [[nodiscard]] std::filesystem::path Path() const;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool shut_ = false;
    std::atomic<int> port_{0};
    std::filesystem::path path_;
};

// What one server thread works with. The descriptors and the slot outlive the thread.
struct ServerContext {
    IControlHost& host;
    RequestRunner& runner;
    ServerOptions options;
    const std::atomic<bool>& stop;
    int stopWake;
    int abortWake;
    ListenerSlot& slot;
    // The number of the start this server belongs to, and the latest start's: a server of an earlier start
    // that ends late must not report the servers stopped while the new ones run.
    std::uint64_t start;
    const std::atomic<std::uint64_t>& latestStart;

    [[nodiscard]] bool Latest() const { return latestStart.load() == start; }
};

// The accept loop looks at its stop flag this often even when nothing wakes it.
inline constexpr std::chrono::milliseconds kAcceptPoll{100};
// Connections a listening socket queues before the accepting thread takes them.
inline constexpr int kBacklog = 5;

// The next client of `listener` (close-on-exec, non-blocking); not open when none came within
// kAcceptPoll or the server is stopping. Out of descriptors, it pauses rather than spinning.
[[nodiscard]] UniqueFd Accept(const ServerContext& context, int listener);

// Accepts clients until the stop flag is set and hands each to `serve`, one at a time.
template <typename Serve> void AcceptLoop(const ServerContext& context, int listener, Serve serve)
{
    while (!context.stop) {
        const UniqueFd client = Accept(context, listener);
        if (client.IsOpen() && !context.stop)
            serve(client.Get());
    }
}

void RunFramedServer(const ServerContext& context);
void RunLineServer(const ServerContext& context);
void RunPipeServer(const ServerContext& context);

} // namespace pemro::control::detail
